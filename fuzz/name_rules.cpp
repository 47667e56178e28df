// The rules on names the settings store and files the program names, on any text a caller sends:
// the part-name rule, the Windows device-name rule, the safe file name, and the folder trust rule
// for printer and art folders, alone and through the settings store's check. The part-name and
// device-name rules and the folder rule's drive paths are held to references written out below,
// both ways (a name newly accepted fails as a name newly refused does); what the folder rule
// refuses stays refused with a dot or a blank added at its end (Windows drops both, so the name
// would be the same), and a Windows folder also with a separator added; a safe file name is never
// a device's name. The store's check sees the text in every place it judges (each part map and
// list, the scan-code map on both sides, the printer and art folders, the folders and program of
// this PC, a preset's hot folder) and refuses exactly what the rule for that place refuses, with
// its 400 and that rule's key, and nothing a document stored before.
#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "fuzz_support.hpp"
#include "isi/media_types.hpp"
#include "isi/rip_tokens.hpp"
#include "net/folder_trust.hpp"
#include "net/net_paths.hpp"
#include "platform/file_system.hpp"
#include "rip/presets/stored_names.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace {

using namespace tollmark;

// A Windows form of a full path (a drive letter, a colon and a separator, or a UNC name) whose last
// name, if any, is a name: one of dots and blanks alone ("..") changes its meaning with a dot added.
bool windows_full_path(std::string_view text) {
  const bool drive = text.size() >= 3 && ((text[0] | 0x20) >= 'a' && (text[0] | 0x20) <= 'z') && text[1] == ':' && text[2] == '\\';
  if (!drive && !text.starts_with("\\\\")) return false;
  const std::string_view last = text.substr(text.find_last_of("\\/") + 1);
  return last.empty() || last.find_first_not_of(". ") != std::string_view::npos;
}

// --- The references ------------------------------------------------------------------------------

// The names Windows keeps for devices.
bool device_name_reference(const std::string& upper) {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out = {"AUX", "CON", "NUL", "PRN"};
    for (const char* stem : {"COM", "LPT"}) {
      for (char d = '0'; d <= '9'; ++d) out.push_back(std::string(stem) + d);
      for (const char* sup : {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"}) out.push_back(std::string(stem) + sup);
    }
    return out;
  }();
  return std::find(names.begin(), names.end(), upper) != names.end();
}

// A file name names a device when what comes before its first dot, without the blanks and dots it
// ends with (Windows drops them) and in upper case, is a device's name.
bool device_file_reference(const std::string& name) {
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.pop_back();
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return device_name_reference(stem);
}

// A part name: one to PART_NAME_MAX characters of letters, digits (any number character), blanks,
// '-' and '_', of well-formed UTF-8, no blank at either end, no device's name. The reasons in the
// order they are told.
std::string part_name_reference(const std::string& name) {
  if (name.empty()) return "err_media_name_required";
  std::vector<UChar32> chars;
  bool well_formed = true;
  for (int32_t i = 0, n = static_cast<int32_t>(name.size()); i < n;) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(name.data()), i, n, c);
    if (c < 0) well_formed = false;
    chars.push_back(c);
  }
  size_t lead_bytes = 0;  // a character of well-formed text is one lead byte
  for (unsigned char c : name) lead_bytes += (c & 0xC0) != 0x80;
  if (lead_bytes > isi::PART_NAME_MAX) return "err_media_name_too_long";
  if (!well_formed) return "err_media_name_alphanumeric";
  for (UChar32 c : chars) {
    const bool allowed = c == ' ' || c == '-' || c == '_' || u_isalpha(c) ||
                         u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
    if (!allowed) return "err_media_name_alphanumeric";
  }
  if (name.front() == ' ' || name.back() == ' ') return "err_media_name_blank_ends";
  if (device_file_reference(name)) return "err_media_name_reserved";
  return "";
}

