// A copy into a printer folder on a network share that stops answering in the middle of the copy,
// through the real program: the program is stopped while its call hangs in the share and started
// again twice while the share still hangs; once the share answers, the cut copy is gone and the
// ripped file is in the printer folder once. Each start is the first process of a process
// namespace of its own, as a service in a container is at every start: every start has the same
// process id, as the system may give an ended start's id to a later one.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "core/connection.hpp"
#include "support/eventually.hpp"
#include "support/fuse_share.hpp"
#include "support/isi_writer.hpp"
#include "support/server_args.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"
#include "util/time.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

// Long enough for a start that meets the share hung to see it answer again (its probe's next look)
// and sweep it, with room for a slow machine.
constexpr double SHARE_BACK_WAIT_S = 120;
// Ripped files queued for the printer folder, each long enough that its copy takes a while: the
// share stops answering at the first sight of a copy under way, and one of them is met.
constexpr int QUEUED_PAGES = 4;
constexpr int64_t RIPPED_ROWS = 1024;  // of 4096 dots in 8 planes, uncompressed: 8 MiB a file

// The names in `folder` (a local folder: the share's backing), with each file's size.
std::map<std::string, uintmax_t> files_in_backing(const fs::path& folder) {
  std::map<std::string, uintmax_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    std::error_code size_ec;
    out[e.path().filename().string()] = e.file_size(size_ec);
  }
  return out;
}

bool is_temporary_copy(const std::string& name) { return name.ends_with(".qvtmp"); }

// While it lives, the next process this thread starts is the first of a process namespace of its
// own (its id there is 1).
class NextChildInOwnPidNamespace {
 public:
  NextChildInOwnPidNamespace() : back_(::open("/proc/self/ns/pid_for_children", O_RDONLY | O_CLOEXEC)) {
    ok_ = back_ >= 0 && ::unshare(CLONE_NEWPID) == 0;
  }
  ~NextChildInOwnPidNamespace() {
    if (ok_) ::setns(back_, CLONE_NEWPID);
    if (back_ >= 0) ::close(back_);
  }
  bool ok() const { return ok_; }

 private:
  int back_;
  bool ok_ = false;
};

std::unique_ptr<ServerProcess> start_in_own_pid_namespace(const fs::path& program, int port, const fs::path& share) {
  NextChildInOwnPidNamespace ns;
  if (!ns.ok()) return nullptr;
  return std::make_unique<ServerProcess>(program, server_args(port), std::map<std::string, std::string>{{"QUARVEL_TREAT_REMOTE", share.string()}});
}

