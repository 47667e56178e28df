/*
 * Tests a folder by using it: it is looked at and listed, and a test file is written, compared
 * with this PC's clock, renamed, given a new time and deleted. run_folder_check starts a CheckRun
 * on the runner of network folder calls and waits for at most the given timeout. Both sides meet
 * in a CheckShared under its mutex, so a check still under way gives a partial report, and the
 * outcome is told to FolderProbe. The optional part step uses find_ksj_in_folder, which reads the
 * folder's KSJ file and keeps the answer briefly.
 */
#include "net/folder_check.hpp"

#include <openssl/rand.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <memory>
#include <thread>

#include "core/app.hpp"
#include "net/deadline.hpp"
#include "net/folder_probe.hpp"
#include "net/net_errors.hpp"
#include "net/net_paths.hpp"
#include "net/publish.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"

namespace tollmark::net {
namespace fs = std::filesystem;
namespace {

constexpr double PI = 3.14159265358979323846;

long round_even(double v) { return std::lrint(v); }  // default rounding: halves to even


// What the test thread and its caller share.
struct CheckShared {
  util::Mutex m;
  std::condition_variable cv;
  Json result TM_GUARDED_BY(m);
  // Turns true once `result` holds the initial report; before that it is an empty Json that the
  // caller must not use.
  bool handed TM_GUARDED_BY(m) = false;
  // Set together with the final "ok", so a caller that sees it true has the whole report, cleanup
  // included.
  bool finished TM_GUARDED_BY(m) = false;
  std::exception_ptr first_error TM_GUARDED_BY(m);
};

// One run of the check, used by a single thread. What the waiting caller may read lies in shared_
// and is touched under its mutex; the disk calls are made without that lock, so a share that hangs
// cannot block the caller.
class CheckRun {
 public:
  CheckRun(platform::FileSystem& files, std::shared_ptr<CheckShared> shared, std::string path, bool want_part, std::string target,
           std::string host, std::function<void(const std::string&)> before_step)
      : files_(files),
        shared_(std::move(shared)),
        path_(std::move(path)),
        local_(platform::local_path(path_)),
        want_part_(want_part),
        target_(std::move(target)),
        host_(std::move(host)),
        before_step_(std::move(before_step)) {}

  void run(Json initial) {
    {
      util::MutexLock lk(shared_->m);
      shared_->result = std::move(initial);
      // From here on a caller whose wait ends can return the steps recorded so far.
      shared_->handed = true;
    }
    try {
      steps();
    } catch (...) {
      // An exception that is not a failed step, such as one thrown by the before_step hook, is
      // kept here so that cleanup still runs.
      note(std::current_exception());
    }
    cleanup();
    util::MutexLock lk(shared_->m);
    bool all_ok = true;
    // Cleanup's own step is already in the list, so a test file that could not be removed makes
    // the whole check fail.
    for (const auto& s : shared_->result["steps"]) all_ok = all_ok && s["ok"].get<bool>();
    shared_->result["ok"] = all_ok;
    shared_->finished = true;
    shared_->cv.notify_all();
  }

 private:
  using Clock = std::chrono::steady_clock;
  // Carries nothing: by the time it is thrown the failure has been noted and recorded, and it
  // serves to leave the remaining steps.
  struct StepFailed {};

  double since(Clock::time_point t0) const { return std::chrono::duration<double>(Clock::now() - t0).count(); }

  void record(const std::string& key, bool ok, double seconds, const std::string& detail = "", const std::string& code = "",
              const std::string& message = "") {
    Json step;
    step["key"] = key;
    step["ok"] = ok;
    // A half goes to the even neighbour: 0.0625 s is 62.5 ms and is stored as 62.
    step["ms"] = round_even(seconds * 1000.0);
    step["detail"] = detail;
    if (!ok) {
      step["code"] = code;
      step["message"] = message;
    }
    util::MutexLock lk(shared_->m);
    shared_->result["steps"].push_back(step);
  }

