#pragma once
// Setup counts as unfinished while the setting onyx_root is empty, and then every route outside the
// wizard's own answers 302 to /wizard. Tests that call other routes mark setup as done first.
#include <filesystem>
#include <string>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::test {

// Sets onyx_root in the App's settings (in memory; before or after start()).
void mark_setup_done(core::App& app);

// Puts `value` under `key` as a settings file changed by hand and then loaded would hold it: the
// document is installed as it stands, since the settings rules judge changes, not what the file
// holds (a RIP folder emptied, a folder the rules would refuse as a change).
void set_as_stored(core::App& app, const std::string& key, Json value);

// Writes a settings file for a ServerProcess program folder with onyx_root set (before it starts).
void write_setup_done_settings(const std::filesystem::path& base_dir);

}  // namespace tollmark::test