// A folder on a drive ("D:\\" and names of letters, digits, dots and blanks): the drive itself when no
// name is left once each name loses the dots and blanks it ends with and ".." takes the name before
// it away, else a folder of its own (this PC's program folder is never on a drive). nullopt for
// other texts.
std::optional<bool> drive_root_reference(const std::string& text) {
  const bool drive = text.size() >= 3 && ((text[0] | 0x20) >= 'a' && (text[0] | 0x20) <= 'z') && text[1] == ':' && text[2] == '\\';
  if (!drive) return std::nullopt;
  size_t names = 0;
  std::string name;
  for (size_t i = 3; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '\\';
    if (c == '\\') {
      if (name == "..") {
        if (names > 0) --names;
      } else {
        while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
        if (!name.empty()) ++names;
      }
      name.clear();
      continue;
    }
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != ' ') return std::nullopt;
    name += c;
  }
  return names == 0;
}

// The places of a settings document that the store's check judges, each holding the text.
struct Place {
  const char* what;
  Json (*document)(const std::string& text);
  // The key the store refuses the text with there ("" when it is taken).
  std::string (*refusal)(const std::string& text, const std::filesystem::path& program);
};

const std::string PART = "Mugs";
// The disk the rules look at (a folder's links are followed on it).
platform::FileSystem& disk() {
  static const std::shared_ptr<platform::FileSystem> files = platform::local_file_system();
  return *files;
}
const std::string PRINTER_FOLDER = "D:\\Print\\Mugs";
const std::string RIP_FOLDER = "D:\\RIP";

std::string folder_key(const std::string& text, const std::filesystem::path& program, const char* family) {
  const std::string folder = util::trim(text);
  if (folder.empty()) return "";
  const std::string why = rip::printer_folder_refusal(disk(), folder, program);  // err_printer_folder_<why>
  return why.empty() ? "" : std::string("err_") + family + "_folder_" + why.substr(std::string("err_printer_folder_").size());
}

std::string scan_name_key(const std::string& text) { return text.empty() ? "" : part_name_reference(text); }

std::string hot_folder_key(const std::string& text, const std::filesystem::path& program) {
  if (std::string why = folder_key(text, program, "hot"); !why.empty() || util::trim(text).empty()) return why;
  return net::path_inside_folder(net::normalize_folder_path(util::trim(text)), net::normalize_folder_path(RIP_FOLDER))
             ? ""
             : "err_hot_folder_outside_rip";
}

Json pc_key(const char* key, const std::string& text) { return Json{{"onyx_root", RIP_FOLDER}, {key, text}}; }

const Place PLACES[] = {
    {"a printer folder map's part", [](const std::string& t) { return Json{{"media_printer_folders", Json{{t, PRINTER_FOLDER}}}}; },
     [](const std::string& t, const std::filesystem::path&) { return part_name_reference(t); }},
    {"a rotation map's part", [](const std::string& t) { return Json{{"media_rotations", Json{{t, 90}}}}; },
     [](const std::string& t, const std::filesystem::path&) { return part_name_reference(t); }},
    {"a colour map's part", [](const std::string& t) { return Json{{"media_colors", Json{{t, "#ff0000"}}}}; },
     [](const std::string& t, const std::filesystem::path&) { return part_name_reference(t); }},
    {"the tab order", [](const std::string& t) { return Json{{"tab_order", Json::array({t})}}; },
     [](const std::string& t, const std::filesystem::path&) { return part_name_reference(t); }},
    {"the pinned parts", [](const std::string& t) { return Json{{"pinned_parts", Json::array({t})}}; },
     [](const std::string& t, const std::filesystem::path&) { return part_name_reference(t); }},
    {"a scan-code map's part", [](const std::string& t) { return Json{{"scan_code_part_map", Json{{t, PART}}}}; },
     [](const std::string& t, const std::filesystem::path&) { return part_name_reference(t); }},
    {"a scan-code map's ripped name", [](const std::string& t) { return Json{{"scan_code_part_map", Json{{PART, t}}}}; },
     [](const std::string& t, const std::filesystem::path&) { return scan_name_key(t); }},
    {"a part's printer folder", [](const std::string& t) { return Json{{"media_printer_folders", Json{{PART, t}}}}; },
     [](const std::string& t, const std::filesystem::path& p) { return folder_key(t, p, "printer"); }},
    {"an art folder", [](const std::string& t) { return Json{{"art_folders", Json::array({t})}}; },
     [](const std::string& t, const std::filesystem::path& p) { return folder_key(t, p, "art"); }},
    {"the art source", [](const std::string& t) { return Json{{"art_source", t}}; },
     [](const std::string& t, const std::filesystem::path& p) { return folder_key(t, p, "art"); }},
    {"the RIP folder", [](const std::string& t) { return Json{{"onyx_root", t}}; },
     [](const std::string& t, const std::filesystem::path& p) { return folder_key(t, p, "setting"); }},
    {"the RIP program", [](const std::string& t) { return pc_key("onyx_exe_path", t); },
     [](const std::string& t, const std::filesystem::path& p) { return folder_key(t, p, "setting"); }},
    {"the RIP output", [](const std::string& t) { return pc_key("isi_output_folder", t); },
     [](const std::string& t, const std::filesystem::path& p) { return folder_key(t, p, "setting"); }},
    {"the AutoPrep parts", [](const std::string& t) { return pc_key("autoprep_parts_root", t); },
     [](const std::string& t, const std::filesystem::path& p) { return folder_key(t, p, "setting"); }},
    {"the scan-code folder", [](const std::string& t) { return pc_key("scan_code_folder", t); },
     [](const std::string& t, const std::filesystem::path& p) { return folder_key(t, p, "setting"); }},
    {"a preset's hot folder",
     [](const std::string& t) { return Json{{"onyx_root", RIP_FOLDER}, {"presets", Json::array({Json{{"id", "p1"}, {"folder", t}}})}}; },
     [](const std::string& t, const std::filesystem::path& p) { return hot_folder_key(t, p); }},
};