  void set_field(const char* key, Json value) {
    util::MutexLock lk(shared_->m);
    shared_->result[key] = std::move(value);
  }

  void note(std::exception_ptr e) {
    util::MutexLock lk(shared_->m);
    // The first error is kept because it is the cause; a later one, from cleanup for example, is
    // often its consequence.
    if (!shared_->first_error) shared_->first_error = e;
  }

  [[noreturn]] void fail(const std::string& key, Clock::time_point t0, const OsError& e) {
    // The typed error is noted for the probe and its sentence recorded for the report. Callers go
    // straight on after a call to fail, so it must not return.
    note(std::make_exception_ptr(e));
    std::string code = net_error_code(e);
    record(key, false, since(t0), "", code, net_error_sentence(code, target_));
    throw StepFailed{};
  }

  void begin(const std::string& key) {
    // The hook is called without the lock and before the step's clock starts, so its own time is
    // not counted.
    if (before_step_) before_step_(key);
  }

  void steps() {
    try {
      // The order is fixed by the test file: write creates it, clock_step reads its time, replace
      // renames it, and stamp works on the renamed file. A step that fails ends the sequence, as
      // those after it would have nothing to work on.
      reach();
      list();
      write();
      clock_step();
      replace();
      stamp();
      if (want_part_) part();
    } catch (const StepFailed&) {
    }
  }

  void reach() {
    begin("reach");
    auto t0 = Clock::now();
    platform::FileStatus st;
    if (const std::error_code ec = files_.status(local_, st)) fail("reach", t0, os_error(ec.value(), local_, "stat", true));
    if (st.kind != platform::FileKind::folder) {
      note(std::make_exception_ptr(OsError(target_ + " is not a folder", ENOTDIR)));
      record("reach", false, since(t0), "", "unknown", target_ + " is not a folder.");
      throw StepFailed{};
    }
    record("reach", true, since(t0));
  }

  void list() {
    begin("list");
    auto t0 = Clock::now();
    std::vector<platform::FolderEntry> entries;
    if (const std::error_code ec = files_.list_folder(local_, entries)) fail("list", t0, os_error(ec.value(), local_, "list", true));
    const long n = static_cast<long>(entries.size());
    long k = 0;
    for (const auto& e : entries) {
      std::string name = util::to_lower(e.name);
      // The size test keeps the subtraction from wrapping on names shorter than the extension. The
      // name is already in lower case, so "A.ISI" counts.
      if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".isi") == 0) ++k;
    }
    record("list", true, since(t0), std::to_string(n) + " files, " + std::to_string(k) + " .isi");
  }

  void write() {
    begin("write");
    std::string t = util::uuid4_hex().substr(0, 8);
    std::string u = util::uuid4_hex().substr(0, 8);
    // The stem is kept for replace, so the temporary and the renamed file share it; the second
    // random part goes into the temporary name alone.
    stem_ = "quarvel-test-" + t;
    {
      util::MutexLock lk(shared_->m);
      // Set before the write begins, so cleanup knows the name however the write ends.
      test_file_ = local_ / (stem_ + "." + u + PUBLISH_TEMP_SUFFIX);
    }
    std::string bytes(FOLDER_CHECK_BYTES, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    // The clock starts after the buffer has been filled, so making the data does not lower the
    // measured speed.
    auto t0 = Clock::now();
    // Written and synced as a placement is, so the speed is the one a placement meets; a failed
    // write takes its file with it.
    platform::OpenOptions how;
    how.mode = 0644;
    how.exclusive = true;
    if (const platform::WriteError err = platform::write_whole_file(files_, test_file_, bytes, how))
      fail("write", t0, os_error(err.code.value(), test_file_, "write"));
    // The floor keeps the division below finite when the write takes less time than the clock can
    // show.
    double elapsed = std::max(since(t0), 0.0001);
    // A megabyte is 1048576 bytes here: 4194304 bytes in 0.5 s would be 8 MB/s. The field keeps
    // two decimals and the step's text one.
    double speed = (static_cast<double>(FOLDER_CHECK_BYTES) / 1048576.0) / elapsed;
    set_field("throughput_mbps", std::round(speed * 100.0) / 100.0);
    record("write", true, elapsed, util::format_fixed(speed, 1) + " MB/s");
  }

  void clock_step() {
    begin("clock");
    auto t0 = Clock::now();
    platform::FileStatus st;
    if (const std::error_code ec = files_.status(test_file_, st)) fail("clock", t0, os_error(ec.value(), test_file_, "stat"));
    // Positive when the file's time lies behind this PC's clock: now 1000 and file time 940 give
    // 60. The time passed since the write is part of the figure.
    double offset = util::now_epoch() - platform::epoch_seconds(st.write_time);
    set_field("clock_offset_s", offset);
    std::string detail;
    // A skew is told in the detail and does not fail the check; the step is recorded as ok
    // whatever the offset.
    if (std::fabs(offset) > CLOCK_SKEW_NOTE_S) {
      detail = clock_skew_phrase(offset, host_);
      if (!detail.empty()) detail[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(detail[0])));
    }
    record("clock", true, since(t0), detail);
  }

