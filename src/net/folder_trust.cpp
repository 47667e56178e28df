#include "net/folder_trust.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <system_error>

#include "net/net_paths.hpp"
#include "platform/paths.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace tollmark::net {
namespace fs = std::filesystem;

namespace {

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
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

// How many names a Windows path holds after its prefix as Windows reads them: a name loses the
// dots and blanks it ends with ("Art. " is "Art"), "." and what is left empty name nothing, and ".."
// takes the name before it away ("\\host\share\.." is the host).
size_t windows_names(std::string_view rest) {
  size_t names = 0;
  for (auto part : util::split(rest, '\\')) {
    std::string name(part);
    if (name == "..") {
      if (names > 0) --names;
      continue;
    }
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    if (!name.empty()) ++names;
  }
  return names;
}

// The refusal the folder's text alone decides: relative paths and roots.
FolderRefusal text_refusal(std::string_view text) {
  if (!text.empty() && text[0] == '\\' && (text.size() < 2 || !is_separator(text[1])))
    return FolderRefusal::relative;  // "\Art" names a folder of whatever drive is current
  const std::string folder = normalize_folder_path(text);
  if (folder.rfind("\\\\", 0) == 0)  // a host alone is no folder; its shares are
    return windows_names(std::string_view(folder).substr(2)) < 2 ? FolderRefusal::root : FolderRefusal::none;
  if (folder.size() >= 2 && folder[1] == ':' && std::isalpha(static_cast<unsigned char>(folder[0]))) {
    if (folder.size() == 2 || folder[2] != '\\') return FolderRefusal::relative;  // "D:Art"
    return windows_names(std::string_view(folder).substr(3)) == 0 ? FolderRefusal::root : FolderRefusal::none;
  }
  if (folder.empty() || folder[0] != '/') return FolderRefusal::relative;
  return folder == "/" ? FolderRefusal::root : FolderRefusal::none;
}

}  // namespace

bool path_inside_folder(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  if (is_separator(folder.back())) return path.rfind(folder, 0) == 0;
  if (path == folder) return true;
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         is_separator(path[folder.size()]);
}

FolderRefusal folder_refusal(std::string_view folder, const fs::path& program_dir) {
  if (has_control_char(folder)) return FolderRefusal::control_chars;
  if (FolderRefusal r = text_refusal(folder); r != FolderRefusal::none) return r;
  const std::string text = normalize_folder_path(folder);
  const std::string program_text = normalize_folder_path(program_dir.string());
  if (path_inside_folder(program_text, text) || path_inside_folder(text, program_text)) return FolderRefusal::program;
  // A network folder is judged by its text: resolving it could wait on a share that does not answer.
  if (path_is_remote(text)) return FolderRefusal::none;
  // The folder as it really is here: a link to a root or to the program's own folder counts as that.
  const auto real = real_path(platform::local_path(text));
  const auto program = real_path(program_dir);
  if (!real || !program) return FolderRefusal::none;
  if (*real == real->root_path()) return FolderRefusal::root;
  if (util::lies_within(*program, *real) || util::lies_within(*real, *program)) return FolderRefusal::program;
  return FolderRefusal::none;
}

}  // namespace tollmark::net
