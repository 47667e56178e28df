#pragma once
// One shop day: the schedule's steps run one after the other against the line, with a prober that
// asks this PC's ping all along, and the checks of what must always hold after the steps, at each
// settle, after each restart and at the end. The first violation ends the day.
//
// The day's parts, each in a file of its own: day.cpp runs the schedule (schedule.cpp) step by
// step; operations.cpp holds what the shop does (sends, edits, the pages' roads, the LAN devices);
// callers.cpp how a caller of this PC or a LAN device calls the program; faults.cpp what goes wrong
// (kills, stops, full and faulty disks, the share's stalls, held connections); checks.cpp what must
// hold; record.cpp what the day did and met, for its progress lines and its summary.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/connection.hpp"
#include "line.hpp"
#include "record.hpp"
#include "route_requests.hpp"
#include "schedule.hpp"

namespace tollmark::shopday {

// Set by a signal: the day ends after its current step, and tears its line down.
inline std::atomic<bool> g_stop_day{false};

struct DayOptions {
  uint64_t seed = 1;
  int64_t steps = -1;         // the number of steps; -1: as many as fit in `seconds`
  double seconds = 180;       // the day's length when `steps` is not given
  double memory_allowance_mib = 1024;  // what the program may hold above its idle size and its body budget
  std::filesystem::path corpus;
  std::set<std::string> skipped;  // kinds of step run as a settle instead (the schedule stays as it is)
  Aims aims;                      // kinds of step drawn with weights of their own (the schedule changes)
  std::set<std::string> routes;   // the handlers the route calls draw (empty: every row of the table)
  // The kinds of program-disk fault drawn (empty: every kind, with the schedule's own weights).
  std::vector<std::string> program_faults;
  std::filesystem::path record;   // where the day's record is kept ("": none)
  std::filesystem::path against;  // a record this run is held against ("": none)
  // The test of the day's own clean-up: before this step the day ends as a crash would
  // ("exception": one thrown out of its run; "thread-exception": one thrown on a thread of its
  // own, which ends the process with no destructor run, as "abort" does).
  int64_t crash_step = -1;
  std::string crash_how;
  // A search for faults: a route call sends every hostile query, form and path parameter request
  // of its row, not the one its pick draws (the schedule stays the seed's; the day's requests do not).
  bool every_hostile = false;
  // The longest a step may run before the day stops it as a violation (the longest settle the day
  // waits for, with a margin).
  double step_deadline_s = STEP_DEADLINE_S;
  static constexpr double STEP_DEADLINE_S = 1800;
};

// A reply's JSON as the program reads a lenient one; null when it is none.
Json reply_json(const std::string& body);

// A look at a database file of the program's, read-only, waiting out the program's writes.
core::Connection read_database(const std::filesystem::path& file);

// A row the program's database holds, as text to compare: its bytes as stored, a text that is no
// UTF-8 too (a name a caller sent, kept as the program keeps it).
std::string row_text(const Json& row);

// What a file holds, "" when it cannot be read.
std::string text_of(const std::filesystem::path& file);

// Every file below `root` (checks.cpp); `whole`, when given, says whether a walk went through.
std::vector<std::filesystem::path> files_below(const std::filesystem::path& root, bool* whole = nullptr);

// The key of the program's state when the day could not read all of it (its database, or its
// folder's walk), which judges nothing.
inline constexpr const char* UNREAD = "(unread)";

// The value of a key of the program's state that went.
inline constexpr const char* GONE = "(gone)";

// A designer upload's record in its folder.
inline constexpr const char* UPLOAD_RECORD_NAME = "meta.json";

// Whether `key` (a file or folder of the program's state) lies in a designer upload that `state`
// shows open and idle for as long as the program keeps one: its sweep, or a start, removes such an
// upload, all its folder, at any moment after (checks.cpp).
bool in_an_expired_upload(const std::string& key, const std::map<std::string, std::string>& state);

// Whether a key of the program's state is what the line's own work changes while a send goes
// through (its rows, its copies and their temporaries), which a start goes on with too.
bool line_work(const std::string& key);

// What process `pid` holds in memory now (its resident set), 0 when it is gone.
uint64_t resident_bytes(pid_t pid);
// The most it held since its count was last started (restart_peak: false when it could not be).
uint64_t peak_resident_bytes(pid_t pid);
bool restart_peak(pid_t pid);

struct Violation {
  int64_t step = -1;
  std::string op;
  std::string check;
  std::string expected;
};

class Day {
 public:
  Day(Line& line, DayOptions o);
  ~Day();
  // Runs the day; the violation that ended it, or nullopt.
  std::optional<Violation> run();
  void print_summary() const;

