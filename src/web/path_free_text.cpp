/*
 * Cuts paths that start with the program folder, as configured or as resolved on disk, down to
 * their last component.
 */
#include "web/path_free_text.hpp"

#include <filesystem>
#include <vector>

namespace tollmark::web {

namespace fs = std::filesystem;

std::string without_program_paths(core::App& app, std::string text) {
  std::vector<std::string> roots{app.paths.base_dir.string()};
  fs::path real;
  // No error code means success; the resolved folder differs when, say, a symbolic link is
  // involved.
  if (!app.files().real_path(app.paths.base_dir, real) && real.string() != roots.front()) roots.push_back(real.string());
  for (const std::string& root : roots) {
    // "/" would match in every absolute path.
    if (root.empty() || root == "/") continue;
    for (size_t at = text.find(root); at != std::string::npos; at = text.find(root, at)) {
      // A path runs to a quote, a line end or ": " (how error texts append their reason).
      size_t end = at + root.size();
      while (end < text.size() && text[end] != '\'' && text[end] != '"' && text[end] != '\n' &&
             !(text[end] == ':' && end + 1 < text.size() && text[end + 1] == ' '))
        ++end;
      const std::string name = fs::path(text.substr(at, end - at)).filename().string();
      text.replace(at, end - at, name);
      // Continues behind the inserted name, so it is not searched again.
      at += name.size();
    }
  }
  return text;
}

}  // namespace tollmark::web