  void replace() {
    begin("replace");
    auto t0 = Clock::now();
    {
      util::MutexLock lk(shared_->m);
      // The new name is stored before the rename and the old one cleared after it, so at no moment
      // is the file on disk under a name cleanup does not know.
      check_file_ = local_ / (stem_ + PUBLISH_CHECK_SUFFIX);
    }
    if (const platform::WriteError err = platform::rename_file(files_, test_file_, check_file_))
      fail("replace", t0, os_error(err.code.value(), check_file_, "rename"));
    {
      util::MutexLock lk(shared_->m);
      test_file_.clear();
    }
    record("replace", true, since(t0), "Atomic replace works on this share");
  }

  void stamp() {
    begin("stamp");
    auto t0 = Clock::now();
    // An hour ahead is far from the time the file already has, so a share that accepts the call
    // but ignores it shows up when the time is read back.
    double want = util::now_epoch() + 3600.0;
    if (const platform::WriteError err = platform::set_file_times(files_, check_file_, want))
      fail("stamp", t0, os_error(err.code.value(), check_file_, "utime"));
    platform::FileStatus st;
    if (const std::error_code ec = files_.status(check_file_, st)) fail("stamp", t0, os_error(ec.value(), check_file_, "stat"));
    // Small differences are allowed because file systems store times with different precision.
    if (std::fabs(platform::epoch_seconds(st.write_time) - want) > STAMP_TOLERANCE_S) {
      note(std::make_exception_ptr(OsError(target_ + " did not keep the time we set", 0)));
      record("stamp", false, since(t0), "", "unknown", target_ + " ignored the time we set on that file.");
      throw StepFailed{};
    }
    record("stamp", true, since(t0));
  }

  void part() {
    begin("part");
    auto t0 = Clock::now();
    Json info = find_ksj_in_folder(files_, path_);
    // A folder without a part file passes this step: null means nothing was found, not that
    // something went wrong.
    if (info.is_null()) {
      record("part", true, since(t0), "No part file found in this folder");
      return;
    }
    set_field("part", info);
    std::string file = util::get_text(info, "file");
    // Tested before height_in, since the answer for an unlisted folder has a null height too, and
    // an empty file name that would read wrongly in the message below.
    if (info.value("folder_unreadable", false)) {
      record("part", false, since(t0), "The folder's files could not be listed, so its part file is not known");
    } else if (info["height_in"].is_null()) {
      record("part", false, since(t0),
             "Part file " + file + " is here but could not be read, so starter files cannot be sized for this folder");
    } else {
      record("part", true, since(t0), "Part file " + file);
    }
  }

