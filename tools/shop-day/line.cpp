#include "line.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "designer/segment/segment_model.hpp"
#include "platform/file_system.hpp"
#include "rip/presets/onyx_presets.hpp"
#include "stand_in_model.hpp"
#include "support/test_ports.hpp"
#include "support/temp_dir.hpp"
#include "util/digest.hpp"

extern char** environ;

namespace tollmark::shopday {
namespace fs = std::filesystem;

namespace {

// The printer folder and the hot folder of part 1 lie on disks of their own, so that they can be
// filled. The hot folder holds a send only until the RIP takes it.
constexpr uint64_t PRINTER_DISK_BYTES = uint64_t{512} << 20;
constexpr uint64_t HOT_DISK_BYTES = uint64_t{64} << 20;
const char* const RESOLUTIONS[Line::PARTS] = {"998x750", "998x750"};
const double PART_HEIGHTS_IN[Line::PARTS] = {4.0, 3.0};

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("shop-day: cannot write " + path.string());
}

// A stand-in of a Windows program that does nothing but add a line to `runs` for each start
// (`what` says which it stands for; `line` is the shell word written).
std::string counting_script(const std::string& what, const fs::path& runs, const std::string& line = "$*") {
  return "#!/bin/sh\n# " + what + ": counts the runs.\nprintf '%s\\n' \"" + line + "\" >> \"" + runs.string() + "\"\n";
}

// Now, `shift_s` seconds from this machine's clock.
std::string utc_now(double shift_s) {
  const auto now = std::chrono::system_clock::now() +
                   std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(shift_s));
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  char out[64];
  std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>(ms));
  return out;
}

// A short WAV sound: 8 kHz, 8-bit mono, a tenth of a second of a square wave.
std::string alarm_sound() {
  const auto le = [](uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
  };
  std::string samples;
  for (int i = 0; i < 800; ++i) samples += static_cast<char>((i / 10) % 2 ? 0xc0 : 0x40);
  const std::string format = le(1, 2) + le(1, 2) + le(8000, 4) + le(8000, 4) + le(1, 2) + le(8, 2);
  const std::string body = "WAVEfmt " + le(16, 4) + format + "data" + le(static_cast<uint32_t>(samples.size()), 4) + samples;
  return "RIFF" + le(static_cast<uint32_t>(body.size()), 4) + body;
}

bool ping_answers(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(1, 0);
  c.set_read_timeout(2, 0);
  auto r = c.Get("/api/ping");
  return r && r->status == 200;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const fs::path& output) {
  std::vector<std::string> env_store;
  for (char** e = environ; e && *e; ++e) {
    std::string kv(*e);
    const auto eq = kv.find('=');
    if (eq != std::string::npos && env.count(kv.substr(0, eq))) continue;
    env_store.push_back(kv);
  }
  for (const auto& [k, v] : env) env_store.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_store = argv;
  for (auto& a : argv_store) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t day = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // It ends with the day, however the day ends (a crash, a SIGKILL): every child is started from
    // the day's own thread, which lives as long as the day.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != day) _exit(127);
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    const int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  if (pid_ < 0) throw std::runtime_error("shop-day: cannot start " + argv.front());
}

Child::~Child() {
  if (running()) stop(SIGKILL, 10);
}

bool Child::running() {
  if (reaped_ || pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    status_ = status;
  }
  return !reaped_;
}

std::string Child::end_text() {
  if (running()) return "still running";
  if (WIFEXITED(status_)) return "exited with code " + std::to_string(WEXITSTATUS(status_));
  if (WIFSIGNALED(status_)) return "ended by signal " + std::to_string(WTERMSIG(status_));
  return "ended";
}

