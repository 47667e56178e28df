/*
 * Holds this process's start id and the earlier ids as one snapshot that is not changed once
 * shared. begin_placement_start reads the record, writes it back with a fresh id last, then swaps
 * the new snapshot in under g_mu. Readers fetch the current snapshot through starts() and search
 * it without the lock. The swap replaces an id handed out before it, so that call has to come
 * before any name is built.
 */
#include "net/placement_starts.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/file_reads.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/mutex.hpp"

namespace tollmark::net {
namespace {

namespace fs = std::filesystem;

struct Starts {
  std::string current;
  std::set<std::string, std::less<>> earlier;
};

util::Mutex g_mu;
std::shared_ptr<const Starts> g_starts TM_GUARDED_BY(g_mu);

std::string new_start_id() { return util::random_hex(START_ID_HEX_DIGITS / 2); }

std::shared_ptr<const Starts> starts() {
  util::MutexLock lk(g_mu);
  // Made under the lock, so threads that ask first at the same moment share one id.
  if (!g_starts) g_starts = std::make_shared<const Starts>(Starts{new_start_id(), {}});
  return g_starts;
}

// The ids recorded in `file`, oldest first, into `ids`; false (logged) when the file is there but
// cannot be read whole or is longer than this program ever writes it. No file: no ids.
bool read_ids(platform::FileSystem& files, const fs::path& file, std::vector<std::string>& ids) {
  platform::FileStatus st;
  if (const std::error_code ec = platform::file_status(files, file, st)) {
    if (platform::names_nothing(ec)) return true;
    log::warning("The record of earlier starts " + file.string() + " cannot be looked at (" + ec.message() +
                 "); copies cut by earlier starts go by their age alone");
    return false;
  }
  // The limit is (500 + 1) * (12 + 2) = 7014 bytes, with room for a two-character line end; it is
  // checked before the read, so an oversized file is not loaded.
  if (st.size > PLACEMENT_STARTS_FILE_MAX_BYTES) {
    log::warning("The record of earlier starts " + file.string() + " holds " + std::to_string(st.size) +
                 " bytes, more than the " + std::to_string(PLACEMENT_STARTS_FILE_MAX_BYTES) +
                 " it ever holds; it is left as it is and copies cut by earlier starts go by their age alone");
    return false;
  }
  std::string text;
  if (const std::error_code ec = platform::read_whole_file(files, file, text)) {
    log::warning("The record of earlier starts " + file.string() + " cannot be read (" + ec.message() +
                 "); copies cut by earlier starts go by their age alone");
    return false;
  }
  size_t at = 0, skipped = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a line end still counts; `at` then passes the size and the loop ends.
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (is_start_id(line)) ids.emplace_back(line);
    else if (!line.empty()) ++skipped;
    at = end + 1;
  }
  if (skipped) log::warning("The record of earlier starts " + file.string() + " has " + std::to_string(skipped) + " line(s) that are no start's id; passed over");
  return true;
}

}  // namespace

std::string begin_placement_start(platform::FileSystem& files, const fs::path& program_folder) {
  const fs::path file = program_folder / PLACEMENT_STARTS_FILE;
  auto next = std::make_shared<Starts>();
  next->current = new_start_id();
  std::vector<std::string> ids;
  if (read_ids(files, file, ids)) {
    // With 500 ids read the oldest goes; the 499 left and this start's make 500 lines of 13 bytes,
    // 6500 in all, which read_ids accepts next time.
    if (ids.size() >= PLACEMENT_STARTS_KEPT) ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(PLACEMENT_STARTS_KEPT - 1));
    // The set sorts its ids, so the file's text is built from the vector, which keeps them oldest
    // first.
    next->earlier.insert(ids.begin(), ids.end());
    std::string text;
    for (const auto& id : ids) text += id + "\n";
    text += next->current + "\n";
    if (const platform::WriteError err = platform::write_file_atomic(files, file, text))
      log::warning("This start is not recorded among the starts of the program folder: " + err.describe() +
                   "; should its copies into printer folders be cut, they go by their age alone");
  }
  next->earlier.erase(next->current);
  {
    util::MutexLock lk(g_mu);
    // Threads still holding the old snapshot keep it alive. The lock ends with this block because
    // this_start_id takes it again.
    g_starts = std::move(next);
  }
  return this_start_id();
}

std::string this_start_id() { return starts()->current; }

bool is_earlier_start(std::string_view id) {
  // Both tests use one snapshot, so a swap in between cannot mix two starts.
  const auto s = starts();
  return id != s->current && s->earlier.find(id) != s->earlier.end();
}

bool is_start_id(std::string_view text) {
  return text.size() == START_ID_HEX_DIGITS &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace tollmark::net
