#include "setup/update_staging.hpp"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "core/app.hpp"
#include "core/services.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/digest.hpp"

namespace tollmark::setup {

std::optional<ParsedVersion> parse_version(const std::string& text) {
  std::string s = util::trim(text);
  size_t i = 0;
  while (i < s.size() && (s[i] == 'v' || s[i] == 'V')) ++i;
  s = s.substr(i);
  std::string tag = "zzz";
  auto dash = s.find('-');
  if (dash != std::string::npos) {
    tag = s.substr(dash + 1);
    s = s.substr(0, dash);
  }
  ParsedVersion v;
  v.second = tag;
  for (auto& part : util::split(s, '.')) {
    auto n = util::parse_int(part);
    if (!n || part.empty() || part[0] == '-') return std::nullopt;
    v.first.push_back(static_cast<long>(*n));
  }
  return v;
}

namespace {

// The first "digits.digits[.digits...]" run of a file name, e.g. "Tollmark-2.1.0-setup.exe" -> "2.1.0".
std::string version_in_name(const std::string& name) {
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t i = 0; i < name.size(); ++i) {
    if (!is_digit(name[i]) || (i > 0 && (is_digit(name[i - 1]) || name[i - 1] == '.'))) continue;
    size_t j = i;
    int dots = 0;
    while (j < name.size() && (is_digit(name[j]) || (name[j] == '.' && j + 1 < name.size() && is_digit(name[j + 1])))) {
      if (name[j] == '.') ++dots;
      ++j;
    }
    if (dots >= 1) return name.substr(i, j - i);
  }
  return {};
}

void prune_staging_folder(core::App& app);

}  // namespace

void prune_update_staging(core::App& app) {
  try {
    prune_staging_folder(app);
  } catch (const std::exception& e) {
    log::warning(std::string("Update staging clean-up failed: ") + e.what());
  }
}

namespace {

void prune_staging_folder(core::App& app) {
  namespace fs = std::filesystem;
  fs::path dir = app.paths.base_dir / UPDATE_STAGING_DIR;
  if (!platform::is_folder(app.files(), dir)) return;
  auto running = parse_version(core::VERSION);
  std::vector<std::string> removed, failed;
  std::vector<platform::FolderEntry> entries;
  app.files().list_folder(dir, entries);  // a folder that cannot be listed is pruned at the next start
  for (const auto& e : entries) {
    const fs::path p = dir / e.name;
    const std::string& name = e.name;
    if (name == RESTART_MARKER_NAME || !platform::is_file(app.files(), p)) continue;
    bool drop = false;
    if (name.ends_with(".part") || name.ends_with(".tmp")) {
      drop = true;
    } else {
      std::optional<ParsedVersion> v;
      if (auto text = version_in_name(name); !text.empty()) v = parse_version(text);
      drop = !v || !running || !(*v > *running);
    }
    if (!drop) continue;
    // Not synced: a file back after a power cut is dropped again at the next start.
    if (const platform::WriteError err = platform::remove_file(app.files(), p)) {
      failed.push_back(name + " (" + err.code.message() + ")");
    } else {
      removed.push_back(name);
    }
  }
  if (!removed.empty()) log::info("Update staging: removed " + util::join(removed, ", "));
  if (!failed.empty()) log::warning("Update staging: could not remove " + util::join(failed, ", ") + " (will retry next start)");
}

}  // namespace

bool consume_restart_marker(core::App& app, double max_age_s) {
  namespace fs = std::filesystem;
  fs::path marker = app.paths.base_dir / UPDATE_STAGING_DIR / RESTART_MARKER_NAME;
  platform::FileStatus st;
  if (const std::error_code ec = app.files().status(marker, st)) {
    // No marker (nothing at the name, or no folder holding it) is no restart.
    if (!platform::names_nothing(ec)) log::warning("Restart marker check failed: " + ec.message());
    return false;
  }
  // The marker holds the moment the update began, by the program's own clock (which the file's
  // time, kept by the disk's, need not follow); a marker of no stamp is judged by its file's time.
  std::string stamp;
  if (const std::error_code ec = platform::read_whole_file(app.files(), marker, stamp)) {
    log::warning("Restart marker check failed: " + ec.message());
    return false;
  }
  const std::optional<double> began = util::parse_double(util::trim(stamp));
  const double age = util::now_epoch() - (began ? *began : platform::epoch_seconds(st.write_time));
  if (const platform::WriteError err = platform::remove_durably(app.files(), marker)) {
    // A marker that stays would count as a fresh restart again at the next start.
    log::warning("Restart marker check failed: " + err.describe());
    return false;
  }
  return age >= -RESTART_MARKER_CLOCK_SLACK_S && age < max_age_s;
}

}  // namespace tollmark::setup