  void cleanup() {
    auto t0 = Clock::now();
    bool ok = true;
    std::string code, message;
    fs::path files[2];
    {
      util::MutexLock lk(shared_->m);
      // The names are copied under the lock and the files removed after it is released, so a slow
      // delete does not hold up a caller reading the report.
      files[0] = test_file_;
      files[1] = check_file_;
    }
    // Not synced: a test file that comes back after a power cut carries the placements' temporary
    // names, and the next placement's sweep of the folder takes it.
    for (const auto& f : files) {
      // An empty name means the file was never begun or, for the first one, has already been
      // renamed.
      if (f.empty()) continue;
      if (const platform::WriteError err = platform::remove_file(files_, f)) {
        OsError e = os_error(err.code.value(), f, "delete");
        ok = false;
        // If both removals fail, the step shows the second error, while note keeps the earliest
        // one of the whole run.
        code = net_error_code(e);
        message = net_error_sentence(code, target_);
        note(std::make_exception_ptr(e));
      }
    }
    try {
      // The sweep is an extra: if it throws an OsError, the step's result stays as the removals
      // left it.
      sweep_publish_temp_files(files_, local_);
    } catch (const OsError&) {
    }
    record("cleanup", ok, since(t0), "", code, message);
  }

  platform::FileSystem& files_;  // the App's, held by the call that runs the check (it may outlive the App)
  std::shared_ptr<CheckShared> shared_;
  // Must stay declared before local_: members are initialised in this order, and local_ is built
  // from path_.
  std::string path_;
  fs::path local_;
  bool want_part_;
  std::string target_;
  std::string host_;
  std::function<void(const std::string&)> before_step_;
  std::string stem_;
  fs::path test_file_;   // guarded by shared_->m for cleanup's reads
  fs::path check_file_;  // likewise
};

// Holds the report's fields from the start, so a partial report has the same shape as a full one.
// "ok" begins as false and changes at the end of the run.
Json empty_result(const std::string& path, bool remote, const std::string& host) {
  Json r;
  r["path"] = path;
  r["remote"] = remote;
  r["host"] = host;
  r["ok"] = false;
  r["steps"] = Json::array();
  r["clock_offset_s"] = nullptr;
  r["throughput_mbps"] = nullptr;
  r["part"] = nullptr;
  r["checked_at"] = util::now_epoch();
  return r;
}

}  // namespace

std::string clock_skew_phrase(double offset_s, const std::string& target) {
  if (target.empty()) return "this PC's own clock, nothing to compare";
  double a = std::fabs(offset_s);
  // Below one second it counts as equal, up to 120 s it is told in seconds, and beyond that in
  // minutes: 90 gives "about 90 seconds behind", and -150 gives 2.5 minutes, rounded to the even
  // 2, "ahead of".
  if (a < 1.0) return "the clock on " + target + " is within a second of this PC";
  std::string direction = offset_s > 0 ? "behind" : "ahead of";
  long n;
  std::string unit;
  if (a <= 120.0) {
    n = round_even(a);
    unit = n == 1 ? "second" : "seconds";
  } else {
    n = round_even(a / 60.0);
    unit = n == 1 ? "minute" : "minutes";
  }
  return "the clock on " + target + " is about " + std::to_string(n) + " " + unit + " " + direction + " this PC";
}

namespace {

constexpr size_t KSJ_READ_BYTES = 512;            // one read of a part file
constexpr size_t KSJ_LINE_BYTES_MAX = 64u << 10;  // a longer first line is no part line

// The first line of the file (without its LF or CR); nullopt when the file cannot be read or the
// line runs past KSJ_LINE_BYTES_MAX.
std::optional<std::string> first_line(platform::FileSystem& files, const fs::path& path) {
  std::unique_ptr<platform::ReadableFile> file;
  if (files.open_for_reading(path, file)) return std::nullopt;
  std::string line;
  char buf[KSJ_READ_BYTES];
  for (;;) {
    size_t got = 0;
    // The length of the line so far is also the read position, because up to the first line end
    // each byte read is appended.
    if (file->read(buf, sizeof buf, line.size(), got)) return std::nullopt;
    const std::string_view piece(buf, got);
    const size_t end = piece.find_first_of("\n\r");
    line.append(piece.substr(0, end));
    if (line.size() > KSJ_LINE_BYTES_MAX) return std::nullopt;
    // A read of zero bytes is the end of the file, so a last line without a line end still counts
    // and an empty file gives an empty line.
    if (end != std::string_view::npos || got == 0) return line;
  }
}

}  // namespace