// The key the store's check refuses `after` with ("" when it takes it).
std::string store_refusal(const std::filesystem::path& program, const Json& before, const Json& after) {
  try {
    rip::check_stored_names_and_folders(disk(), program, before, after);
  } catch (const core::HttpError& e) {
    fuzz::require(e.status == 400, "a refused name or folder is a 400");
    fuzz::require(!e.key.empty(), "a refusal names its reason");
    return e.key;
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path program = fuzz::scratch_dir() / "Tollmark";
  const std::string text(reinterpret_cast<const char*>(data), size);

  for (const std::string& name : {text, text + ".", text + " "}) {
    fuzz::require(isi::part_name_refusal(name) == part_name_reference(name), "the part-name rule refuses as the reference, and why");
    fuzz::require(isi::is_reserved_device_name(name) == device_file_reference(name), "a device's name is what the reference names");
  }
  const std::string safe = isi::safe_file_name(text);
  fuzz::require(!isi::is_reserved_device_name(safe), "a safe file name is never a device's name");
  fuzz::require(safe.find_first_of("/\\") == std::string::npos, "a safe file name names no folder");

  const std::string printer = rip::printer_folder_refusal(disk(), text, program);
  const std::string art = rip::art_folder_refusal(disk(), text, program);
  if (windows_full_path(text)) {
    for (const std::string& end : {std::string("."), std::string(" "), std::string("\\")}) {
      if (!printer.empty()) fuzz::require(!rip::printer_folder_refusal(disk(), text + end, program).empty(), "a refused printer folder stays refused");
      if (!art.empty()) fuzz::require(!rip::art_folder_refusal(disk(), text + end, program).empty(), "a refused art folder stays refused");
    }
  }
  (void)net::path_inside_folder(text, text);

  for (const std::string& folder : {text, text + ".", text + " ", text + "\\"}) {
    if (const auto root = drive_root_reference(folder)) {
      const std::string want = *root ? "err_printer_folder_root" : "";
      fuzz::require(rip::printer_folder_refusal(disk(), folder, program) == want, "a drive's folder is refused exactly when it is the drive");
    }
  }
  const bool control = std::any_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
  fuzz::require((printer == "err_printer_folder_control_chars") == control, "a folder holding a control character is refused for it");

  // The same text in every place of a settings change the store judges.
  for (const Place& place : PLACES) {
    const Json after = place.document(text);
    const std::string want = place.refusal(text, program);
    const std::string got = store_refusal(program, Json::object(), after);
    fuzz::require(got == want, (std::string("the store refuses as the rule of ") + place.what + " does").c_str());
    fuzz::require(store_refusal(program, after, after).empty(), (std::string("what was stored before stays: ") + place.what).c_str());
  }
  return 0;
}