 private:
  struct Sent {
    std::string id;
    std::string token;
    int part = 0;
    std::vector<std::string> placed;   // the PDFs placed into the hot folder, by file name
    std::vector<std::string> printed;  // the ripped files' names in the printer folder
    std::vector<std::string> cleared;  // of them, those the shop cleared out of the printer folder
    // Prints a rename may move: the name printed now and the one the watcher may publish in its
    // place (a rename of the ripped file the RIP's output still held).
    std::vector<std::pair<std::string, std::string>> may_move;
    bool output_cleared = false;       // the shop cleared its ripped files out of the RIP's output
    bool deleted = false;  // out of the line: deleted, or removed, or its files deleted
    bool removed = false;        // a removal answered 2xx (the job stays, marked removed)
    bool files_deleted = false;  // a delete of its files answered 2xx (the job stays listed)
    bool kept = false;  // a queue item names it: not deleted by the day
    // A ripped file was linked to it after its files were deleted: its publish may come later (its
    // name then is the job's own, with a number of its own).
    bool relinked = false;
    bool ready = false;
    bool changed = false;  // asked something of since it was last seen through (or the program restarted)
    int prints = 0;
    // Of the prints not yet seen linked, the renames of the job since each was logged: the
    // program links a print by the copy's last FORMER_COPY_NAMES_MAX names only, so one logged
    // before more renames than that, and read by the import only after them, links to nothing.
    std::vector<int> renames_since_print;
    // Those prints: they may be left unlinked.
    int prints_past_their_names() const;
    std::optional<std::string> notes;
  };
  struct Reply {
    int status = 0;
    std::string body;
    std::chrono::steady_clock::time_point at{};  // when the answer came (of requests sent at once)
  };
  // A temporary file a stopped or killed program left, and whether it lies in the share (whose
  // sweep is due only once the share answers).
  struct Leftover {
    std::filesystem::path path;
    bool in_share = false;
  };

  // The day (day.cpp).
  void step(const Step& s);
  void operation(const Step& s);  // operations.cpp
  void fault(const Step& s);      // faults.cpp
  std::vector<std::string> faults_named(bool exact) const;
  std::string faults_on() const;
  // No fault on that can change how a request is answered (the program's clock may be set off).
  bool calm_but_clock() const;
  // The faults on now are folders of the shop that do not answer and nothing else (the share hangs,
  // errors or refuses this PC; the shop's files on the program's disk cannot be read), the
  // program's clock aside; at least one is on.
  bool only_shop_unanswering() const;
  // A request to send again once no fault is on (day.cpp).
  struct TakeBack {
    std::string method, target, body;
  };
  std::vector<TakeBack> made_to_take_back_;
  void take_back_made();
  // The kinds of the faults on now, "no fault" when none is.
  std::vector<std::string> fault_kinds_on() const;
  bool share_seen_back() const;
  // Waits for a designer job a route call started to end (DESIGNER_JOB_WAIT_S at most).
  // Its state at the end ("done", "failed"), "" when the wait ended first.
  std::string wait_for_designer_job(const std::string& job);
  static constexpr double DESIGNER_JOB_WAIT_S = 60;
  static constexpr double SHARE_SEEN_BACK_MARGIN_S = 5;

