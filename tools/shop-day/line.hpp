#pragma once
// The line a shop day runs on: a fresh program folder, the RIP stand-in's preset folders and output
// folder, the printer's part folders (one of them on a small mounted disk where this machine lets
// the tool mount one), a stand-in event log the printer's prints are written to, and the two
// processes: the program itself and the RIP stand-in.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mount_guard.hpp"
#include "support/fake_http_server.hpp"
#include "support/fuse_share.hpp"
#include "support/release_key.hpp"
#include "support/small_disk.hpp"
#include "util/json.hpp"

namespace tollmark::shopday {

// A child process, its output to a file; SIGKILLed when the object goes, or when the day ends
// without it (it must be made on the thread that runs the day).
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const std::filesystem::path& output);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  bool running();
  // Sends `sig` and waits up to `timeout_s` for the end; false when it still runs.
  bool stop(int sig, double timeout_s);
  // How it ended ("exited with code N", "ended by signal N"), or "still running".
  std::string end_text();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

struct LineOptions {
  std::filesystem::path work_dir;     // everything of the day lies below it
  std::filesystem::path program_dir;  // the program folder (default <work>/program)
  std::filesystem::path server_binary;
  std::filesystem::path fake_rip_binary;
  std::filesystem::path resource_dir;  // the front-end files (the build folder)
  std::filesystem::path demo_tools;    // the stand-ins of the Windows tools
  bool small_disk = true;              // mount a small disk for one printer folder when allowed
  bool network_share = true;           // mount one printer folder as a share that can stop answering
  // The LAN of the day's own network namespace: this PC's LAN address and the LAN devices'
  // addresses. Without one (no namespace could be made), the LAN's callers call from this PC and
  // `no_lan_reason` says why.
  std::string lan_address;
  std::vector<std::string> lan_devices;
  std::string no_lan_reason;
  // A caller from outside the shop's LAN (an address of none of its networks, in the same
  // namespace), and the remote-access code the program is given, which it brings.
  std::string outside_caller;
  std::string remote_code;
};

class Line {
 public:
  static constexpr int PARTS = 2;
  explicit Line(LineOptions o);
  ~Line();

  const LineOptions& options() const { return o_; }
  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  const std::string& part(int i) const { return parts_[static_cast<size_t>(i)]; }
  const std::string& preset_id(int i) const { return preset_ids_[static_cast<size_t>(i)]; }
  const Json& preset_record(int i) const { return presets_[static_cast<size_t>(i)]; }
  std::filesystem::path hot_folder(int i) const;
  // Where the day looks at a part's printer folder: for the part on the network share its backing
  // folder (a look into the share itself would hang with it), else the folder itself.
  std::filesystem::path printer_folder(int i) const;
  // The printer folder as the program is told it (for the share's part, the share).
  std::filesystem::path printer_folder_told(int i) const;
  // The printer's part file in a part's printer folder, by its name: the part's geometry.
  std::string part_file(int i) const { return parts_[static_cast<size_t>(i)] + ".KSJ"; }
  // The names of the starter (seed) files the program may copy into a printer folder.
  std::set<std::string> starter_files() const;
  const std::filesystem::path& rip_output() const { return output_; }
  const std::filesystem::path& rip_root() const { return rip_root_; }
  // The shop's art folder, pinned in the program's settings: artwork that customers' files arrive in.
  std::filesystem::path art_folder() const { return o_.work_dir / "art"; }
  // The printer's parts folder (a folder a part), which the designer and AutoPrep read.
  std::filesystem::path parts_root() const { return o_.work_dir / "parts"; }
  static constexpr const char* DESIGNER_PART = "Route tumbler";
  const std::filesystem::path& program() const { return o_.program_dir; }
  std::filesystem::path rip_log() const { return o_.work_dir / "fake-rip.log"; }

  // The program: started and waited for until its ping answers (false after `timeout_s`).
  bool start_server(double timeout_s);
  // How many times the program was started (what it holds in memory alone begins again with each).
  int server_starts() const { return server_starts_; }
  // When the program was last started, by this machine's file clock (a start begins its watchers'
  // waits and retries anew).
  std::filesystem::file_time_type server_started_at() const { return started_at_; }
  // SIGKILL and a wait for the end; false when the program still runs after it (held in the
  // kernel, on a share that does not answer), its threads' kernel stacks then kept.
  bool kill_server();
  // How the program's process ended, or that it runs (its kernel stacks then kept).
  std::string server_end_text();
  // A graceful stop (SIGTERM); the seconds it took to end, or -1 when it still ran after
  // `timeout_s` (then it is killed).
  double stop_server(double timeout_s);
  bool server_running();
  pid_t server_pid() const { return server_ ? server_->pid() : -1; }
  std::string server_output() const;

  // Where gdb is on PATH, every thread's stack of the program into `file` (what a hung call waits
  // on); false when none could be written.
  bool dump_server_stacks(const std::filesystem::path& file);

  void start_rip();
  void stop_rip();
  bool rip_running() const { return rip_ != nullptr; }

