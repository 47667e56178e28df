#include "setup/telemetry/problem_report.hpp"

#include <zip.h>

#include <algorithm>
#include <memory>

#include "core/app.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "setup/telemetry/maker_post.hpp"
#include "setup/maker_server.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"

namespace tollmark::setup {
namespace {

namespace fs = std::filesystem;

constexpr const char* REPORT_LOGS[] = {"tollmark.log", "tollmark.log.1", "startup.log", "faulthandler.log"};
constexpr const char* MASK = "***";
constexpr double REPORT_UPLOAD_TIMEOUT_S = 60;

bool secret_key_name(const std::string& key) {
  std::string k = util::to_lower(key);
  return k == "secret_key" || k == "remote_access_token" || k.find("password") != std::string::npos ||
         k.find("secret") != std::string::npos || k.find("token") != std::string::npos;
}

bool value_char(char c) {
  return !(c == '&' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '#' || c == '<' ||
           c == '>' || c == ';' || c == ',');
}

// The last `max_bytes` of a log from its first whole line; empty when it cannot be read (the report
// goes without it).
std::string tail_of(platform::FileSystem& files, const fs::path& p, size_t max_bytes) {
  platform::FileStatus st;
  std::unique_ptr<platform::ReadableFile> in;
  if (files.status(p, st) || files.open_for_reading(p, in)) return {};
  const uint64_t size = st.size;
  const uint64_t from = size > max_bytes ? size - max_bytes : 0;
  std::string text(static_cast<size_t>(size - from), '\0');
  size_t got = 0;
  if (in->read(text.data(), text.size(), from, got)) return {};
  text.resize(got);
  if (from > 0) {
    auto nl = text.find('\n');
    text = nl == std::string::npos ? std::string() : text.substr(nl + 1);
  }
  return text;
}

std::vector<std::string> secrets_of(const Json& cfg) {
  std::vector<std::string> out;
  for (const char* k : {"secret_key", "remote_access_token"}) {
    std::string v = util::get_text(cfg, k);
    if (v.size() >= 4) out.push_back(v);
  }
  return out;
}

fs::path reports_dir(core::App& app) { return app.paths.base_dir / REPORTS_DIR; }

// The archive is built in memory, then written through the checked writer (a full disk is told,
// never a cut archive kept). Throws std::runtime_error, or platform::WriteFailed for the write.
void write_zip(platform::FileSystem& files, const fs::path& target, const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t ze;
  zip_error_init(&ze);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &ze);
  if (!buffer) throw std::runtime_error("cannot create the report archive");
  zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &ze);
  if (!za) {
    zip_source_free(buffer);
    throw std::runtime_error("cannot create the report archive");
  }
  zip_source_keep(buffer);  // read back after the close
  for (const auto& [name, data] : entries) {
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    if (!src || zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
      if (src) zip_source_free(src);
      zip_discard(za);
      zip_source_free(buffer);
      throw std::runtime_error("cannot add " + name + " to the report archive");
    }
  }
  if (zip_close(za) != 0) {
    std::string why = zip_strerror(za);
    zip_discard(za);
    zip_source_free(buffer);
    throw std::runtime_error("cannot build the report archive: " + why);
  }
  std::string bytes;
  zip_stat_t st;
  zip_stat_init(&st);
  bool read = zip_source_stat(buffer, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && zip_source_open(buffer) == 0;
  if (read) {
    bytes.resize(static_cast<size_t>(st.size));
    read = zip_source_read(buffer, bytes.data(), st.size) == static_cast<zip_int64_t>(st.size);
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  if (!read) throw std::runtime_error("cannot read the report archive back");
  platform::AtomicWriteOptions options;
  options.mode = 0600;
  platform::throw_if_failed(platform::write_file_atomic(files, target, bytes, options));
}

// 0: sent; 1: refused for good (drop); 2: not now (keep).
int send_report(core::App& app, const fs::path& zip_path, const std::string& report_id) {
  std::string base = server_base(app);
  if (base.empty()) return 2;
  auto bytes = platform::read_file(app.files(), zip_path);
  if (!bytes) return 2;
  auto reply = post_to_maker(app, base, "/report", std::move(*bytes), "application/zip", REPORT_UPLOAD_TIMEOUT_S,
                             {{"X-Quarvel-Version", core::VERSION}, {"X-Quarvel-Report-Id", report_id}});
  if (reply.success()) return 0;
  if (reply.connected && refused_for_good(reply.status)) {
    log::warning("Problem report " + report_id + " refused by the server (HTTP " + std::to_string(reply.status) + ")");
    return 1;
  }
  log::info("Problem report " + report_id + " kept for a later try: " +
            (reply.connected ? "HTTP " + std::to_string(reply.status) : reply.error));
  return 2;
}

// Removes a saved report for good (a removal a cut undid would send it again, or keep one more
// than the cap); false (logged) when the disk refuses, so the report stays for a later try.
bool remove_report(core::App& app, const fs::path& zip_path) {
  if (const platform::WriteError err = platform::remove_durably(app.files(), zip_path)) {
    log::warning("Problem report " + zip_path.stem().string() + " could not be removed: " + err.describe());
    return false;
  }
  return true;
}

std::vector<fs::path> saved_reports(core::App& app) {
  std::vector<fs::path> files;
  std::vector<platform::FolderEntry> entries;
  app.files().list_folder(reports_dir(app), entries);  // no folder (or none to list): no saved report
  for (const auto& e : entries) {
    const fs::path p = reports_dir(app) / e.name;
    if (p.extension() == ".zip" && platform::is_file(app.files(), p)) files.push_back(p);
  }
  std::sort(files.begin(), files.end());  // names start with their time stamp: oldest first
  return files;
}

// Keeps the newest REPORTS_KEPT_MAX saved reports, so that reports made while the server cannot be
// reached never fill the disk; `just_made` is one of them whatever its name's place among reports
// of the same second.
void cap_saved_reports(core::App& app, const fs::path& just_made) {
  auto files = saved_reports(app);
  if (std::erase(files, just_made)) files.push_back(just_made);
  for (size_t i = 0; i + REPORTS_KEPT_MAX < files.size(); ++i) {
    if (!remove_report(app, files[i])) continue;
    log::info("Problem report " + files[i].stem().string() + " removed unsent: too many reports wait");
  }
}

}  // namespace

Json redact_settings(const Json& cfg) {
  if (cfg.is_object()) {
    Json out = Json::object();
    for (const auto& [k, v] : cfg.items())
      if (!secret_key_name(k)) out[k] = redact_settings(v);
    return out;
  }
  if (cfg.is_array()) {
    Json out = Json::array();
    for (const auto& v : cfg) out.push_back(redact_settings(v));
    return out;
  }
  return cfg;
}

std::string mask_secrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  for (const auto& s : secrets) {
    if (s.empty()) continue;
    for (size_t at = out.find(s); at != std::string::npos; at = out.find(s, at + 3)) out.replace(at, s.size(), MASK);
  }
  std::string result;
  result.reserve(out.size());
  for (size_t i = 0; i < out.size();) {
    bool starts = out.compare(i, 3, "ra=") == 0 &&
                  (i == 0 || !(std::isalnum(static_cast<unsigned char>(out[i - 1])) || out[i - 1] == '_'));
    if (!starts) {
      result += out[i++];
      continue;
    }
    result += "ra=";
    i += 3;
    size_t j = i;
    while (j < out.size() && value_char(out[j])) ++j;
    if (j > i) result += MASK;
    i = j;
  }
  return result;
}