  // How the day calls the program (callers.cpp): as this PC's browser does, or as a LAN device
  // (one of this PC without the day's LAN) through a socket of its own to the address they call
  // (this PC's LAN address, or 127.0.0.1). Every request goes into the record.
  Reply call(const std::string& method, const std::string& path, const std::string& body = "",
             const std::string& content_type = "application/json", RequestKind kind = RequestKind::WellFormed);
  // `by` a LAN device (the step's, of its pick) or the outside caller with the code, else this PC.
  Reply call_by(Caller by, const std::string& method, const std::string& path, const std::string& body = "",
                const std::string& content_type = "application/json", RequestKind kind = RequestKind::WellFormed);
  // Who sends one of the shop's roads (a send, the Prepare and AutoPrep pages' steps, a designer
  // upload) of step `s`: this PC, and where the day has them a LAN device or the outside caller
  // with the code, one road in four each, as the routes admit them as they do this PC.
  Caller road_caller(const Step& s) const;
  Reply send_pdf(const std::string& filename, const std::string& content, const std::string& preset_id,
                 RequestKind kind = RequestKind::WellFormed, Caller by = Caller::ThisPc);
  Reply post_file(const std::string& path, const std::string& filename, const std::string& content,
                  const std::string& preset_id = "", RequestKind kind = RequestKind::WellFormed, Caller by = Caller::ThisPc);
  Reply timed_call(const std::string& method, const std::string& path, const std::string& body, double limit_s,
                   double* took_s);
  // `body`: what the request sent beside its path (a path it names is the caller's to see again);
  // `device`: which LAN device called (of a LanDevice's call).
  Reply recorded(const std::string& method, const std::string& path, Caller caller, RequestKind kind, Reply r,
                 const std::string& body = "", uint64_t device = 0);
  // The device the program counts a caller's requests by: this PC, a LAN device's address, the
  // outside caller's.
  std::string device_name(Caller caller, uint64_t device) const;

  // The designer uploads the day's callers left open (open_uploads.cpp): the program keeps a few
  // open per device and in all; one start past them is refused 429, and the day then deletes the
  // oldest it left open, as a page given up would.
  void note_upload_call(const std::string& device, const std::string& method, const std::string& path, const Reply& r);
  // What a start by `device` is answered now: 201, 429 at a bound, or 0 when either may be (a
  // start the day never had an answer to may have opened one). Asks the program about each it
  // counts at a bound (one swept or lost is open no longer).
  int upload_start_expected(const std::string& device);
  // After a start refused at a bound: the oldest upload of `device` (or of any LAN caller, at the
  // bound of all) deleted.
  void close_oldest_upload(const std::string& device);
  bool lan() const { return !line_.options().lan_devices.empty(); }
  int device_socket(uint64_t device) const;
  std::string called_address() const;
  std::string lan_request(const std::string& method, const std::string& path, const std::string& body,
                          const std::string& content_type = "application/json", const std::string& cookie = "") const;
  Reply lan_call(uint64_t device, const std::string& method, const std::string& path, const std::string& body = "",
                 const std::string& content_type = "application/json", RequestKind kind = RequestKind::WellFormed);
  // The outside caller (an address of no LAN of the program's, in the day's namespace): with the
  // remote-access code's session, or `without_code` (neither the code nor a session).
  bool outside() const { return !line_.options().outside_caller.empty(); }
  int outside_socket() const;  // a socket bound to the outside caller's address, not yet connected
  Reply outside_raw(const std::string& method, const std::string& path, const std::string& body,
                    const std::string& content_type, bool without_code);
  Reply outside_call(const std::string& method, const std::string& path, const std::string& body = "",
                     const std::string& content_type = "application/json", RequestKind kind = RequestKind::WellFormed,
                     bool without_code = false);
  std::string outside_session_;  // the cookie of the session the code opened ("": none yet)
  // Requests sent at once, each from its own thread, from this PC or a LAN device; their answers in
  // the order asked, recorded once every one is answered.
  struct Ask {
    std::string method, path, body, content_type = "application/json";
    Caller caller = Caller::ThisPc;
    uint64_t device = 0;  // for a LAN device's
    RequestKind kind = RequestKind::WellFormed;
  };
  // `meanwhile` runs on the day's own thread once every request is sent off (a fault met by them).
  std::vector<Reply> at_once(const std::vector<Ask>& asks, const std::function<void()>& meanwhile = {});
  // A form of one file (and the preset, when given), as the browser posts it.
  static std::string form_of(const std::string& boundary, const std::string& filename, const std::string& content,
                             const std::string& preset_id);
  Reply lan_raw(uint64_t device, const std::string& method, const std::string& path, const std::string& body,
                const std::string& content_type) const;
  // The prober: this PC's ping, every PING_EVERY_S while the program is up.
  void probe_loop();

