/*
 * Builds the preset and printer folders of a RIP as real directories under a base the caller
 * gives. The constructor makes the preset root; the other methods resolve names against it or, for
 * print modes, against the folder two levels up. The object keeps no list of what it made, so the
 * disk holds the state.
 */
#include "support/fake_rip_tree.hpp"

#include "support/temp_dir.hpp"

namespace tollmark::test {
namespace fs = std::filesystem;

FakeRipTree::FakeRipTree(const fs::path& base, const std::string& maker) : root_(base / "ONYX" / "Input" / maker) {
  fs::create_directories(root_);
}

fs::path FakeRipTree::add_preset(const std::string& name, const std::optional<std::string>& print_mode) {
  fs::path dir = root_ / name;
  fs::create_directories(dir);
  // Without a print mode no Default.Set is written; an empty string still writes one, with
  // PrintMode {""}.
  if (print_mode)
    write_file(dir / "Info" / "Default.Set", "PrintDev {\"Zond\"}\r\nPrintMedia {Default}\r\nPrintMode {\"" +
                                                 *print_mode + "\"}\r\n");
  return dir;
}

fs::path FakeRipTree::write_default_set(const std::string& folder, const std::string& content) {
  return write_file(root_ / folder / "Info" / "Default.Set", content);
}

fs::path FakeRipTree::add_seed(const std::string& resolution) { return add_preset("seed" + resolution); }

fs::path FakeRipTree::add_file(const std::string& name) { return write_file(root_ / name, "x"); }

// A name that does not exist is no error, since remove_all then just returns 0.
void FakeRipTree::remove(const std::string& name) { fs::remove_all(root_ / name); }

void FakeRipTree::rename(const std::string& from, const std::string& to) { fs::rename(root_ / from, root_ / to); }

std::string FakeRipTree::folder_text(const std::string& name) const { return (root_ / name).string(); }

fs::path FakeRipTree::add_print_mode(const std::string& printer, const std::string& media, const std::string& inkset,
                                     const std::string& mode, const std::string& settings_xml) {
  const fs::path dir = onyx_dir() / "db" / "Printers" / printer / "Medias" / media / inkset / "Modes" / mode;
  fs::create_directories(dir);
  if (!settings_xml.empty()) write_file(dir / ".Settings.xml", settings_xml);
  return dir;
}

fs::path FakeRipTree::add_preset_with_profile(const std::string& name, const std::string& icc_name,
                                              const std::string& icc) {
  add_preset(name);
  write_default_set(name, "PrintDev {\"Zond\"}\r\nPrintMedia {\"CMYK [Vinyl]\"}\r\nPrintMode {\"720\"}\r\n");
  // These parts must match the Default.Set above: "CMYK [Vinyl]" with mode "720" leads to
  // Medias/Vinyl/CMYK/Modes/720.
  const fs::path mode =
      add_print_mode("Zond", "Vinyl", "CMYK", "720", "<Settings><node name=\"icc\" value=\"" + icc_name + "\"/></Settings>");
  return write_file(mode / (icc_name + ".Icc"), icc);
}

}  // namespace tollmark::test