ReportResult make_problem_report(core::App& app, const Json& request) {
  Json cfg = app.settings.snapshot();
  auto secrets = secrets_of(cfg);
  ReportResult r;
  r.report_id = util::file_stamp() + "-" + util::random_hex(4);
  const std::string description = util::first_chars(util::get_text(request, "description"), REPORT_DESCRIPTION_MAX_CHARS);
  const std::string email = util::first_chars(util::get_text(request, "email"), REPORT_EMAIL_MAX_CHARS);
  bool include_logs = !request.contains("include_logs") || util::truthy(request["include_logs"]);
  Json info{{"report_id", r.report_id},
            {"created", util::now_utc_iso()},
            {"version", core::VERSION},
            {"dev", is_dev_build(app)},
            {"install_id", util::get_text(cfg, "install_id")},
            {"machine", util::get_text(cfg, "machine")},
            {"description", mask_secrets(description, secrets)},
            {"email", email}};
  std::vector<std::pair<std::string, std::string>> entries;
  entries.emplace_back("report.json", info.dump(2));
  entries.emplace_back("settings.json", mask_secrets(redact_settings(cfg).dump(2), secrets));
  if (include_logs)
    for (const char* name : REPORT_LOGS) {
      std::string text = tail_of(app.files(), app.paths.base_dir / name, REPORT_LOG_TAIL_BYTES);
      if (!text.empty()) entries.emplace_back(std::string("logs/") + name, mask_secrets(text, secrets));
    }
  platform::throw_if_failed(platform::make_folders(app.files(), reports_dir(app)));
  fs::path zip_path = reports_dir(app) / (r.report_id + ".zip");
  write_zip(app.files(), zip_path, entries);
  int outcome = send_report(app, zip_path, r.report_id);
  if (outcome == 2) {
    r.saved = true;
    cap_saved_reports(app, zip_path);
  } else {
    // A sent report whose file stays is sent again by a later retry: said in the log.
    remove_report(app, zip_path);
    r.sent = outcome == 0;
  }
  log::info("Problem report " + r.report_id + (r.sent ? " sent" : r.saved ? " kept in reports/" : " dropped"));
  return r;
}

int retry_saved_reports(core::App& app) {
  if (server_base(app).empty()) return 0;
  int sent = 0;
  for (const auto& f : saved_reports(app)) {
    int outcome = send_report(app, f, f.stem().string());
    if (outcome == 2) break;
    // A report whose file stays would be sent again at every retry: the retries stop until the
    // disk takes the removal.
    if (!remove_report(app, f)) break;
    if (outcome == 0) ++sent;
  }
  return sent;
}

}  // namespace tollmark::setup