Json parse_ksj(platform::FileSystem& files, const std::string& path) {
  // Only the first line counts; it ends at the first LF, CR or CR LF.
  const auto read = first_line(files, platform::local_path(path));
  if (!read) return nullptr;
  // Made valid UTF-8 before it is split, because the part number from this line is put into the
  // Json reply.
  const std::string line = util::valid_utf8(*read);
  auto fields = util::split(util::trim(line), ',');
  for (auto& f : fields) f = util::trim(f);
  // The line reads: the word ksj in any case, part number, fixture offset, length, diameter and,
  // optionally, an angle.
  if (fields.size() < 5 || util::to_lower(fields[0]) != "ksj") return nullptr;
  // Plain decimal numbers only: written infinities and not-a-numbers count as no number.
  auto number = [](const std::string& text) -> std::optional<double> {
    auto v = util::parse_double(text);
    return v && std::isfinite(*v) ? v : std::nullopt;
  };
  auto length = number(fields[3]);
  auto diameter = number(fields[4]);
  // Length and diameter are required, while an offset or angle that is missing or unreadable falls
  // back to 0.
  if (!length || !diameter) return nullptr;
  Json r;
  r["part_number"] = fields[1];
  r["fixture_offset_mm"] = number(fields[2]).value_or(0.0);
  r["length_mm"] = *length;
  r["max_diameter_mm"] = *diameter;
  r["angle_deg"] = fields.size() > 5 ? number(fields[5]).value_or(0.0) : 0.0;
  // Millimetres become inches: a length of 254 gives a height of 10, and a diameter of 25.4 a
  // circumference of about 3.14.
  r["height_in"] = *length / 25.4;
  r["circumference_in"] = PI * *diameter / 25.4;
  return r;
}

// `ec` separates the two empty answers: set when the folder could not be listed, clear when it was
// listed and holds no part file.
std::optional<fs::path> find_part_file(platform::FileSystem& files, const fs::path& folder, std::error_code& ec) {
  ec.clear();
  std::string last = folder.filename().string();
  // A path that ends in a separator has an empty filename, so the folder's name is taken from its
  // parent path: "D:/Cups/" gives "Cups".
  if (last.empty()) last = folder.parent_path().filename().string();
  fs::path preferred = folder / (last + ".KSJ");
  // The file named after its folder wins without a listing; otherwise the first .KSJ file in
  // listing order is taken, so with several the choice depends on the file system.
  if (platform::is_file(files, preferred)) return preferred;
  std::vector<platform::FolderEntry> entries;
  if ((ec = files.list_folder(folder, entries))) return std::nullopt;
  for (const auto& e : entries) {
    std::string ext = util::split_extension(e.name).second;
    if (util::to_upper(ext) == ".KSJ" && platform::is_file(files, folder / e.name)) return folder / e.name;
  }
  return std::nullopt;
}

