/*
 * Finds out which installed web app of a browser profile belongs to a given origin, and keeps a
 * small JSON record of the answer. The start URLs are scanned straight out of the raw bytes of the
 * browser's LevelDB logs, block by block, without a database library. Since a log can still hold
 * entries of apps removed since, the lookups count a scanned id only if the profile also has a
 * resource folder of that name.
 */
#include "setup/app_window/app_record.hpp"

#include <algorithm>
#include <stdexcept>

#include "platform/atomic_file.hpp"
#include "platform/desktop.hpp"
#include "setup/app_window/app_origin.hpp"
#include "platform/file_reads.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"

namespace tollmark::setup {
namespace {

constexpr std::string_view ENTRY_PREFIX = "web_apps-dt-";
// The length of ENTRY_PREFIX, 12, plus the 32 letters of the app id; a change of the prefix must
// change the 12 too.
constexpr size_t ENTRY_KEY_BYTES = 12 + 32;

// On need_more the scan keeps the entry's bytes and reads another block; on skip it gives the
// entry up and searches on after its key.
enum class Entry { found, skip, need_more };

// Reads the entry whose key ends at `pos`: varint, 0x0A, varint, 0x0A, varint n, n bytes of URL.
// `complete` says no more bytes will follow `data`.
Entry parse_entry(std::string_view data, size_t pos, bool complete, std::string& url) {
  try {
    for (int field = 0; field < 2; ++field) {
      // `pos` changes only when the varint was read whole, so in the handler below it still marks
      // the start of the one that failed.
      pos = read_varint(data, pos).second;
      if (pos >= data.size()) return complete ? Entry::skip : Entry::need_more;
      if (data[pos] != 0x0A) return Entry::skip;
      ++pos;
    }
    auto [n, at] = read_varint(data, pos);
    if (at >= data.size()) return complete ? Entry::skip : Entry::need_more;
    // `at` lies inside the data here, so the subtraction cannot wrap, whereas `at + n` could with
    // a damaged, huge n.
    if (n > data.size() - at && !complete) return Entry::need_more;
    // With `complete` set, a length beyond the data is cut to what is there instead of being
    // refused.
    url.assign(data.substr(at, static_cast<size_t>(std::min<uint64_t>(n, data.size() - at))));
    return util::is_strict_utf8(url) ? Entry::found : Entry::skip;
  } catch (const std::out_of_range&) {
    // A varint cut off by the end of what was read so far may still be whole in the file.
    return complete || data.size() - pos >= 10 ? Entry::skip : Entry::need_more;
  }
}

bool key_letters(std::string_view data, size_t p) { return is_app_id(data.substr(p + ENTRY_PREFIX.size(), 32)); }

}  // namespace

// `data` holds the bytes not yet settled, `scan` is the place in it where the search goes on, and
// `offset` is the place in the file. Pairs are appended in file order and an id may occur more
// than once. After a read error the pairs found so far stay in `out`.
std::error_code scan_web_app_log(platform::ReadableFile& in, size_t block_bytes,
                                 std::vector<std::pair<std::string, std::string>>& out) {
  std::string data;
  bool eof = false;
  // At least one byte, because with an empty block `got < block.size()` could never be true and
  // the end of the file would not be noticed.
  std::vector<char> block(std::max<size_t>(block_bytes, 1));
  size_t scan = 0;
  uint64_t offset = 0;
  while (true) {
    if (!eof) {
      size_t got = 0;
      if (std::error_code ec = in.read(block.data(), block.size(), offset, got)) return ec;
      offset += got;
      data.append(block.data(), got);
      if (got < block.size()) eof = true;
    }
    std::string_view view(data);
    size_t keep = std::string::npos;  // where the unfinished entry begins
    while (true) {
      size_t p = view.find(ENTRY_PREFIX, scan);
      if (p == std::string_view::npos) break;
      // The id is cut off by the end of the data. It is kept for the next block, but at the end of
      // the file it can no longer become an entry.
      if (p + ENTRY_KEY_BYTES > view.size()) {
        if (!eof) keep = p;
        break;
      }
      if (!key_letters(view, p)) {
        // Moves on by one byte only, so that a prefix starting inside the rejected text is still
        // found.
        scan = p + 1;
        continue;
      }
      std::string url;
      // Past this size an entry is judged as it stands. Without the limit, a damaged length could
      // make `data` grow until the end of the file.
      bool complete = eof || view.size() - p > START_URL_MAX_ENTRY_BYTES;
      Entry e = parse_entry(view, p + ENTRY_KEY_BYTES, complete, url);
      if (e == Entry::need_more) {
        keep = p;
        break;
      }
      if (e == Entry::found) out.emplace_back(std::string(view.substr(p + ENTRY_PREFIX.size(), 32)), std::move(url));
      scan = p + ENTRY_KEY_BYTES;
    }
    if (eof && keep == std::string::npos) return {};
    // Keep the unfinished entry, or a tail long enough to hold a key cut by the block's end.
    size_t drop = keep != std::string::npos
                      ? keep
                      : std::max(scan, data.size() > ENTRY_PREFIX.size() ? data.size() - ENTRY_PREFIX.size() : 0);
    drop = std::min(drop, data.size());
    data.erase(0, drop);
    // Moves `scan` along with the shortened data. A kept entry now begins at 0 and is parsed again
    // from its key, with more bytes behind it.
    scan = scan > drop ? scan - drop : 0;
    if (eof && keep != std::string::npos) {
      // No more bytes will come: decide the kept entry as it stands.
      continue;
    }
  }
}

std::optional<Json> read_app_record(platform::FileSystem& files, const fs::path& profile) {
  auto text = platform::read_file(files, profile / APP_RECORD_NAME);
  if (!text || !util::is_strict_utf8(*text)) return std::nullopt;
  auto j = util::lenient_parse(*text);
  if (!j || !j->is_object()) return std::nullopt;
  if (!util::truthy(util::get_or(*j, "origin"))) return std::nullopt;
  // The record counts only with a well-formed id, whereas `origin` is merely tested for being
  // non-empty and `installed_at` is not looked at.
  const Json id = util::get_or(*j, "app_id");
  if (!id.is_string() || !is_app_id(id.get<std::string>())) return std::nullopt;
  return j;
}

// Throws when the write fails, so a returned record is on disk. The id is not checked here, but
// read_app_record will refuse a record whose id fails is_app_id.
Json write_app_record(platform::FileSystem& files, const fs::path& profile, const std::string& origin, const std::string& app_id) {
  Json rec = Json::object();
  rec["origin"] = origin;
  rec["app_id"] = app_id;
  rec["installed_at"] = util::now_local();
  util::DumpOptions o;
  o.indent = 2;
  const platform::WriteError err = platform::write_file_atomic(files, profile / APP_RECORD_NAME, util::py_dumps(rec, o));
  platform::throw_if_failed(err);
  return rec;
}

std::set<std::string> installed_app_ids(platform::FileSystem& files, const fs::path& profile) {
  std::set<std::string> ids;
  const fs::path dir = profile / "Default" / "Web Applications" / "Manifest Resources";
  std::vector<platform::FolderEntry> entries;
  // A folder that cannot be listed counts as no installed apps, and both lookups below then find
  // nothing.
  if (files.list_folder(dir, entries)) return ids;
  for (const auto& e : entries)
    if (is_app_id(e.name) && platform::is_folder(files, dir / e.name)) ids.insert(e.name);
  return ids;
}

std::vector<std::pair<std::string, std::string>> web_app_start_urls(platform::FileSystem& files, const fs::path& profile) {
  std::vector<std::pair<std::string, std::string>> out;
  std::vector<fs::path> logs;
  const fs::path dir = profile / "Default" / "Sync Data" / "LevelDB";
  std::vector<platform::FolderEntry> entries;
  if (files.list_folder(dir, entries)) return out;
  for (const auto& e : entries) {
    fs::path p = dir / e.name;
    if (util::iequals(p.extension().string(), ".log")) logs.push_back(std::move(p));
  }
  // LevelDB numbers its logs with leading zeros, so sorting by name puts 000005.log before
  // 000012.log, the older before the newer.
  std::sort(logs.begin(), logs.end(), [](const fs::path& a, const fs::path& b) {
    return util::to_lower(a.string()) < util::to_lower(b.string());
  });
  for (const auto& f : logs) {
    std::unique_ptr<platform::ReadableFile> in;
    std::error_code read = files.open_for_reading(f, in);
    // A log that fails is reported and the next one is still read.
    if (!read) read = scan_web_app_log(*in, START_URL_SCAN_BLOCK_BYTES, out);
    if (read) log::warning("App window: cannot read the browser's log " + f.filename().string() + ": " + read.message());
  }
  return out;
}

std::optional<std::string> app_id_from_database(platform::FileSystem& files, const fs::path& profile, const std::string& origin) {
  auto installed = installed_app_ids(files, profile);
  const std::string key = origin_key(origin);
  std::set<std::string> hits;
  for (const auto& [id, url] : web_app_start_urls(files, profile))
    if (installed.count(id) && origin_key(app_origin(url)) == key) hits.insert(id);
  // Repeated entries of one app fall together in the set; two different apps on the same origin
  // leave the choice open and give no id.
  if (hits.size() != 1) return std::nullopt;
  return *hits.begin();
}

std::set<std::string> loopback_app_origins(platform::FileSystem& files, const fs::path& profile) {
  auto installed = installed_app_ids(files, profile);
  std::set<std::string> origins;
  for (const auto& [id, url] : web_app_start_urls(files, profile))
    if (installed.count(id) && is_loopback_url(url)) origins.insert(app_origin(url));
  return origins;
}

bool profile_in_use(const fs::path& profile) { return platform::browser_profile_in_use(profile); }

}  // namespace tollmark::setup