bool Child::stop(int sig, double timeout_s) {
  if (!running()) return true;
  ::kill(pid_, sig);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (std::chrono::steady_clock::now() < until) {
    if (!running()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !running();
}

Line::Line(LineOptions o) : o_(std::move(o)) {
  if (o_.program_dir.empty()) o_.program_dir = o_.work_dir / "program";
  rip_root_ = o_.work_dir / "rip" / "ONYX" / "Input" / "KORVA Zond Series";
  output_ = o_.work_dir / "rip" / "ONYX" / "Output";
  printers_ = o_.work_dir / "printers";
  tools_ = o_.work_dir / "tools";
  older_instance_ = std::make_unique<test::FakeHttpServer>();
  fs::create_directories(o_.program_dir);
  fs::create_directories(output_);
  fs::create_directories(art_folder());
  fs::create_directories(parts_root() / DESIGNER_PART);
  if (o_.small_disk) {
    disk_guards_.push_back(std::make_unique<MountGuard>(hot_folder(1)));
    hot_disk_ = std::make_unique<test::SmallDisk>(hot_folder(1), HOT_DISK_BYTES);
    if (!hot_disk_->available()) hot_disk_.reset();
  }
  for (int i = 0; i < PARTS; ++i) {
    write_text(hot_folder(i) / "Info" / "Default.Set",
               std::string("PrintDev {\"Zond\"}\r\nPrintMedia {Default}\r\nPrintMode {\"") + RESOLUTIONS[i] + "\"}\r\n");
    fs::create_directories(printer_folder(i));
  }
  if (!o_.network_share) {
    no_share_reason_ = "--no-share given";
  } else {
    share_ = std::make_unique<test::FuseShare>(o_.work_dir / "share" / parts_[SHARE_PART], printer_folder_told(SHARE_PART));
    if (!share_->available()) {
      no_share_reason_ = share_->reason();
      share_.reset();
    }
  }
  if (o_.small_disk) {
    disk_guards_.push_back(std::make_unique<MountGuard>(printer_folder(1)));
    printer_disk_ = std::make_unique<test::SmallDisk>(printer_folder(1), PRINTER_DISK_BYTES);
    if (!printer_disk_->available()) printer_disk_.reset();
  }
  // The printer's part file, named after its part, with the part's geometry (its height, by which
  // the program chooses the starter files it copies into the folder).
  for (int i = 0; i < PARTS; ++i)
    write_text(printer_folder(i) / part_file(i), "KSJ,P1,0," + std::to_string(PART_HEIGHTS_IN[i] * 25.4) + ",80\r\n");
  // The printer's operator software keeps each part's default recipe of a resolution in the part's
  // printer folder ("<part>_DefaultRecipes/<resolution>_<part>.xml"), and applies it to every
  // ripped file of the part there: the recipe the program shows, keeps and links to each print.
  for (int i = 0; i < PARTS; ++i) {
    const std::string& part = parts_[static_cast<size_t>(i)];
    write_text(printer_folder(i) / (part + "_DefaultRecipes") / (std::string(RESOLUTIONS[i]) + "_" + part + ".xml"),
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<PrintRecipe>\r\n  <PrinterSettings>\r\n"
               "    <PrintClearGlass>FALSE</PrintClearGlass>\r\n    <PrimerEnable>TRUE</PrimerEnable>\r\n"
               "    <PrintGap>" + std::to_string(2 + i) + "</PrintGap>\r\n    <RecipePrintMode>Bidirectional</RecipePrintMode>\r\n"
               "  </PrinterSettings>\r\n  <CureLampSettings>\r\n    <UVLevelPin1>80</UVLevelPin1>\r\n"
               "    <UVLevelPin2>60</UVLevelPin2>\r\n    <UVLevelFinal>100</UVLevelFinal>\r\n  </CureLampSettings>\r\n"
               "</PrintRecipe>\r\n");
  }
  // The Windows tools' stand-ins of the demo, with an event log of the day's own prints.
  fs::create_directories(tools_);
  for (const char* tool : {"ipconfig", "powershell", "tasklist"})
    fs::copy_file(o_.demo_tools / tool, tools_ / tool, fs::copy_options::overwrite_existing);
  // This PC's LAN adapter, as ipconfig and the LAN snapshot list it: the day's LAN address, which
  // lies on the namespace's loopback interface (which the demo's stand-ins leave out).
  if (!o_.lan_address.empty())
    for (const char* tool : {"ipconfig", "powershell"}) {
      std::string text = test::read_file(tools_ / tool).value_or("");
      const std::string skip_loopback = "$2 != \"lo\"";
      for (size_t at = 0; (at = text.find(skip_loopback, at)) != std::string::npos;) {
        const std::string counted = "($2 != \"lo\" || index($4, \"" + o_.lan_address + "/\") == 1)";
        text.replace(at, skip_loopback.size(), counted);
        at += counted.size();
      }
      write_text(tools_ / tool, text);
    }
  // The folder the printer folders of the parts the route calls make go in.
  fs::create_directories(o_.work_dir / "route-parts");
  // The file manager: each start is a line of its runs file (the path it was asked to show).
  // Windows' command line, as the firewall fix starts it elevated, likewise.
  for (const auto& [tool, what, runs] : {std::tuple{"explorer", "Windows' file manager: shows nothing", "explorer-runs"},
                                         std::tuple{"cmd", "The elevated command line of a firewall rule: runs nothing", "elevated-runs"}}) {
    write_text(tools_ / runs, "");
    write_text(tools_ / tool, counting_script(what, tools_ / runs));
    ::chmod((tools_ / tool).c_str(), 0755);
  }
  // Windows' sign-in to a share ("net use \\host /user:name * /persistent:yes", the password
  // on its input): the day's file server takes its one user and password, as Windows tells it.
  write_text(tools_ / "sign-ins", "");
  write_text(tools_ / "net",
             "#!/bin/sh\n"
             "# Windows' sign-in to a share: the day's file server takes one user with its password.\n"
             "d=$(dirname \"$0\")\n"
             "IFS= read -r password\n"
             "password=$(printf '%s' \"$password\" | tr -d '\\r')\n"
             "user=${3#/user:}\n"
             "if [ \"$1\" = use ] && [ \"$user\" = '" + std::string(SIGN_IN_USER) + "' ] && [ \"$password\" = '" +
                 SIGN_IN_PASSWORD + "' ]; then\n"
             "  printf '%s %s accepted\\n' \"$2\" \"$user\" >> \"$d/sign-ins\"\n"
             "  echo 'The command completed successfully.'\n"
             "  exit 0\n"
             "fi\n"
             "printf '%s %s refused\\n' \"$2\" \"$user\" >> \"$d/sign-ins\"\n"
             "echo 'System error 86 has occurred.'\n"
             "echo 'The specified network password is not correct.'\n"
             "exit 2\n");
  ::chmod((tools_ / "net").c_str(), 0755);
  fs::create_directories(unc_root() / SIGN_IN_HOST / "codes");
  // The maker's server and the release key the program trusts (its public half in a control file).
  maker_ = std::make_unique<test::FakeHttpServer>();
  write_text(o_.work_dir / "release-key", release_key_.public_b64 + "\n");
  {
    const std::string installer = counting_script("The update's installer: installs nothing", tools_ / "installer-runs", "$0");
    write_text(tools_ / "installer-runs", "");
    const std::string path = std::string("/dl/Tollmark-") + UPDATE_VERSION + "-setup.exe";
    const std::string manifest = Json{{"version", UPDATE_VERSION}, {"url", maker_->base() + path},
                                      {"sha256", util::sha256_hex(installer)}, {"size", installer.size()},
                                      {"notes", "The shop day's update"}}
                                     .dump();
    maker_->on([envelope = release_key_.envelope(manifest), installer, path](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/version.json") return res.set_content(envelope, "application/json");
      if (req.path == path) return res.set_content(installer, "application/octet-stream");
      res.status = 503;
    });
  }
  write_text(tools_ / "events", "");
  write_text(tools_ / "wevtutil",
             "#!/bin/sh\n"
             "# The printer's event log: the entries of the events file above the record id asked for.\n"
             "d=$(dirname \"$0\")\n"
             "echo read >> \"$d/event-log-reads\"\n"
             "after=$(printf '%s' \"$3\" | sed 's/.*EventRecordID > \\([0-9-]*\\).*/\\1/')\n"
             "case \"$after\" in ''|*[!0-9-]*) after=0 ;; esac\n"
             "awk -F'\\t' -v a=\"$after\" '$1 > a+0 { print $2 }' \"$d/events\"\n");
  ::chmod((tools_ / "wevtutil").c_str(), 0755);

  Json presets = rip::scan_onyx_presets(*platform::local_file_system(), rip_root_.string(), Json::array(), {}, [](const std::string& k) { return k; });
  if (presets.size() != static_cast<size_t>(PARTS)) throw std::runtime_error("shop-day: the preset scan found " + presets.dump());
  presets_.resize(PARTS);
  preset_ids_.resize(PARTS);
  for (auto& p : presets) {
    const std::string raw = util::get_text(p, "raw_name");
    const int i = raw == folders_[0] ? 0 : 1;
    p["assigned_categories"] = Json::array({parts_[static_cast<size_t>(i)]});
    preset_ids_[static_cast<size_t>(i)] = util::get_text(p, "id");
    presets_[static_cast<size_t>(i)] = p;
  }
  write_settings();
  // What others leave in the program folder: the alarm sound of the printer's operator software
  // and the RIP's seed preset file of the installer.
  write_text(o_.program_dir / "hmi_alarm.wav", alarm_sound());
  write_text(o_.program_dir / "ZondICCFullSet.OQS", "OQS shop day seed presets\r\n");
  // The segmentation model, where the designer keeps it once downloaded: the stand-in runtime's,
  // which the program finds on its library path (start_server).
  write_text(o_.program_dir / "designer-data" / "models" / designer::DESIGNER_SEGMENT_MODEL / "model.onnx",
             stand_in::stand_in_model_bytes());
  port_ = test::free_port();
}

Line::~Line() {
  // The share answers first, so that nothing of the line waits on it while it goes.
  if (share_) share_->answer();
  server_.reset();
  rip_.reset();
  share_.reset();
}

fs::path Line::hot_folder(int i) const { return rip_root_ / folders_[static_cast<size_t>(i)]; }
fs::path Line::printer_folder(int i) const {
  return share_ && i == SHARE_PART ? share_->backing() : printer_folder_told(i);
}
fs::path Line::printer_folder_told(int i) const { return printers_ / parts_[static_cast<size_t>(i)]; }

std::set<std::string> Line::starter_files() const {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(o_.resource_dir / "seeds" / "isi", ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) out.insert(it->path().filename().string());
  return out;
}

std::vector<fs::path> Line::watched_folders() const {
  return {hot_folder(0), hot_folder(1), output_, printer_folder(0), printer_folder(1)};
}

void Line::write_settings() {
  Json printers = Json::object();
  for (int i = 0; i < PARTS; ++i) printers[parts_[static_cast<size_t>(i)]] = printer_folder_told(i).string();
  Json presets = Json::array();
  for (const auto& p : presets_) presets.push_back(p);
  Json settings = {
      {"onyx_root", rip_root_.string()},
      {"isi_output_folder", output_.string()},
      {"onboarding_completed", true},
      {"media_printer_folders", printers},
      {"presets", presets},
      // The queue and the designer are development features: switched on for the day.
      {"dev_features", Json::array({"queue", "prepress", "designer"})},
      {"art_folders", Json::array({art_folder().string()})},
      {"autoprep_parts_root", parts_root().string()},
      {"scan_code_folder", SIGN_IN_SHARE},
      // The maker's server is the day's stand-in: whatever address the build carries, nothing of the
      // day calls beyond this PC.
      {"update_url", maker_->base()},
  };
  // LAN access for the day's LAN: its devices are served as the shop's own.
  if (!o_.lan_address.empty()) settings["lan_networks"] = Json::array({o_.lan_address.substr(0, o_.lan_address.rfind('.')) + ".0/24"});
  // The remote-access code, as the program makes one when its link is first shown: the day's
  // outside caller brings it.
  if (!o_.remote_code.empty()) settings["remote_access_token"] = o_.remote_code;
  write_text(o_.program_dir / "tollmark_config.json", settings.dump(2));
}

std::string Line::uninstaller_script() const {
  return counting_script("An earlier install's uninstaller: removes nothing", tools_ / "uninstaller-runs", "$0");
}

std::vector<std::string> Line::sign_ins() const {
  std::vector<std::string> out;
  std::istringstream in(test::read_file(tools_ / "sign-ins").value_or(""));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

size_t Line::program_runs() const {
  size_t n = 0;
  for (const char* counted : {"explorer-runs", "elevated-runs", "uninstaller-runs", "installer-runs"}) {
    const std::string runs = test::read_file(tools_ / counted).value_or("");
    n += static_cast<size_t>(std::count(runs.begin(), runs.end(), '\n'));
  }
  return n + older_instance_->count("/api/quit");
}

bool Line::start_server(double timeout_s) {
  server_.reset();
  ++server_starts_;
  started_at_ = std::filesystem::file_time_type::clock::now();
  std::map<std::string, std::string> env{{"QUARVEL_BASE_DIR", o_.program_dir.string()},
                                         {"QUARVEL_RESOURCE_DIR", o_.resource_dir.string()},
                                         {"QUARVEL_TOOL_DIR", tools_.string()},
                                         {"XDG_DATA_HOME", user_data().string()},  // the user's recycle bin is in it
                                         {"TOLLMARK_DEMO_RIP_PID_FILE", (o_.work_dir / "fake-rip.pid").string()},
                                         {"TOLLMARK_TEST_ONLY_DISK_FAULTS", program_disk_control().string()},
                                         {"TOLLMARK_TEST_ONLY_CLOCK", program_clock_control().string()},
                                         {"TOLLMARK_TEST_ONLY_POWER_CUT", power_control().string()},
                                         // The art folder, where a queue item's versions are placed, is cut as the program's.
                                         {"TOLLMARK_TEST_ONLY_POWER_CUT_ALSO", art_folder().string()},
                                         {"LD_LIBRARY_PATH", (o_.server_binary.parent_path() / "stand-ins").string()},  // the ONNX runtime's stand-in
                                         // Where the wizard looks for an earlier install (the route calls make one).
                                         {"QUARVEL_IMPORT_SCAN_DIRS", former_install().string()},
                                         {"QUARVEL_PEER_SCAN_PORT", std::to_string(older_instance_->port())},
                                         // The shop's file servers (\\host\share) are folders of the day's.
                                         {"QUARVEL_UNC_ROOT", unc_root().string()},
                                         {"TOLLMARK_TEST_ONLY_RELEASE_KEY", (o_.work_dir / "release-key").string()}};
  write_text(power_control(), "\n");  // a start is the power back
  // The share is a network path to the program, as a printer folder on another PC is.
  if (share_) env["QUARVEL_TREAT_REMOTE"] = printer_folder_told(SHARE_PART).string();
  server_ = std::make_unique<Child>(
      std::vector<std::string>{o_.server_binary.string(), "--port", std::to_string(port_), "--no-browser"}, env,
      o_.work_dir / "server-output.log");
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (std::chrono::steady_clock::now() < until) {
    if (!server_->running()) return false;
    if (ping_answers(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

namespace {

// What the threads of `pid` wait on in the kernel, for the violation's reader.
void keep_kernel_stacks(const fs::path& file, pid_t pid) {
  std::ofstream out(file, std::ios::app);
  out << "process " << pid << "\n";
  std::error_code ec;
  for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    out << "task " << t.path().filename().string() << " " << test::read_file(t.path() / "stat").value_or("");
    out << test::read_file(t.path() / "stack").value_or("(no stack)\n") << "\n";
  }
}

}  // namespace

bool Line::kill_server() {
  if (!server_ || server_->stop(SIGKILL, 10)) return true;
  keep_kernel_stacks(o_.work_dir / "program-kernel-stacks.txt", server_->pid());
  return false;
}

std::string Line::server_end_text() {
  if (!server_) return "never started";
  const std::string text = server_->end_text();
  if (text == "still running") keep_kernel_stacks(o_.work_dir / "program-kernel-stacks.txt", server_->pid());
  return text;
}

double Line::stop_server(double timeout_s) {
  if (!server_) return 0;
  const auto t0 = std::chrono::steady_clock::now();
  if (!server_->stop(SIGTERM, timeout_s)) {
    keep_kernel_stacks(o_.work_dir / "program-kernel-stacks.txt", server_->pid());
    server_->stop(SIGKILL, 10);
    return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool Line::server_running() { return server_ && server_->running(); }

std::string Line::server_output() const {
  const auto text = test::read_file(o_.work_dir / "server-output.log");
  if (!text) return "";
  return text->size() > 4000 ? text->substr(text->size() - 4000) : *text;
}

bool Line::dump_server_stacks(const fs::path& file) {
  if (!server_ || !server_->running()) return false;
  Child gdb({"/bin/sh", "-c", "command -v gdb >/dev/null && exec gdb -p " + std::to_string(server_->pid()) +
                                   " -batch -nx -ex 'thread apply all bt'"},
            {}, file);
  return gdb.stop(0, 60) && fs::exists(file);
}

void Line::start_rip() {
  if (rip_) return;
  rip_ = std::make_unique<Child>(std::vector<std::string>{o_.fake_rip_binary.string(), "--input", rip_root_.string(),
                                                          "--output", output_.string(), "--delay", "0.2", "--poll", "0.1"},
                                 std::map<std::string, std::string>{}, rip_log());
  write_text(o_.work_dir / "fake-rip.pid", std::to_string(rip_->pid()));
}

void Line::stop_rip() {
  if (!rip_) return;
  // As the RIP's operator closes it: what it has not taken yet stays in the hot folder.
  if (!rip_->stop(SIGTERM, 10)) rip_->stop(SIGKILL, 10);
  rip_.reset();
}

void Line::set_program_disk(const std::string& fault, FailingReads reads) {
  std::string text = fault + "\n";
  std::vector<fs::path> paths;
  if (reads == FailingReads::shop) {
    paths = {rip_output(), art_folder()};
    for (int i = 0; i < PARTS; ++i) {
      paths.push_back(hot_folder(i) / "Info" / "Default.Set");
      paths.push_back(printer_folder_told(i));
    }
  } else if (reads == FailingReads::program_files) {
    paths = {o_.program_dir / "designer-data", o_.program_dir / "ProcessedPDFs"};
  }
  for (const auto& p : paths) text += "unreadable " + p.string() + "\n";
  write_text(program_disk_control(), text);
}

void Line::set_program_clock(double seconds) {
  write_text(program_clock_control(), std::to_string(seconds) + "\n");
  clock_s_ = seconds;
}

int Line::event_log_reads() const {
  std::ifstream in(tools_ / "event-log-reads", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

void Line::start_log_again() {
  write_text(tools_ / "events", "");
  next_event_ = 1;
}

bool Line::cut_power(const std::string& tag, double timeout_s) {
  const std::string said = "cut " + tag;
  write_text(power_control(), said + "\n");
  const std::string told = std::string("Test-only power cut: the power is off (") + said + ")";
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  for (;;) {
    // The log's end: the cut is told after what the program logged before it.
    std::ifstream log(o_.program_dir / "tollmark.log", std::ios::binary | std::ios::ate);
    const std::streamoff size = log ? static_cast<std::streamoff>(log.tellg()) : 0;
    std::string tail(static_cast<size_t>(std::min<std::streamoff>(size, 1 << 16)), '\0');
    log.seekg(size - static_cast<std::streamoff>(tail.size()));
    log.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    if (tail.find(told) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= until || !server_running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Line::log_print(const std::string& isi_stem) {
  std::ofstream out(tools_ / "events", std::ios::binary | std::ios::app);
  auto entry = [&](const std::string& text) {
    const int64_t id = next_event_++;
    out << id << "\t<Event><System><Provider Name='Tarnel'/><EventID>1</EventID><TimeCreated SystemTime='" << utc_now(clock_s_)
        << "'/><EventRecordID>" << id << "</EventRecordID><Execution ProcessID='420'/></System><EventData><Data>" << text
        << "</Data></EventData></Event>\n";
  };
  entry("Print Cycle Started");
  entry("Starting print of " + isi_stem + ", total 2 passes, R-Speed 60");
  entry("Print Started:");
  entry("Print complete: 4 sec");
}

}  // namespace tollmark::shopday