namespace {

// The part file of a local folder as find_ksj_in_folder describes it, and the file it read (empty
// when none).
Json read_ksj_in_folder(platform::FileSystem& files, const fs::path& local, fs::path& found) {
  std::error_code ec;
  auto file = find_part_file(files, local, ec);
  // A folder whose files could not be listed is not one without a part file: it is told (a folder
  // that is not there holds none).
  if (ec && !platform::names_nothing(ec)) return Json{{"height_in", nullptr}, {"file", ""}, {"unreadable", true}, {"folder_unreadable", true}};
  if (ec) return nullptr;
  if (!file) return nullptr;
  found = *file;
  Json parsed = parse_ksj(files, found.string());
  std::string name = found.filename().string();
  // A length of zero or less gives no usable height and is reported like a file that cannot be
  // read. The null test must come first, as there is no length to read from a null.
  if (parsed.is_null() || parsed["length_mm"].get<double>() <= 0) {
    Json r;
    r["height_in"] = nullptr;
    r["file"] = name;
    r["unreadable"] = true;
    return r;
  }
  Json r;
  r["height_in"] = parsed["height_in"];
  r["length_mm"] = parsed["length_mm"];
  r["max_diameter_mm"] = parsed["max_diameter_mm"];
  r["circumference_in"] = parsed["circumference_in"];
  r["file"] = name;
  return r;
}

// Part files read, per folder, with what tells whether they still hold: the folder's time and the
// file's time and size. Printer folders are few; the table is emptied should it ever grow large.
// A file's modification time (ns since the epoch) and size.
using FileStamp = std::pair<int64_t, int64_t>;
FileStamp file_stamp(const platform::FileStatus& st) {
  return {platform::write_time_ns(st), static_cast<int64_t>(st.size)};
}

// One remembered answer. It holds while the folder's time and the file's stamp are unchanged and
// it is younger than KSJ_MEMO_AGE; `file` is empty when the folder had no part file.
struct KsjMemo {
  fs::file_time_type folder_mtime;
  fs::path file;
  FileStamp file_stamp;
  std::chrono::steady_clock::time_point taken;
  Json result;
};
util::Mutex ksj_memo_mu;
std::map<std::string, KsjMemo> ksj_memo TM_GUARDED_BY(ksj_memo_mu);
constexpr size_t KSJ_MEMO_MAX = 256;
constexpr auto KSJ_MEMO_AGE = std::chrono::seconds(1);      // read again at least this often
constexpr auto KSJ_RACY = std::chrono::milliseconds(50);    // a change this fresh may hide another

// The file's time and size still as read (one stat for both).
bool same_file(platform::FileSystem& files, const KsjMemo& m) {
  // With no file there is nothing to compare; a part file added later changes the folder's own
  // time, which the caller has already checked.
  if (m.file.empty()) return true;
  platform::FileStatus st;
  return !files.status(m.file, st) && file_stamp(st) == m.file_stamp;
}

}  // namespace

Json find_ksj_in_folder(platform::FileSystem& files, const std::string& folder) {
  const fs::path local = platform::local_path(folder);
  platform::FileStatus folder_status;
  // The folder's time is taken before its files are read, so a change made during the read shows
  // as a different time at the next call. If it cannot be had, the answer is neither looked up nor
  // kept.
  const bool keep = !files.status(local, folder_status);
  const auto folder_mtime = folder_status.write_time;
  const auto now = std::chrono::steady_clock::now();
  if (keep) {
    // The entry is copied out so that same_file, which goes to the disk, runs without the lock; a
    // slow share then does not hold up lookups of other folders.
    std::optional<KsjMemo> memo;
    {
      util::MutexLock lk(ksj_memo_mu);
      auto it = ksj_memo.find(folder);
      if (it != ksj_memo.end() && it->second.folder_mtime == folder_mtime && now - it->second.taken < KSJ_MEMO_AGE)
        memo = it->second;
    }
    if (memo && same_file(files, *memo)) return std::move(memo->result);
  }
  fs::path found;
  Json result = read_ksj_in_folder(files, local, found);
  // A listing that failed is told, never kept: the next look reads the folder again.
  if (!keep || (result.is_object() && result.value("folder_unreadable", false))) return result;
  KsjMemo m{folder_mtime, found, {}, now, result};
  // File times can be too coarse to tell two quick changes apart. An answer read within KSJ_RACY
  // of a change is therefore not kept, as a second change could carry the same time.
  bool racy = folder_mtime > fs::file_time_type::clock::now() - KSJ_RACY;
  if (!found.empty()) {
    platform::FileStatus st;
    if (files.status(found, st)) {
      // The file could not be looked at again after it was read, so there is no stamp to compare
      // with later.
      racy = true;
    } else {
      m.file_stamp = file_stamp(st);
      const auto fresh = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             (std::chrono::system_clock::now() - KSJ_RACY).time_since_epoch()).count();
      racy = racy || m.file_stamp.first > fresh;
    }
  }
  util::MutexLock lk(ksj_memo_mu);
  if (racy) {
    // An older entry for the folder goes too, so the next call reads the disk.
    ksj_memo.erase(folder);
  } else {
    // At 256 entries the table is emptied before the next one goes in, which bounds its size
    // without tracking the age of entries.
    if (ksj_memo.size() >= KSJ_MEMO_MAX) ksj_memo.clear();
    ksj_memo[folder] = std::move(m);
  }
  return result;
}