  // What the shop does (operations.cpp).
  void prepare_send(const Step& s);
  void room_for_part_of(const Step& s, int part, size_t bytes);
  int part_with_room(int part) const;
  std::string give_second_part(const Step& s);
  void take_second_part_back(const Step& s, const std::string& profile);
  Reply toggle_other_part(const Step& s, const std::string& profile);
  void clear_printed_files();
  bool prints_linked_so_far();
  void designer_upload(const Step& s);
  void autoprep_send(const Step& s);
  void track_page_send(const Step& s, const std::string& token, const Reply& sent, const std::string& refused);
  void send(const Step& s, bool many, const std::string& tag = "");
  void send_refused(const Step& s);
  // Several callers at once: two operators sending while a LAN device deletes a job and this PC
  // saves its settings.
  void together(const Step& s);
  // A LAN device's hostile request to a row of the route table.
  void hostile(const Step& s);
  // A send the day asked but saw no answer to (the program was cut off during it): followed as the
  // program kept it after its start, a job of the line or a send that left nothing.
  void track_unanswered(const Step& s, const std::string& token, int part);
  void track_send(const Step& s, const std::string& token, int part, const Reply& r, bool asked = false);
  Sent* pick_job(uint64_t pick, bool ready_only, bool deletable);
  Sent* newest_job();  // the newest job the day may delete
  void lan_device(const Step& s);
  // A row of the route table drawn, its well-formed request sent and a malformed one (route_calls.cpp).
  void route_call(const Step& s);
  // A route's request from a caller it does not admit: refused, nothing changed, nothing looked at.
  void refused_route_call(const Step& s, const std::string& route, const core::RouteEntry& entry, RouteRequest q,
                          Caller caller, bool without_code);
  // An index of a part's printer folder asked for and waited for (route_calls.cpp).
  bool index_part_folder(const std::string& part);
  void check_adopted_rename(const Step& s, RouteState& st);
  // Liveness: with no fault on, a well-formed request of a route answers 2xx (its row's status).
  bool check_live(const std::string& route, const std::string& request, int expected, const Reply& r);
  // The answer a well-formed share sign-in must get (0: any 2xx), by the program's few a minute.
  int sign_in_expected(const Reply& r);
  // After a quit or an update's apply answered 2xx: the program's end, and its start again.
  void ended_by_request(const std::string& route, const std::string& handler);
  // After a 2xx removal (or delete of files) of `j`: each of its ripped files is in the recycle bin
  // and out of its printer folder, or named in `failed` and still there.
  bool check_recycled(const std::string& route, const Sent& j, const Json& failed);
  // A malformed request is refused with a 4xx that says why, as JSON with its code.
  void check_refusal(const std::string& route, const std::string& variant, const Reply& r, bool api);
  // One hostile query or form request of the row, drawn (route_calls.cpp), and one of its path's
  // parameters given a hostile value: refused, or served where the route may read the value as it
  // can; never answered 500, nothing of the line changed around it when refused or a GET, memory
  // back after a large one, nothing looked at outside the program's folders where one names them.
  void hostile_input(const Step& s, const std::string& route, const core::RouteEntry& entry, const RouteRow& row,
                     const std::optional<RouteRequest>& good, const std::function<Reply(const RouteRequest&)>& send);
  // One hostile request sent and judged; false once the day has a violation.
  bool hostile_request(const std::string& route, const RouteRequest& q, const std::function<Reply(const RouteRequest&)>& send);
  // A hostile path parameter sent and judged; one that names `elsewhere` also looks at nothing there.
  bool hostile_path_request(const std::string& route, const RouteRequest& q, const std::filesystem::path& elsewhere,
                            const std::function<Reply(const RouteRequest&)>& send);
  // A LAN device's floods (floods.cpp).
  void lan_flood(const Step& s);
  std::vector<Reply> endless_framing(uint64_t device, bool trailer, int connections, bool outsider);
  int64_t last_lan_step_ = -1;
  // When the GETs at rest next find the print-log import stale (their wake judged with them).
  std::chrono::steady_clock::time_point next_stale_import_round_{};

