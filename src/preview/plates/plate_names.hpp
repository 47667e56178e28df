#pragma once
// The resource names that mark a content stream as one that draws a spot plate (white, varnish or
// primer) added by our own layer tools or by the outside plate engine, and the scan that finds them
// in decoded content-stream bytes.
#include <array>
#include <string_view>

namespace tollmark::preview {

// Names (with their slash) that stand for a plate: the first six as whole names, the last three as
// prefixes of longer names.
inline constexpr std::array<std::string_view, 9> SPOT_TOKENS = {
    "/ZOZivoV", "/TMAutoP", "/TMAutoV", "/CS_Spot1", "/CS_Spot2", "/CS_Spot3", "/ZD_Plate_", "/ZD_CS_", "/ZD_OC_"};

// True when `name` (with its slash, #xx escapes already decoded) is a plate name: one of the whole
// names above, or a name that begins with one of the prefixes.
bool is_spot_plate_name(std::string_view name);

// True when a plate name stands in the content as a name token. Names inside strings, comments
// and inline image data do not count, nor does a longer name that merely begins like a whole name
// ("/CS_Spot12").
bool content_names_spot_plate(std::string_view content);

}  // namespace tollmark::preview