Json run_folder_check(core::App& app, const std::string& path, bool want_part, const FolderCheckOptions& options) {
  bool remote = path_is_remote(path);
  std::string host = remote ? unc_host(path) : "";
  // The messages name the host for a network folder and the path itself for a local one.
  std::string target = host.empty() ? path : host;
  auto shared = std::make_shared<CheckShared>();
  Json initial = empty_result(path, remote, host);
  // The check runs on the App's runner of network folder calls and may outlive this call on a
  // hung share, and the App too: it owns its state through `shared` and holds the file system.
  network_folder_calls(app).run(
      [files = app.shared_files(), shared, path, want_part, target, host, initial, before = options.before_step]() mutable {
        // `run` holds a plain reference to the file system; the `files` pointer captured by this
        // job keeps it alive until the run ends.
        CheckRun run(*files, shared, path, want_part, target, host, before);
        run.run(std::move(initial));
        return true;
      },
      options.timeout_s);

  Json result;
  std::exception_ptr error;
  bool finished;
  {
    util::MutexLock lk(shared->m);
    finished = shared->finished;
    // The job did not begin in time, so nothing is known about the folder: the reply is a failed
    // report without steps, and the probe is told nothing.
    if (!shared->handed) return empty_result(path, remote, host);
    result = shared->result;  // a copy: nothing the thread does later changes this reply
    error = shared->first_error;
  }
  if (!finished) {
    result["ok"] = false;
    // The steps finished so far stay in the report, and this one is added last to say why it stops
    // there.
    result["steps"].push_back(Json{{"key", "timed_out"},
                                   {"ok", false},
                                   {"ms", round_even(options.timeout_s * 1000.0)},
                                   {"detail", ""},
                                   {"code", "timed_out"},
                                   {"message", net_error_sentence("timed_out", target)}});
    // Takes the place of an error noted by an earlier step, so the probe records the timeout.
    error = std::make_exception_ptr(timeout_error("folder check deadline exceeded"));
  }
  auto probe = app.service<FolderProbe>();
  // The part step can make the check fail without noting an error. Neither branch then runs, so a
  // folder that answers well is not marked as failing because of its part file.
  if (result["ok"].get<bool>()) {
    probe->note_success(path);
  } else if (error) {
    try {
      // Thrown again so that the probe receives the exception itself and can read its code, which
      // an exception_ptr does not show.
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      probe->note_failure(path, e);
    } catch (...) {  // not a standard exception: noted as unknown
      probe->note_failure(path, "unknown", "unknown error");
    }
  }
  return result;
}

void FolderCheckCache::store(const std::string& id, Json result) {
  util::MutexLock lk(mu_);
  // A known id has its result replaced in place, so entries stay in the order in which their ids
  // first arrived.
  for (auto& [k, v] : entries_)
    if (k == id) {
      v = std::move(result);
      return;
    }
  entries_.emplace_back(id, std::move(result));
}

std::vector<std::pair<std::string, Json>> FolderCheckCache::copy() const {
  util::MutexLock lk(mu_);
  // The copy is made under the lock, so the caller can go through it while other threads store new
  // results.
  return entries_;
}

}  // namespace tollmark::net