  // What goes wrong (faults.cpp).
  // The program killed and started again; `while_down`, when given, runs between the two.
  void restart(const std::function<void()>& while_down = {});
  // A table of the program's database lost while it is down (lost_table.cpp).
  void lost_table(const Step& s);
  // The power cut: the program killed while a send is written, at a moment the seed picks, and
  // started again.
  struct CutSend {
    std::string token;
    int part = 0;
    Ask ask;
  };
  CutSend cut_send(const Step& s, const std::filesystem::path& src, char tag);
  void power_cut(const Step& s);
  // The power of this PC cut (the program's test-only power cut) while a settings save, a job's
  // notes and a send wait on the program; then a kill and a start, the power back.
  void power_outage(const Step& s);
  // The share's stall and what must hold while it hangs.
  void share_stall(const Step& s);
  void clock_jump(const Step& s);
  // The RIP comes back from a stop having left a ripped file half written: the first send waiting in
  // a hot folder finds a damaged file under its ripped file's name, which the RIP then rips anew.
  void leave_damaged_ripped_file();
  // The RIP leaves a ripped file no job owns (one its operator ripped by hand): the watcher puts it
  // on the Unassigned card after its retries.
  void leave_unowned_ripped_file(const Step& s);
  // The shop's operator clears the ripped files no job owns out of the RIP's output in the file
  // manager, not on the card, while the program disk takes no write (the fault `fault`, set here).
  void tidy_rip_output(const std::string& fault);
  void rip_again(const Step& s);
  bool check_graceful_stop();
  void held_connections(const Step& s);
  void end_held();
  // The program disk's fault ("" for none), SHOP_UNREADABLE: the shop's files it reads fail, or
  // FILES_UNREADABLE: the designer's files and the art library fail while the database reads.
  static constexpr const char* SHOP_UNREADABLE = "shop-unreadable";
  static constexpr const char* FILES_UNREADABLE = "files-unreadable";
  // FILLS_UP: the disk takes a few more changes (`room`), then is full, in the middle of a request.
  static constexpr const char* FILLS_UP = "fills-up";
  // Whether reads of the program's own files may fail now (an error with its code, never 404).
  bool own_reads_fail() const { return program_fault_ == "unreadable" || program_fault_ == FILES_UNREADABLE; }
  void set_program_fault(const std::string& fault, int room = 0);
  // The temporary files a stop or a kill leaves, kept for the checks of the sweeps after it.
  void note_leftovers();

