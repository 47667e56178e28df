#pragma once
// The short code of the preset a job was sent with, for the {preset} token of printer file names.
// Safe from any thread (reads the settings).
#include <string>

namespace tollmark::core {
class App;
}

namespace tollmark::net {

// Finds the preset by its trimmed name (case-sensitive) and, when `resolution` is given and a
// record has both, by resolution too; the first record with the name otherwise. Returns its code
// (isi::preset_code), or an empty text when the name is empty or no preset carries it.
std::string preset_code_for_job(core::App& app, const std::string& preset_name, const std::string& resolution = "");

}  // namespace tollmark::net
