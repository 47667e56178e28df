#include "platform/system.hpp"

#include <dirent.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "platform/process.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::platform {

namespace fs = std::filesystem;

void message_box(const std::string& title, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
}

std::string ui_language_code() {
  const char* lang = std::getenv("LANG");
  if (!lang || !*lang) return {};
  std::string s(lang);
  auto cut = s.find_first_of("_.@");
  s = util::to_lower(s.substr(0, cut));
  if (s == "c" || s == "posix") return {};
  return s;
}

std::optional<int> ui_language_id() {
  if (const char* v = std::getenv("QUARVEL_UI_LANGID"); v && *v) {
    std::string s = util::trim(v);
    char* end = nullptr;
    long id = std::strtol(s.c_str(), &end, 0);
    if (end && *end == '\0' && id > 0) return static_cast<int>(id);
    return std::nullopt;
  }
  static const std::map<std::string, int> primary = {
      {"en", 0x0409}, {"de", 0x0407}, {"fr", 0x040C}, {"es", 0x0C0A}, {"it", 0x0410}, {"nl", 0x0413},
      {"pl", 0x0415}, {"pt", 0x0816}, {"cs", 0x0405}, {"da", 0x0406}, {"sv", 0x041D}, {"fi", 0x040B},
      {"nb", 0x0414}, {"tr", 0x041F}, {"ru", 0x0419}, {"ja", 0x0411}, {"zh", 0x0804}, {"ko", 0x0412}};
  auto code = ui_language_code();
  auto it = primary.find(code);
  if (it == primary.end()) return std::nullopt;
  return it->second;
}

bool is_hidden(const std::filesystem::path& path) {
  auto n = path.filename().string();
  return !n.empty() && n[0] == '.';
}

bool file_held_open(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto target = fs::canonical(path, ec);
  if (ec) return false;
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool held = false;
  const int self = ::getpid();
  while (auto* e = ::readdir(proc)) {
    auto pid = util::parse_int(e->d_name);
    if (!pid || *pid == self) continue;
    fs::path fd_dir = fs::path("/proc") / e->d_name / "fd";
    for (auto it = fs::directory_iterator(fd_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code ec2;
      auto link = fs::read_symlink(it->path(), ec2);
      if (!ec2 && link == target) {
        // Only a handle opened for writing counts as "still being written".
        std::ifstream fdinfo(fs::path("/proc") / e->d_name / "fdinfo" / it->path().filename());
        std::string line;
        while (std::getline(fdinfo, line)) {
          if (line.rfind("flags:", 0) == 0) {
            auto flags = std::strtol(util::trim(line.substr(6)).c_str(), nullptr, 8);
            if (flags & 3) held = true;
          }
        }
      }
      if (held) break;
    }
    ec.clear();
    if (held) break;
  }
  ::closedir(proc);
  return held;
}

bool reveal_in_file_manager(const std::string& path) {
  auto explorer = find_tool("explorer");
  if (!explorer) {
    log::info("Reveal requested for " + path + " (no file manager on this machine)");
    return true;
  }
  return spawn_detached({explorer->string(), "/select,", path});
}

std::optional<std::filesystem::path> process_exe(int pid) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

std::vector<ProcessInfo> list_processes() {
  std::vector<ProcessInfo> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (auto* e = ::readdir(proc)) {
    auto pid = util::parse_int(e->d_name);
    if (!pid) continue;
    ProcessInfo p;
    p.pid = static_cast<int>(*pid);
    std::ifstream comm("/proc/" + std::string(e->d_name) + "/comm");
    std::getline(comm, p.name);
    if (auto exe = process_exe(p.pid)) {
      p.exe = *exe;
      p.name = exe->filename().string();
    }
    out.push_back(p);
  }
  ::closedir(proc);
  return out;
}

bool terminate_process(int pid, double wait_s) {
  if (pid <= 0) return false;
  if (::kill(pid, SIGTERM) != 0) return true;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(wait_s * 1000));
  while (std::chrono::steady_clock::now() < until) {
    if (::kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  return true;
}

void lower_thread_priority() {
  // On Linux a thread's nice value is its own: setpriority on the thread id changes only it.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  (void)::setpriority(PRIO_PROCESS, tid, 10);
}

size_t raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<size_t>(limit.rlim_cur);
}

void bound_malloc_arenas(int arenas) {
#if defined(__GLIBC__)
  ::mallopt(M_ARENA_MAX, std::max(arenas, 1));
  // A fixed threshold: the allocator would otherwise raise it as large blocks are freed, and keep
  // the freed memory of later ones in its arenas.
  ::mallopt(M_MMAP_THRESHOLD, MALLOC_MAP_THRESHOLD_BYTES);
  ::mallopt(M_TRIM_THRESHOLD, MALLOC_TRIM_THRESHOLD_BYTES);
#else
  (void)arenas;
#endif
}

namespace {
std::atomic<uint64_t> returns_of_freed_memory{0};
}

void return_freed_memory() {
#if defined(__GLIBC__)
  // glibc gives back only the free top of an arena by itself; what lies free between blocks still
  // in use (names and records of ended requests between those of running ones) stays resident
  // until this hands its whole pages back.
  (void)::malloc_trim(0);
#endif
  returns_of_freed_memory.fetch_add(1, std::memory_order_relaxed);
}

uint64_t freed_memory_returns() { return returns_of_freed_memory.load(std::memory_order_relaxed); }

}  // namespace tollmark::platform