  // What must hold (checks.cpp); each records a violation and returns false when it did not.
  bool check(bool held, const std::string& name, const std::string& expected);
  bool answered(const Reply& r, const std::string& what);
  bool settle(bool whole);
  bool check_saved();
  bool check_job_list();
  bool check_save_written(int volume);
  bool check_integrity();
  bool check_folders();
  bool check_refused();
  bool check_memory();
  // The program holds no more than about `before` again within seconds of `what` (a flood, a hostile request).
  bool check_memory_back(uint64_t before, const std::string& name, const std::string& what);
  bool check_peak(uint64_t before, uint64_t peak, size_t request_bytes, bool this_pc, const std::string& what,
                  const std::function<Reply()>& again);
  bool check_running();
  bool check_folder_kept();
  bool check_folder_pages();
  bool check_leftovers();
  bool check_reply(const std::string& path, const Reply& r, const std::string& body = "");
  bool check_reads_told();
  // While the shop's files cannot be read, a job's ripped view is told as unread, never as a job
  // with nothing to show.
  bool check_ripped_views_told();
  bool check_gets_write_nothing();
  // The RIP has taken every file of the hot folders, and every ripped file of no job the day
  // follows is past the watcher's retries (its record as unassigned written).
  bool rips_landed() const;
  // The print-log import left alone until a request would wake it; false when it kept running.
  bool let_print_log_import_go_stale();
  // After a request that woke the import: until its run has read the event log and its writes, if
  // any, are done.
  void wait_for_woken_import(int reads_before);
  bool check_refused_looks(uint64_t device);
  bool check_full_printer_folder();
  // While the share fails (share_checks.cpp): one that errors or refuses is told so where the
  // operator looks, never taken for an empty folder; the share's part keeps its jobs.
  bool check_share_told();
  // The share's part's jobs the program holds through (on the list with their ink) as the share
  // begins to fail: each must stay so while it fails.
  void note_share_jobs();
  // Whether the program has ripped files waiting for a printer folder (its publish summary).
  bool publishes_waiting();
  bool check_share_jobs_kept();
  // What the share's part must hold once the share answers: the names a different share took
  // with it are not demanded of it.
  bool demanded_in_share(int part, const std::string& name) const;
  // A print a rename may move, published under its new name now: the job's print is that one.
  void follow_moved_prints(Sent& j);
  // Whether the start decided a send cut off by a power cut as one that went out: its row left
  // "sending" with nothing recorded (counted as a finding), or completed by the start from the files
  // it found placed (its ripped files then go through the line as an acknowledged send's).
  bool cut_send_kept(const std::string& token);
  std::string cut_send_of(const std::string& name);
  // The rows of the tables the line's own work leaves alone, by their key of the state.
  using TableRows = std::map<std::string, std::set<std::string>>;
  std::map<std::string, std::string> program_state(TableRows* rows = nullptr) const;
  struct StateChange {
    std::map<std::string, std::string> to;  // every key that changed, with its value after (GONE when it went)
    TableRows rows_before, rows_after;
    std::map<std::string, std::string> json_before;  // the program's JSON files before, by their key
  };
  // `of_a_write`: the change a write made, the shop's folders with it. `change`, when given and the
  // span is judged: what changed.
  std::optional<std::string> change_around(const std::function<void()>& calls, bool of_a_write = false,
                                           StateChange* change = nullptr);
  // What a write answered 2xx changed is there after the next start (kept.cpp): the program's files
  // and the rows of its tables it changed, as it left them, where nothing changed them again before
  // the kill.
  void note_acknowledged(const std::string& route, const StateChange& change);
  // The state before a kill, taken before what goes on at the kill's moment (`in_flight`: the keys a
  // request sent at that moment may change, by their beginnings), unless taken already.
  void take_state_before_restart(std::vector<std::string> in_flight = {});
  std::map<std::string, std::string> json_files() const;
  bool check_acknowledged_kept();
  // No send is on its way through the line and nothing asked of one waits to be seen through.
  bool at_rest();
  // A send is on its way through the line, or a ripped file waits for its printer folder.
  bool line_busy();
  // The files of the shop's folders (printer, hot, art folders), with their sizes and times, and
  // the program folder's folders.
  std::map<std::string, std::string> shop_state() const;
  // A call that was not taken is told truly: a sentence, never a 500 but for a read-only program
  // disk (500 with the code of what was not saved), never no answer.
  bool told_truly(const Reply& r) const;
  std::vector<std::filesystem::path> temporary_files() const;
  std::set<std::string> printer_files(int part) const;
  std::map<std::string, int> ripped_counts() const;
  // The lines of the RIP stand-in's log, which grow with each file it rips.
  size_t ripped_total() const;