TEST(CutCopyAtRestart, ACopyCutWhileTheShareHungGoesAndItsFileIsPlacedOnceTheShareAnswers) {
  TempDir dir;
  FuseShare share(dir.path() / "backing", dir.path() / "share");
  if (!share.available()) GTEST_SKIP() << share.reason();
  {
    NextChildInOwnPidNamespace probe;
    if (!probe.ok()) GTEST_SKIP() << "no process namespace can be made here: " << std::strerror(errno);
  }
  const fs::path program = dir.path() / "program";
  write_file(program / "tollmark_config.json",
             Json{{"onyx_root", "/srv/onyx"}, {"media_printer_folders", {{"Mugs", share.mount().string()}}}}.dump());
  // A start whose process lingers keeps its port: each start has a range of its own.
  const int port = free_port_range(30), again_port = port + 10, last_port = port + 20;
  {
    ServerProcess first(program, server_args(port));
    ASSERT_TRUE(first.wait_ready(port)) << first.output();
    first.signal(SIGTERM);
    ASSERT_EQ(first.wait_exit(), 0) << first.output();
  }

  // Jobs whose ripped pages (each of other bytes) wait in the output folder for their copy into
  // the printer folder, as after a stop just after the RIP's output was matched.
  IsiSpec spec;
  spec.hdots = 4096;
  spec.vdots = RIPPED_ROWS;
  spec.compression = "NONE";
  spec.ink_ml = {{"Black", "1.5"}, {"Total", "1.5"}};
  const std::string plane_row(static_cast<size_t>((2 * spec.hdots + 7) / 8), '\x55');
  spec.plane_row = [&](size_t, int64_t) { return plane_row; };
  const fs::path output = dir.path() / "output";
  fs::create_directories(output);
  const uint64_t bytes = write_isi(output / "Mug0.isi", spec);
  std::map<std::string, std::string> placed_as;  // job -> its copy's name in the printer folder
  {
    core::Connection conn(program / "tollmark_jobs.db", core::OpenOptions::existing());
    const std::string now = util::now_local();
    for (int i = 0; i < QUEUED_PAGES; ++i) {
      const std::string job = "job" + std::to_string(i), n = std::to_string(i);
      const fs::path ripped = output / ("Mug" + n + ".isi");
      if (i > 0) {
        fs::copy_file(output / "Mug0.isi", ripped);
        std::fstream f(ripped, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(-1, std::ios::end);
        f.put(static_cast<char>(i));
      }
      placed_as[job] = "Mug" + n + "_360x720.isi";
      conn.execute("INSERT INTO jobs (id, timestamp, filename, category, resolution) VALUES (?, ?, ?, 'Mugs', '360x720')",
                   {job, now, "Mug" + n + ".pdf"});
      conn.execute("INSERT INTO job_artifacts (id, job_id, role, page_num, expected_name, actual_path, status, created_at, updated_at) "
                   "VALUES (?, ?, 'isi', 1, ?, ?, 'found', ?, ?)",
                   {"i" + n, job, ripped.filename().string(), ripped.string(), now, now});
      conn.execute("INSERT INTO job_artifacts (id, job_id, role, page_num, expected_name, status, created_at, updated_at) "
                   "VALUES (?, ?, 'hmi_copy', 1, ?, 'pending', ?, ?)",
                   {"c" + n, job, placed_as[job], now, now});
    }
  }

  // The share stops answering at the first sight of a copy under way; met between two copies, it
  // answers again and waits for the next one.
  auto cut = start_in_own_pid_namespace(program, port, share.mount());
  ASSERT_TRUE(cut);
  std::string cut_name;
  std::set<std::string> seen;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (cut_name.empty() && std::chrono::steady_clock::now() < give_up && cut->running()) {
    std::string under_way;
    for (const auto& [name, size] : files_in_backing(share.backing()))
      if (is_temporary_copy(name) && !seen.count(name)) under_way = name;
    if (under_way.empty()) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    seen.insert(under_way);
    share.stop_answering();
    if (fs::exists(share.backing() / under_way) &&
        eventually([&] { return FuseShare::threads_waiting_on_fuse(cut->pid()) > 0; }, 5))
      cut_name = under_way;
    else
      share.answer();
  }
  ASSERT_FALSE(cut_name.empty()) << "no copy was met by the share's stall\n" << cut->log_text();

  // A graceful stop while the copy's call hangs: the program stops serving (its process ends once
  // the share lets the hung call go).
  cut->signal(SIGTERM);
  ASSERT_TRUE(eventually([&] {
    auto c = client(port);
    c->set_read_timeout(1, 0);
    return !c->Get("/api/ping");
  }, 30));

  // Started again while the share hangs, stopped, and started once more.
  {
    auto again = start_in_own_pid_namespace(program, again_port, share.mount());
    ASSERT_TRUE(again && again->wait_ready(again_port)) << (again ? again->output() : "");
    again->signal(SIGTERM);
    ASSERT_TRUE(again->wait_exit().has_value()) << again->output();
  }
  // The last start finds the share hung too; it answers only once that start's look has failed.
  auto last = start_in_own_pid_namespace(program, last_port, share.mount());
  ASSERT_TRUE(last && last->wait_ready(last_port)) << (last ? last->output() : "");
  auto share_seen_hung = [&] {
    auto r = client(last_port)->Get("/api/folders/state");
    if (!r || r->status != 200) return false;
    const Json state = Json::parse(r->body, nullptr, false);
    if (!state.is_object() || !state.contains("folders")) return false;
    for (const auto& f : state["folders"])
      if (f.value("path", "") == share.mount().string() && f.value("reachable", Json()) == Json(false)) return true;
    return false;
  };
  ASSERT_TRUE(eventually(share_seen_hung, 60)) << last->log_text();
  ASSERT_TRUE(fs::exists(share.backing() / cut_name));

  // The share answers: the cut copy goes, and every page is in the printer folder once.
  share.answer();
  EXPECT_TRUE(cut->wait_exit().has_value()) << "the stopped program ends once the share answers";
  std::set<std::string> want;
  for (const auto& [job, name] : placed_as) want.insert(name);
  auto names_now = [&] {
    std::set<std::string> out;
    for (const auto& [name, size] : files_in_backing(share.backing()))
      if (is_temporary_copy(name) || size == bytes) out.insert(name);
    return out;
  };
  const bool settled = eventually([&] { return names_now() == want && files_in_backing(share.backing()).size() == want.size(); },
                                           SHARE_BACK_WAIT_S);
  std::string listed;
  for (const auto& [name, size] : files_in_backing(share.backing())) listed += " " + name + " (" + std::to_string(size) + " bytes)";
  EXPECT_TRUE(settled) << "in the printer folder:" << listed << "\n" << last->log_text();
  for (const auto& [job, name] : placed_as) {
    SCOPED_TRACE(job);
    EXPECT_EQ(read_text(share.backing() / name), read_text(output / ("Mug" + job.substr(3) + ".isi")));
    auto r = client(last_port)->Get("/api/jobs/" + job);
    ASSERT_TRUE(r);
    const Json j = Json::parse(r->body, nullptr, false);
    EXPECT_EQ(j.value("isi_parsed", 0), 1) << r->body.substr(0, 400);
  }
}

}  // namespace
}  // namespace tollmark::test