  // The program disk's fault, through the program's test-only fault wrapper: "full", "read-only",
  // "unreadable", or "" for none; with `reads`, the reads of some files fail too: the shop's own
  // (the RIP's output, the presets' settings, the printer folders, the art folder), or some of the
  // program folder's while its database and settings read (the designer's documents and uploads,
  // the art library). The program reads it anew within a twentieth of a second.
  enum class FailingReads { none, shop, program_files };
  void set_program_disk(const std::string& fault, FailingReads reads = FailingReads::none);
  std::filesystem::path program_disk_control() const { return o_.work_dir / "program-disk-fault"; }
  // The program's clock `seconds` from this machine's, through the program's test-only clock (0:
  // the machine's). The program reads it anew within a twentieth of a second, a start at once. The
  // printer's log, kept on the same PC, is written in the same clock's time.
  void set_program_clock(double seconds);
  std::filesystem::path program_clock_control() const { return o_.work_dir / "program-clock"; }

  // The power cut, through the program's test-only power cut: what the program did not sync
  // below its program folder is undone and every change refused from then on. True once the
  // program told the cut (within `timeout_s`); the program is killed and started again after it.
  bool cut_power(const std::string& tag, double timeout_s);
  std::filesystem::path power_control() const { return o_.work_dir / "power-cut"; }
  // How often a program of this PC was started: the file manager's stand-in (a reveal of a file or
  // folder), the elevated command line's (a firewall fix) or an earlier install's uninstaller's; and
  // how often the older instance was asked to quit; an update's installer's runs count too.
  size_t program_runs() const;
  // An earlier install's program folder, as the wizard's import looks for one, and the stand-in of
  // its uninstaller (which counts its runs).
  std::filesystem::path former_install() const { return o_.work_dir / "former-install"; }
  // The port of the older instance the wizard may ask to quit (the first of its scan's ports).
  int older_instance_port() const { return older_instance_->port(); }
  std::string uninstaller_script() const;
  // A file server of the shop's that the program signs in to with a user and password (Windows'
  // "net use", through a stand-in that takes SIGN_IN_USER with SIGN_IN_PASSWORD alone): its share
  // SIGN_IN_SHARE (the scan codes' folder of the settings, scan codes off) is a folder of the day's.
  static constexpr const char* SIGN_IN_HOST = "dayfiles";
  static constexpr const char* SIGN_IN_SHARE = "\\\\dayfiles\\codes";
  static constexpr const char* SIGN_IN_USER = "shop";
  static constexpr const char* SIGN_IN_PASSWORD = "day password";
  // The maker's server, a stand-in on this PC: it offers an update (UPDATE_VERSION, above every
  // running version) signed with a key the program trusts through its test-only release key, whose
  // installer installs nothing and counts its runs; what else the program sends it (problem
  // reports, usage, pulses) it answers 503, so that they wait as with no server.
  static constexpr const char* UPDATE_VERSION = "99.0.0";
  std::filesystem::path unc_root() const { return o_.work_dir / "file-servers"; }
  // The sign-ins the stand-in was asked for, a line each: "<host> <user> <accepted|refused>".
  std::vector<std::string> sign_ins() const;
  // The program's user data folder ($XDG_DATA_HOME): its recycle bin is Trash/ in it.
  std::filesystem::path user_data() const { return o_.work_dir / "user-data"; }
  std::filesystem::path recycle_bin() const { return user_data() / "Trash" / "files"; }

  // The printer's event log: appends a print of the ripped file `isi_stem` (its name without .isi).
  void log_print(const std::string& isi_stem);
  // How many times the program's print-log import has read the printer's event log.
  int event_log_reads() const;
  // The printer's event log started again (cleared, as the printer's software may on its own
  // restart or an update): empty, its record ids from 1 again.
  void start_log_again();

  // The small disks under the printer folder and the hot folder of part 1; nullptr when none
  // could be mounted.
  test::SmallDisk* printer_disk() { return printer_disk_.get(); }
  test::SmallDisk* hot_disk() { return hot_disk_.get(); }
  // The printer folder of part SHARE_PART on a network share (a FUSE mount told to the program as a
  // network path); nullptr when none could be mounted (`no_share_reason` says why).
  static constexpr int SHARE_PART = 0;
  test::FuseShare* share() { return share_.get(); }
  const std::string& no_share_reason() const { return no_share_reason_; }
  // Every folder whose files the day looks at.
  std::vector<std::filesystem::path> watched_folders() const;

 private:
  void write_settings();
  LineOptions o_;
  std::filesystem::path rip_root_, output_, printers_, tools_;
  std::vector<std::string> parts_{"Mugs", "Pens"};
  std::vector<std::string> folders_{"Mugs_998x750", "Pens_998x750"};
  std::vector<std::string> preset_ids_;
  std::vector<Json> presets_;
  // Each small disk's guard, which unmounts it should the day end without its destructors; kept
  // longer than the disks, so that it is told only once a disk is gone.
  std::vector<std::unique_ptr<MountGuard>> disk_guards_;
  std::unique_ptr<test::SmallDisk> printer_disk_, hot_disk_;
  std::unique_ptr<test::FuseShare> share_;
  std::string no_share_reason_;
  std::unique_ptr<Child> server_, rip_;
  // An older instance of the program on this PC, as the wizard finds one to ask to quit: it
  // answers every request, quits nothing, and counts the quit requests.
  std::unique_ptr<test::FakeHttpServer> older_instance_;
  test::TestKey release_key_;
  std::unique_ptr<test::FakeHttpServer> maker_;
  int port_ = 0;
  int64_t next_event_ = 1;
  double clock_s_ = 0;  // the program's clock from this machine's: the printer's log on the same PC keeps it
  int server_starts_ = 0;
  std::filesystem::file_time_type started_at_{};
};

}  // namespace tollmark::shopday
