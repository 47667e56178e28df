#pragma once
// Where the printer's part library lives: one sub-folder per part, each with a part file (.KSJ).
// The operator's setting comes first, then the folder of the configured printer model, then every
// model's folder. Reads the App's settings at each call; safe from any thread.
#include <optional>
#include <string>
#include <vector>

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

// Every candidate folder text in the order they are tried, without repeats: the setting
// `autoprep_parts_root` (trimmed, when set), the `parts_root` of the model named by the setting
// `machine`, each model's `parts_root` in table order, then the fixed roots "C:/TarnelPart",
// "C:/OsvikPart" and "C:/Brenmar360MPart". An item naming the same folder as an earlier one (by
// text: slashes either way, case and a trailing slash aside) is dropped.
std::vector<std::string> parts_root_candidates(core::App& app);

// The first candidate that names an existing folder here (through platform::local_path), as the
// candidate's own text; nullopt when none exists.
std::optional<std::string> autoprep_resolve_parts_root(core::App& app);

// Makes the folder pages' parts-root hook answer autoprep_resolve_parts_root ("" for none).
void install_parts_root_hook(core::App& app);

}  // namespace tollmark::prep
