// The check of a path a caller or a job row names against the program's folders (the ripped-file
// routes and the job routes ask it before they read, send or change a file): the first byte of the
// input picks a folder to start from (none, one of the program's folders, a folder outside them),
// the rest is the path below it. The answers for reading and for changing are held to a reference
// written out below, both ways: a path is admitted exactly when its real path (links followed as
// far as it exists) lies inside one of the folders of that kind of access, so a link out of a hot
// folder leads nowhere and a pinned art folder is read, never changed.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "db/owned_paths.hpp"
#include "fuzz_support.hpp"
#include "platform/containment.hpp"
#include "platform/paths.hpp"
#include "util/json.hpp"

namespace {

using namespace tollmark;
namespace fs = std::filesystem;

struct Folders {
  fs::path program, processed, hot, output, printer, art, outside;
};

const Folders& folders() {
  static const Folders f = [] {
    const fs::path s = fuzz::scratch_dir() / "owned";
    Folders out{s / "Tollmark", s / "Tollmark" / "ProcessedPDFs", s / "hot", s / "output", s / "printer", s / "art", s / "outside"};
    for (const auto& d : {out.processed, out.hot, out.output, out.printer, out.art, out.outside}) fs::create_directories(d);
    std::ofstream(out.outside / "secret.txt") << "x";
    std::ofstream(out.hot / "job.isi") << "x";
    // A link out of a hot folder, and one from a printer folder into the art folder.
    std::error_code ec;
    fs::create_directory_symlink(out.outside, out.hot / "out", ec);
    fs::create_directory_symlink(out.art, out.printer / "art", ec);
    fs::create_directory_symlink(s, out.output / "up", ec);
    return out;
  }();
  return f;
}

core::App& app() {
  static core::App* a = [] {
    const Folders& f = folders();
    auto* made = new core::App(core::AppPaths{f.program, f.program});
    made->settings.set("presets", Json::array({Json{{"id", "p1"}, {"folder", f.hot.string()}}}));
    made->settings.set("isi_output_folder", f.output.string());
    made->settings.set("media_printer_folders", Json{{"Mugs", f.printer.string()}});
    made->settings.set("art_folders", Json::array({f.art.string()}));
    return made;
  }();
  return *a;
}

// --- The reference ------------------------------------------------------------------------------

// `path` equals `folder` or lies below it, the names read as Windows reads them (the program's
// target: a name's case and the dots and blanks it ends with do not tell two folders apart), after
// both were resolved here with every link followed.
bool below(const fs::path& path, const fs::path& folder) { return platform::lies_within(path.string(), folder.string(), true); }

// A name that ends in a dot or a blank is read otherwise by Windows than by this system (".. " is
// "..", "Art." is "Art"): the program judges the text as Windows does, so for such a text only the
// safe way is held, as for the network form below.
bool read_otherwise_by_windows(std::string text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.erase(text.begin());
  while (!text.empty() && blank(text.back())) text.pop_back();
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '/' && text[i] != '\\') continue;
    const std::string name = text.substr(start, i - start);
    if (!name.empty() && name != "." && name != ".." && (name.back() == '.' || blank(name.back()))) return true;
    start = i + 1;
  }
  return false;
}

bool reference_admits(const std::string& text, db::FileAccess access) {
  std::string t = text;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!t.empty() && blank(t.front())) t.erase(t.begin());
  while (!t.empty() && blank(t.back())) t.pop_back();
  if (t.empty() || t.find('\0') != std::string::npos) return false;
  const fs::path local = platform::local_path(t);
  if (!local.is_absolute()) return false;
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(local, ec);
  if (ec) return false;
  const Folders& f = folders();
  std::vector<fs::path> roots = {f.processed, f.hot, f.output, f.printer};
  if (access == db::FileAccess::read) roots.push_back(f.art);
  for (const auto& r : roots)
    if (below(real, fs::weakly_canonical(r))) return true;
  return false;
}

// A text in the network form ("//host/share/..." or "\\host\share\...") names a share, as
// Windows reads it: the program judges it by its text as one, and admits it only where an owned
// folder's text holds that share. Read as a local path here it may still lead into a folder of
// this PC, so for such a text only the safe way is held: nothing the reference refuses is admitted.
bool network_form(const std::string& text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t i = 0;
  while (i < text.size() && blank(text[i])) ++i;
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  return i + 1 < text.size() && separator(text[i]) && separator(text[i + 1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Folders& f = folders();
  const fs::path starts[] = {fs::path(), f.processed, f.hot, f.output, f.printer, f.art, f.outside, f.program};
  const fs::path& start = starts[data[0] % std::size(starts)];
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string text = start.empty() ? rest : start.string() + "/" + rest;
  for (const db::FileAccess access : {db::FileAccess::read, db::FileAccess::change}) {
    const db::OwnedFolders owned(app(), access);
    const bool admitted = owned.admits(text);
    const bool expected = reference_admits(text, access);
    if (network_form(text) || read_otherwise_by_windows(text)) {
      fuzz::require(!admitted || expected, access == db::FileAccess::read ? "a share's path is read only when the reference admits it"
                                                                          : "a share's path is changed only when the reference admits it");
      continue;
    }
    fuzz::require(admitted == expected, access == db::FileAccess::read ? "a path is read exactly when the reference admits it"
                                                                       : "a path is changed exactly when the reference admits it");
  }
  return 0;
}
