#pragma once
// Text of a console tool's output: the OEM code page when one is given and it decodes strictly,
// else strict UTF-8, else Latin-1 (which always works). Safe from any thread.
#include <optional>
#include <string>
#include <string_view>

namespace tollmark::web {

std::string decode_console_output(std::string_view raw, std::optional<int> oem_cp = std::nullopt);

}  // namespace tollmark::web
