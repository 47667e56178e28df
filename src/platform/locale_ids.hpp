#pragma once
// Windows locale identifiers (LCID / LANGID, e.g. 0x0407 German of Germany) and the language part
// of their locale names ("de"). Pure table look-ups; safe from any thread.
#include <string>

namespace tollmark::platform {

// The language part of the locale name of `lcid` ("de" for 0x0407, "pt" for 0x0416), or "" when
// the identifier is not in the table (0 included).
std::string lcid_language(int lcid);

}  // namespace tollmark::platform
