/*
 * Decides whether a file path lies in a permitted art folder, whether a folder may be pinned as
 * one, and expands environment variables in path text. Paths are normalised first and compared as
 * text with path_inside_folder. guarded_art_path and, for local folders, art_folder_refusal then
 * compare again with links followed, because text alone cannot show where a link leads. The pins
 * are read from the settings on each check.
 */
#include "rip/submit/art_paths.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/app.hpp"
#include "net/net_paths.hpp"
#include "platform/paths.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace tollmark::jobs {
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

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The real path of a local path, links followed; the part that does not exist is kept lexically.
std::optional<fs::path> real_path(const fs::path& p) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(p, ec);
  if (ec) return std::nullopt;
  return real;
}

bool has_control_char(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    // Without the cast, bytes from 0x80 up, as in UTF-8 names, would be negative where char is
    // signed and pass for control characters.
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

// The refusal the folder's text alone decides: relative paths and roots.
std::string text_refusal(std::string_view text) {
  if (!text.empty() && text[0] == '\\' && (text.size() < 2 || !is_separator(text[1])))
    return "err_art_folder_relative";  // "\Art" names a folder of whatever drive is current
  const std::string folder = normalize_art_path(text);
  if (folder.rfind("\\\\", 0) == 0) {
    size_t names = 0;
    for (auto part : util::split(std::string_view(folder).substr(2), '\\'))
      if (!part.empty()) ++names;
    return names < 2 ? "err_art_folder_root" : "";  // a host alone is no folder; its shares are
  }
  if (folder.size() >= 2 && folder[1] == ':' && std::isalpha(static_cast<unsigned char>(folder[0]))) {
    if (folder.size() == 2 || folder[2] != '\\') return "err_art_folder_relative";  // "D:Art"
    return folder.size() == 3 ? "err_art_folder_root" : "";
  }
  if (folder.empty() || folder[0] != '/') return "err_art_folder_relative";
  return folder == "/" ? "err_art_folder_root" : "";
}

bool env_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

bool is_tutorial_example_path(std::string_view value) { return value.rfind(TUTORIAL_EXAMPLE_PREFIX, 0) == 0; }

std::string normalize_art_path(std::string_view text) { return net::normalize_folder_path(text); }

bool path_inside_folder(const std::string& path, const std::string& folder) {
  // An empty folder contains nothing, and returning here keeps back() off an empty string.
  if (folder.empty()) return false;
  if (is_separator(folder.back())) return path.rfind(folder, 0) == 0;
  if (path == folder) return true;
  // The character after the prefix must be a separator: D:\Artwork\a.pdf starts with D:\Art, but a
  // w follows, so it is outside. Bytes are compared as they are, case included, so both texts must
  // be normalised alike.
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         is_separator(path[folder.size()]);
}

bool is_path_in_art_folders(core::App& app, std::string_view file_path) {
  if (is_tutorial_example_path(file_path)) return false;
  const std::string fp = normalize_art_path(file_path);
  if (fp.empty()) return false;
  for (const auto& root : allowed_roots(app))
    if (path_inside_folder(fp, root)) return true;
  return false;
}

// Answers the resolved path, not the text given. The file must lie under the same root twice, as
// text and with links followed: a link in a pinned folder that leads elsewhere fails the second
// test. A pin that is itself a link still works, since both sides are resolved.
std::optional<fs::path> guarded_art_path(core::App& app, std::string_view file_path, bool allow_processed) {
  if (is_tutorial_example_path(file_path)) return std::nullopt;
  const std::string fp = normalize_art_path(file_path);
  if (fp.empty()) return std::nullopt;
  const auto real_file = real_path(platform::local_path(fp));
  if (!real_file) return std::nullopt;
  for (const auto& root : allowed_roots(app, allow_processed)) {
    // Tested before the root is resolved, so pins that do not match by text, perhaps on a slow
    // share, are not looked up on disk.
    if (!path_inside_folder(fp, root)) continue;
    const auto real_root = real_path(platform::local_path(root));
    if (real_root && util::lies_within(*real_file, *real_root)) return real_file;
  }
  return std::nullopt;
}

std::string art_folder_refusal(std::string_view folder, const fs::path& program_dir) {
  if (has_control_char(folder)) return "err_art_folder_control_chars";
  if (std::string key = text_refusal(folder); !key.empty()) return key;
  const std::string text = normalize_art_path(folder);
  // The candidate is the folder here and the program directory the path, so a folder equal to the
  // program's or above it is refused: C:\Apps for a program in C:\Apps\Rip.
  if (path_inside_folder(normalize_art_path(program_dir.string()), text)) return "err_art_folder_program";
  // A network folder is judged by its text: resolving it could wait on a share that does not answer.
  if (net::path_is_remote(text)) return "";
  // The folder as it really is here: a link to a root or to the program's own folder counts as that.
  const auto real = real_path(platform::local_path(text));
  const auto program = real_path(program_dir);
  if (!real || !program) return "";
  if (*real == real->root_path()) return "err_art_folder_root";
  if (util::lies_within(*program, *real)) return "err_art_folder_program";
  return "";
}

std::string normalize_file_folder(std::string_view folder) {
  if (folder.empty()) return "";
  return util::to_lower(normalize_art_path(folder));
}

// One pass from left to right over %NAME%, ${NAME} and $NAME; a value is appended to the output
// and not scanned again, so variables inside it stay as text. Names that are not set stay as
// written.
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
        // A dollar sign with no name after it gives an empty name, which lookup answers with null,
        // so the sign is copied below as plain text.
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

}  // namespace tollmark::jobs
