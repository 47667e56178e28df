/*
 * Takes an uploaded PDF through a temporary file into the file library and records it once per
 * device and content. The name is checked first, then the file is moved and its content checked,
 * then the library takes it, and last the row is looked up or inserted under a lock. Scope-bound
 * helpers undo the temporary file and an unrecorded library copy when a later step throws. The
 * remaining queries tell which library folders the rows refer to and under which name a file first
 * arrived.
 */
#include "rip/submit/art_drop_store.hpp"

#include <algorithm>
#include <system_error>

#include "core/app.hpp"
#include "core/http.hpp"
#include "db/file_library.hpp"
#include "db/library_gc.hpp"
#include "db/schema.hpp"
#include "isi/rip_tokens.hpp"
#include "platform/file_names.hpp"
#include "platform/file_system.hpp"
#include "rip/presets/route_support.hpp"
#include "rip/submit/pdf_check.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/scope_guard.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "web/form_upload.hpp"

namespace fs = std::filesystem;

namespace tollmark::rip {

namespace fs = std::filesystem;

namespace {

// A fixed ASCII list, independent of the locale; bytes of multi-byte UTF-8 characters do not match
// it.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Byte length of the first `limit` code points of UTF-8 text.
size_t utf8_prefix_bytes(const std::string& s, size_t limit) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;  // continuation byte
    // Stops at the lead byte of the first character beyond the limit, so none is cut in half:
    // "aéb" with limit 2 gives 3 bytes.
    if (count == limit) return i;
    ++count;
  }
  return s.size();
}

void strip_trailing_dots_spaces(std::string& s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
}

// The last component of a client file name, in either path style, without a drive designator.
std::string client_base_name(std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  // Needed for drive-relative names: "C:a.pdf" has no slash to cut at and would keep its "C:".
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) name.erase(0, 2);
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Stem and extension; a dot with only dots before it starts no extension.
std::pair<std::string, std::string> split_extension(const std::string& base) {
  const auto dot = base.rfind('.');
  // "a.b.pdf" splits into "a.b" and ".pdf", while ".pdf" alone is all stem, has no extension and
  // is refused as not being a PDF.
  if (dot == std::string::npos || base.find_first_not_of('.') >= dot) return {base, ""};
  return {base.substr(0, dot), base.substr(dot)};
}

// A temporary file left here is swept at the next start.
void remove_or_log(platform::FileSystem& files, const fs::path& p) {
  // Only logs, because it is called from a scope guard, possibly while another exception is on its
  // way.
  if (const auto err = platform::remove_file(files, p)) log::warning("Art drop: could not remove " + err.describe());
}

}  // namespace

std::string win_safe_name(const std::string& name, size_t limit) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    const bool bad = u < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' ||
                     c == '?' || c == '*';
    out.push_back(bad ? '-' : c);
  }
  size_t b = 0, e = out.size();
  while (b < e && is_space(out[b])) ++b;
  while (e > b && is_space(out[e - 1])) --e;
  out = out.substr(b, e - b);
  // For a name made only of dots the search gives npos, which the minimum turns into the full
  // length, so everything is erased.
  out.erase(0, std::min(out.find_first_not_of('.'), out.size()));
  strip_trailing_dots_spaces(out);
  out.resize(utf8_prefix_bytes(out, limit));
  // The cut can expose a new trailing space or dot: "ab cd" cut to 3 is "ab ", which has to become
  // "ab".
  strip_trailing_dots_spaces(out);
  // Tested last because the cut can create such a name: "CONSOLE" cut to 3 becomes "CON" and then
  // "CON_". The result may thus be one character over the limit.
  if (isi::is_reserved_device_name(out)) out += "_";
  return out;
}

std::string win_safe_name(const Json& value, size_t limit) {
  if (value.is_null()) return "";
  if (value.is_string()) return win_safe_name(value.get<std::string>(), limit);
  return win_safe_name(value.dump(), limit);
}

core::Connection art_drop_db(core::App& app) {
  return db::get_db(app);
}