  Line& line_;
  DayOptions o_;
  Record record_;
  Step current_;
  std::optional<Violation> violation_;
  std::vector<Sent> sent_;
  // The sends answered with an error: step, token, and whether the step asked for one the program
  // must refuse (else a fault or the program refused it).
  struct Refused {
    int64_t step = 0;
    std::string token;
    bool asked = false;
    // Cut off by a power cut, never answered: its copies in the program's temporary folder are the
    // temp sweep's (by their age), the rest must be gone as a refused send's.
    bool cut = false;
    // Refused with the program disk's fault on: its job's row may be one the disk would not take
    // either way (left "sending" until a start of the program settles it), and the program's starts
    // by then.
    bool disk_fault = false;
    int64_t starts = 0;
  };
  std::vector<Refused> refused_;
  int64_t starts_ = 0;  // the program's starts after the first
  bool route_call_from_this_pc_ = true;  // the route call's requests are this PC's (else a LAN device's or the outside's)
  // The ripped files from before the program that the day put into printer folders, by part: the
  // shop's own, which the folders may hold beside the sends'.
  std::set<std::string> shop_files_[Line::PARTS];
  std::set<std::string> cut_sending_;  // the sends cut off whose rows the start left "sending"
  int64_t cut_sending_told_ = 0;
  std::set<std::string> cut_completed_;  // the sends cut off whose rows the start completed
  int64_t cut_completed_told_ = 0;
  std::optional<int> saved_volume_;
  // What the writes answered 2xx changed, by the state's key, since each was last judged at a start.
  struct Acknowledged {
    std::string value;    // the key's value after the write, GONE when the write removed it
    std::string content;  // a file's content (its digest), which a start that rewrites it keeps
    // A table's rows the write added and removed; a JSON file's too, its rows each key's value (an
    // array's, each of its items), which a start may add keys and items of its own beside.
    std::set<std::string> added, removed;
    bool json = false;
    int64_t step = 0;
    std::string route;
  };
  std::map<std::string, Acknowledged> acknowledged_;
  std::optional<std::map<std::string, std::string>> before_restart_;
  std::vector<std::string> in_flight_at_restart_;
  std::vector<int64_t> queue_items_;
  // The files of queue items' versions an upload answered 2xx for, each as its reply named it (in
  // the shop's art folder): there after every start.
  std::vector<std::string> queue_versions_;
  std::vector<std::string> designs_;
  std::vector<std::string> uploads_;  // designer uploads finished
  // Designer uploads started and neither finished nor deleted, by device, oldest first; and the
  // starts of each device the day had no answer to.
  std::map<std::string, std::vector<std::string>> open_uploads_;
  std::map<std::string, int> unanswered_upload_starts_;
  std::vector<Leftover> leftovers_;   // left by stops and kills, not yet seen swept
  std::vector<std::string> corpus_one_, corpus_many_;
  test::SmallDisk* full_disk_ = nullptr;  // the small disk a fault filled
  uint64_t printer_room_before_fill_ = 0;  // the printer disk's free bytes when a fault filled it
  bool reveals_pending_ = false;  // the last route call was a reveal's: the file manager may still start
  // When the program answered the share sign-ins it let through since its start (it lets a host's
  // through a few a minute, by this machine's time, and counts them in memory), and which start.
  std::vector<std::chrono::steady_clock::time_point> sign_ins_let_;
  int sign_ins_start_ = 0;
  // The routes a route call met under each kind of fault ("no fault" among them; a clock set off
  // by any amount is one kind), so that the next call prefers a route the faults on now never met.
  std::map<std::string, std::set<std::string>> routes_met_under_;
  int64_t files_cleared_ = 0;                // printed files the shop cleared out of the printer folders
  int64_t output_cleared_ = 0;               // ripped files the shop cleared out of the RIP's output
  mutable int64_t sends_moved_ = 0;          // sends meant for the small disk's part sent to the other part
  double program_clock_s_ = 0;             // the program's clock from this machine's (its test-only clock)
  std::string program_fault_;             // the program disk's fault now ("full", "read-only", "unreadable" or "")
  std::chrono::steady_clock::time_point program_disk_back_at_{};  // when its last fault ended
  int fills_up_count_ = 0;  // the program disk faults that filled up, each a mark of its own
  uint64_t idle_rss_ = 0, most_rss_ = 0;

  std::atomic<bool> up_{false}, stop_{false};
  std::atomic<int64_t> probes_{0}, slowest_ping_ms_{0};
  std::atomic<bool> ping_failed_{false};
  std::string ping_failure_;  // written once, before ping_failed_ is set
  // The step's deadline, watched by the prober: when a step runs past it, the program's threads are
  // kept, the program is ended so that whatever the step waits on ends, and the day's violation is
  // the deadline's.
  std::atomic<int64_t> step_began_ms_{0};  // 0: no step runs
  std::atomic<bool> step_overdue_{false};
  std::string overdue_;  // written once, before step_overdue_ is set
  static int64_t steady_ms();
  void watch_step_deadline();
  std::thread prober_;
  std::vector<std::thread> held_;
  std::atomic<bool> held_stop_{false};
  std::atomic<int> held_live_{0};  // held connections still open

  double slowest_folder_page_s_ = 0;  // the slowest page or route that looks at printer folders, while the share hung
  double slowest_stop_s_ = 0;         // the slowest graceful stop
  bool stall_between_calls_ = true;   // the share's stall began between two of its calls
  std::set<std::string> share_jobs_held_;  // note_share_jobs
};

}  // namespace tollmark::shopday
