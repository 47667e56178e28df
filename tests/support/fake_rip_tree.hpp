#pragma once
// A RIP folder tree built by a test: the maker folder of the RIP's Input tree holding preset
// folders (each with an optional Info/Default.Set), seed folders, stray files and hidden entries.
#include <filesystem>
#include <optional>
#include <string>

namespace tollmark::test {

class FakeRipTree {
 public:
  // Creates <base>/ONYX/Input/<maker> (the preset root).
  explicit FakeRipTree(const std::filesystem::path& base, const std::string& maker = "KORVA Zond Series");
  const std::filesystem::path& root() const { return root_; }
  std::string root_text() const { return root_.string(); }

  // A preset folder; with a print mode, its Info/Default.Set names it (quoted form).
  std::filesystem::path add_preset(const std::string& name, const std::optional<std::string>& print_mode = std::nullopt);
  // Writes Info/Default.Set of a folder with exactly this content.
  std::filesystem::path write_default_set(const std::string& folder, const std::string& content);
  std::filesystem::path add_seed(const std::string& resolution);  // "seed" + resolution
  std::filesystem::path add_file(const std::string& name);
  void remove(const std::string& name);
  void rename(const std::string& from, const std::string& to);
  // The RIP folder above Input, which holds the printer database db/Printers.
  std::filesystem::path onyx_dir() const { return root_.parent_path().parent_path(); }
  // A print mode folder db/Printers/<printer>/Medias/<media>/<inkset>/Modes/<mode> with its
  // settings file (.Settings.xml) holding `settings_xml` when that is not empty; the folder.
  std::filesystem::path add_print_mode(const std::string& printer, const std::string& media, const std::string& inkset,
                                       const std::string& mode, const std::string& settings_xml = "");
  // A preset folder whose Default.Set names printer Zond, ink set CMYK on media Vinyl and mode 720,
  // and that mode's profile `icc_name`.Icc holding `icc`; the profile file.
  std::filesystem::path add_preset_with_profile(const std::string& name, const std::string& icc_name, const std::string& icc);
  // The folder path as the scan stores it.
  std::string folder_text(const std::string& name) const;

 private:
  std::filesystem::path root_;
};

}  // namespace tollmark::test
