/*
 * Names, finds and removes the files of a working set and hands out the lock that keeps its steps
 * apart. Only that lock lives in memory: which files belong to a set is decided by their prefix,
 * the temp id and an underscore, each time the folder is listed. The routes check an id with
 * prepare_valid_temp_id before it goes into a path, and hold a WorkingSetGuard while they work on
 * an existing set.
 */
#include "prep/working_set.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "core/app.hpp"
#include "platform/file_names.hpp"
#include "util/ids.hpp"
#include "platform/file_reads.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;

fs::path prepare_temp_dir(const core::App& app) { return app.paths.base_dir / PREPARE_TEMP_DIR; }

// The allowed characters include no slash, dot or underscore, so an id cannot lead out of the
// folder, and the underscore after it marks its end: the prefix of abcdef01 does not match a file
// of abcdef012345.
bool prepare_valid_temp_id(std::string_view id) {
  if (id.size() < 8 || id.size() > 36) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'; });
}

std::string temp_id_of(const Json& body) {
  auto it = body.find("temp_id");
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string new_temp_id() { return util::uuid4_hex().substr(0, 12); }

std::string lower_extension(std::string_view filename) {
  auto slash = filename.find_last_of("/\\");
  if (slash != std::string_view::npos) filename.remove_prefix(slash + 1);
  auto dot = filename.rfind('.');
  // Leading dots start no extension: ".png" and "..png" give an empty string, as does a name of
  // dots alone, while "a.PNG" gives ".png".
  if (dot == std::string_view::npos || filename.find_first_not_of('.') > dot) return "";
  std::string ext(filename.substr(dot));
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

std::string file_type_for(std::string_view filename) { return lower_extension(filename) == ".pdf" ? "pdf" : "image"; }

std::string safe_name(std::string_view name) {
  std::string out;
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  const int32_t len = static_cast<int32_t>(name.size());
  int32_t i = 0;
  while (i < len) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    // U8_NEXT has moved i past one code point and made c negative for ill-formed bytes, so a
    // refused character becomes one underscore however many bytes it has. Kept characters are
    // copied as their original bytes.
    if (c >= 0 && (c == '_' || c == '.' || c == '-' || u_isalnum(c) || u_hasBinaryProperty(c, UCHAR_ALPHABETIC)))
      out.append(name.substr(start, i - start));
    else
      out += '_';
  }
  return out;
}

namespace {

// The names in the working folder, none when it is not there; the listing's error otherwise.
std::error_code working_names(const core::App& app, std::vector<platform::FolderEntry>& entries) {
  const std::error_code ec = app.files().list_folder(prepare_temp_dir(app), entries);
  return ec == std::errc::no_such_file_or_directory ? std::error_code() : ec;
}

}  // namespace

std::optional<fs::path> find_source(const core::App& app, std::string_view temp_id) {
  const std::string prefix = std::string(temp_id) + "_";
  std::vector<platform::FolderEntry> entries;
  // A listing error is thrown and not taken for an empty folder, or the caller would report an
  // upload as missing while it is still there.
  if (const std::error_code ec = working_names(app, entries)) throw fs::filesystem_error("cannot list", prepare_temp_dir(app), ec);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& e : entries) {
    const std::string& name = e.name;
    if (!name.starts_with(prefix)) continue;
    if (name.ends_with(PLACED_SUFFIX) || name.ends_with(FINAL_SUFFIX) || name.ends_with(NOBG_SUFFIX)) continue;
    if (name.ends_with(".tmp")) continue;
    return prepare_temp_dir(app) / name;
  }
  return std::nullopt;
}

fs::path stage_path(const core::App& app, std::string_view temp_id, const char* suffix) {
  return prepare_temp_dir(app) / (std::string(temp_id) + suffix);
}

void remove_stage(const core::App& app, std::string_view temp_id, const char* suffix) {
  platform::throw_if_failed(platform::remove_file(app.files(), stage_path(app, temp_id, suffix)));
}

platform::WriteError remove_working_set(const core::App& app, std::string_view temp_id) {
  const std::string prefix = std::string(temp_id) + "_";
  std::vector<fs::path> doomed;
  std::vector<platform::FolderEntry> entries;
  // A folder that cannot be listed keeps whatever it holds: that is no removal.
  if (const std::error_code ec = working_names(app, entries)) return platform::write_error(ec, prepare_temp_dir(app));
  for (const auto& e : entries)
    if (e.name.starts_with(prefix)) doomed.push_back(prepare_temp_dir(app) / e.name);
  platform::WriteError first;
  for (auto& p : doomed) {
    platform::WriteError err = platform::remove_file(app.files(), p);
    if (err && !first) first = std::move(err);
  }
  // The clean-up is answered as done: its removals survive a power cut, once for all of them.
  if (!doomed.empty() && !first)
    if (const std::error_code ec = app.files().sync_folder(prepare_temp_dir(app))) first = platform::write_error(ec, prepare_temp_dir(app));
  return first;
}

std::shared_ptr<std::mutex> WorkingSetLocks::lock_for(const std::string& temp_id) {
  // Covers only the map. The set's own mutex is locked by the caller after this returns, so
  // waiting for one set does not hold up the others.
  std::lock_guard lk(mu_);
  // Drops the ids whose mutex is no longer held by anyone, so that the map does not grow with each
  // id ever used.
  for (auto it = locks_.begin(); it != locks_.end();) it = it->second.expired() ? locks_.erase(it) : std::next(it);
  auto& slot = locks_[temp_id];
  auto p = slot.lock();
  if (!p) {
    p = std::make_shared<std::mutex>();
    slot = p;
  }
  return p;
}

// mu_ is declared before lock_, so the pointer is set before the mutex is locked and outlives the
// unlocking; swapping the members would break both. The mutex is not recursive: code running under
// a guard must not build another for the same id.
WorkingSetGuard::WorkingSetGuard(core::App& app, const std::string& temp_id)
    : mu_(app.service<WorkingSetLocks>()->lock_for(temp_id)), lock_(*mu_) {}

}  // namespace tollmark::prep
