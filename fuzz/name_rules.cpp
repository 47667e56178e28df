// The rules on names the settings store and files the program names, on any text a caller sends:
// the part-name rule, the Windows device-name rule, the safe file name, and the folder trust rule
// for printer and art folders, alone and through the settings store's check. What a rule refuses
// stays refused with a dot or a blank added at its end (Windows drops both, so the name would be
// the same), and a Windows folder also with a separator added; a safe file name is never a
// device's name; the store's check refuses with its 400 and nothing else.
#include <string>
#include <string_view>

#include "core/http.hpp"
#include "fuzz_support.hpp"
#include "isi/media_types.hpp"
#include "isi/rip_tokens.hpp"
#include "net/folder_trust.hpp"
#include "rip/presets/stored_names.hpp"
#include "util/json.hpp"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path program = fuzz::scratch_dir() / "Tollmark";
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string endings[] = {".", " "};

  if (!isi::part_name_refusal(text).empty())
    for (const std::string& end : endings)
      fuzz::require(!isi::part_name_refusal(text + end).empty(), "a refused part name stays refused with a dot or blank added");
  if (isi::is_reserved_device_name(text))
    for (const std::string& end : endings)
      fuzz::require(isi::is_reserved_device_name(text + end), "a device's name stays one with a dot or blank added");
  const std::string safe = isi::safe_file_name(text);
  fuzz::require(!isi::is_reserved_device_name(safe), "a safe file name is never a device's name");
  fuzz::require(safe.find_first_of("/\\") == std::string::npos, "a safe file name names no folder");

  const std::string printer = rip::printer_folder_refusal(text, program);
  const std::string art = rip::art_folder_refusal(text, program);
  if (windows_full_path(text)) {
    for (const std::string& end : {std::string("."), std::string(" "), std::string("\\")}) {
      if (!printer.empty()) fuzz::require(!rip::printer_folder_refusal(text + end, program).empty(), "a refused printer folder stays refused");
      if (!art.empty()) fuzz::require(!rip::art_folder_refusal(text + end, program).empty(), "a refused art folder stays refused");
    }
  }
  (void)net::path_inside_folder(text, text);

  // The same texts as a settings change brings them: a part with that name and printer folder, and
  // that art folder.
  const Json before = Json::object();
  const Json after{{"media_printer_folders", Json{{text, text}}}, {"art_folders", Json::array({text})}};
  bool refused = false;
  try {
    rip::check_stored_names_and_folders(program, before, after);
  } catch (const core::HttpError& e) {
    fuzz::require(e.status == 400, "a refused name or folder is a 400");
    refused = true;
  }
  if (!isi::part_name_refusal(text).empty()) fuzz::require(refused, "the store refuses what the part-name rule refuses");
  return 0;
}