Json art_drop_store(core::App& app, const core::UploadedFile& upload, const std::string& device) {
  const auto [stem, ext] = split_extension(client_base_name(upload.filename));
  // Refused by name before anything is moved. The stored name gets a lower-case extension, so
  // "A.PDF" becomes "A.pdf".
  if (util::to_lower(ext) != ".pdf") throw ArtDropNotPdf(translate(app, "error_invalid_pdf"));
  std::string safe_stem = win_safe_name(stem, WIN_SAFE_NAME_LIMIT);
  if (safe_stem.empty()) safe_stem = ART_DROP_DEFAULT_STEM;
  const std::string file_name = safe_stem + ".pdf";

  const fs::path temp_dir = app.paths.base_dir / "_temp";
  platform::throw_if_failed(platform::make_folders(app.files(), temp_dir));
  const fs::path temp = temp_dir / (std::string(ART_DROP_TEMP_PREFIX) + util::uuid4_hex() + ".pdf");
  // Set up before the move, so that a move failing halfway is cleaned up as well. It refers to
  // temp, which is declared earlier and so outlives it.
  const util::ScopeGuard cleanup([&app, &temp] { remove_or_log(app.files(), temp); });
  // The upload already lies in _temp; a rename keeps large drops from being copied twice.
  web::take_upload(app.files(), upload, temp);

  if (!validate_pdf_file(app.files(), temp).ok) throw ArtDropNotPdf(translate(app, "error_invalid_pdf"));

  // A file the library did not take is told as the failed write it is (a full disk as such); a
  // new copy whose drop is not recorded is taken back.
  db::HeldLibraryObject held(app);
  const std::string library_path = held.hold(db::library_put_ex(app, temp.string(), file_name));
  const auto object_dir = db::library_object_dir(app, library_path);
  if (!object_dir) throw ArtDropStorageError("the library did not take the file");
  // The object folder's own name serves as the content digest, which together with the device
  // identifies a drop.
  const std::string digest = fs::path(*object_dir).filename().string();

  // Held from the look-up to the read-back. Without it two requests with the same content could
  // both find no row and both insert one. The library takes the file before this point, so a large
  // file does not hold up other drops.
  std::lock_guard lk(app.service<ArtDropLock>()->mu);
  core::Connection conn = art_drop_db(app);
  const char* lookup = "SELECT * FROM art_drops WHERE device = ? AND sha256 = ?";
  if (auto row = conn.query_one(lookup, {device, digest})) {
    // The existing row depends on this library object, so it is kept here too. That row keeps its
    // first name and time even when the content now arrives under another name.
    held.keep();
    return *row;
  }
  platform::FileStatus st;
  std::error_code ec = app.files().status(library_path, st);
  // A folder or other special entry has a status but no file size worth recording, so it is
  // treated as an error.
  if (!ec && st.kind != platform::FileKind::file) ec = std::make_error_code(std::errc::not_supported);
  if (ec) throw fs::filesystem_error("cannot get file size", library_path, ec);
  const auto size = static_cast<int64_t>(st.size);
  conn.execute(
      "INSERT INTO art_drops (id, device, name, library_path, sha256, size_bytes, dropped_at) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      {util::new_hex12(), device, file_name, library_path, digest, size, util::now_epoch()});
  // Read back so that a new drop is returned with the same columns and value types as a repeated
  // one.
  auto row = conn.query_one(lookup, {device, digest});
  if (!row) throw ArtDropStorageError("the drop row could not be read back");
  held.keep();
  return *row;
}

std::vector<std::string> art_drop_library_refs(core::App& app) {
  std::vector<std::string> refs;
  core::Connection conn = art_drop_db(app);
  for (const Json& row : conn.query("SELECT library_path FROM art_drops")) {
    const auto dir = db::library_object_dir(app, util::get_text(row, "library_path", ""));
    // Two devices holding the same content give the same folder twice. A path that belongs to no
    // library object adds nothing.
    if (dir) refs.push_back(*dir);
  }
  return refs;
}

std::string art_drop_name_for(core::App& app, const std::string& library_path) {
  if (library_path.empty() || !db::library_object_dir(app, library_path)) return "";
  try {
    core::Connection conn = art_drop_db(app);
    auto name = conn.scalar("SELECT name FROM art_drops WHERE library_path = ? ORDER BY dropped_at LIMIT 1",
                            {library_path});
    return name && name->is_string() ? name->get<std::string>() : "";
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace tollmark::rip
