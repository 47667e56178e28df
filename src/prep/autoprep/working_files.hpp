#pragma once
// The AutoPrep working folder (`_autoprep_temp` of the program folder) and the two PDFs of one
// uploaded file in it: "<safe id>_source.pdf" as uploaded and "<safe id>_prepped.pdf" as prepared.
// The folder listing is the whole state; nothing is kept in memory.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/http.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

inline constexpr const char* AUTOPREP_TEMP_DIR = "_autoprep_temp";

std::filesystem::path autoprep_temp_dir(const core::App& app);

// The id with every character but A-Z, a-z and 0-9 removed, cut to 16; "x" when nothing is left.
// No id can name anything outside the working folder.
std::string autoprep_safe_id(std::string_view file_id);

struct AutoprepPaths {
  std::filesystem::path source;
  std::filesystem::path output;
};

// Names the id's two files; makes nothing (a read may ask) and tests neither.
AutoprepPaths autoprep_paths(const core::App& app, std::string_view file_id);

// GET: the prepared PDF as "autoprep_<id as given>.pdf", or 404 "err_not_found".
core::Response autoprep_download(core::App& app, core::Request& req);

}  // namespace tollmark::prep
