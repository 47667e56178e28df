#include "net/art_paths.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/app.hpp"
#include "net/folder_trust.hpp"
#include "net/net_paths.hpp"
#include "platform/containment.hpp"
#include "platform/paths.hpp"
#include "util/text.hpp"

namespace tollmark::net {
namespace fs = std::filesystem;

namespace {

// The allowed roots, normalised: ProcessedPDFs first (unless left out), then the pins in their order.
std::vector<std::string> allowed_roots(core::App& app, bool allow_processed = true) {
  std::vector<std::string> roots;
  if (allow_processed) roots.push_back(normalize_art_path((app.paths.base_dir / "ProcessedPDFs").string()));
  const Json pins = app.settings.get("art_folders", Json::array());
  if (pins.is_array())
    for (const auto& p : pins)
      if (p.is_string() && !p.get<std::string>().empty()) roots.push_back(normalize_art_path(p.get<std::string>()));
  return roots;
}

// The real path of a local path (links followed; a tail that is not there kept as given), nullopt
// when it leads nowhere; a look of the disk that fails is told to the caller.
std::optional<fs::path> real_path(core::App& app, const fs::path& p) {
  fs::path real;
  if (const auto ec = app.files().real_path(p, real)) {
    if (platform::leads_nowhere(ec)) return std::nullopt;
    throw core::HttpError(500, "err_path_unresolved", "path_unresolved");
  }
  return real;
}

bool env_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

bool is_tutorial_example_path(std::string_view value) { return value.rfind(TUTORIAL_EXAMPLE_PREFIX, 0) == 0; }

std::string normalize_art_path(std::string_view text) { return net::normalize_folder_path(text); }

bool is_path_in_art_folders(core::App& app, std::string_view file_path) {
  if (is_tutorial_example_path(file_path)) return false;
  const std::string fp = normalize_art_path(file_path);
  if (fp.empty()) return false;
  for (const auto& root : allowed_roots(app))
    if (path_inside_folder(fp, root)) return true;
  return false;
}

std::optional<fs::path> guarded_art_path(core::App& app, std::string_view file_path, bool allow_processed) {
  if (is_tutorial_example_path(file_path)) return std::nullopt;
  const std::string fp = normalize_art_path(file_path);
  if (fp.empty()) return std::nullopt;
  // The text first: a path no root holds is refused before anything of it is looked at (on
  // Windows a look at a share is a connection to the host it names).
  std::vector<std::string> roots;
  for (auto& root : allowed_roots(app, allow_processed))
    if (path_inside_folder(fp, root)) roots.push_back(std::move(root));
  if (roots.empty()) return std::nullopt;
  const auto real_file = real_path(app, platform::local_path(fp));
  if (!real_file) return std::nullopt;
  for (const auto& root : roots) {
    const auto real_root = real_path(app, platform::local_path(root));
    if (real_root && platform::lies_within(real_file->string(), real_root->string())) return real_file;
  }
  return std::nullopt;
}


std::string normalize_file_folder(std::string_view folder) {
  if (folder.empty()) return "";
  return util::to_lower(normalize_art_path(folder));
}

std::string expand_env_vars(std::string_view text) {
  std::string out;
  size_t i = 0;
  auto lookup = [](const std::string& name) -> const char* { return name.empty() ? nullptr : std::getenv(name.c_str()); };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '%') {
      const size_t end = text.find('%', i + 1);
      if (end != std::string_view::npos) {
        const std::string name(text.substr(i + 1, end - i - 1));
        const char* v = lookup(name);
        out += v ? std::string(v) : std::string(text.substr(i, end - i + 1));
        i = end + 1;
        continue;
      }
    } else if (c == '$' && i + 1 < text.size()) {
      if (text[i + 1] == '{') {
        const size_t end = text.find('}', i + 2);
        if (end != std::string_view::npos) {
          if (const char* v = lookup(std::string(text.substr(i + 2, end - i - 2)))) {
            out += v;
            i = end + 1;
            continue;
          }
        }
      } else {
        size_t end = i + 1;
        while (end < text.size() && env_name_char(text[end])) ++end;
        if (const char* v = lookup(std::string(text.substr(i + 1, end - i - 1)))) {
          out += v;
          i = end;
          continue;
        }
      }
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace tollmark::net
