#pragma once
// Repairs of settings values of the wrong shape, run on a freshly loaded document before anything
// reads it. Works on the document it is given; callers hold the settings lock or own the document.
#include <string>
#include <vector>

#include "util/json.hpp"

namespace tollmark::settings {

// Resets every value that is not of its default's kind (a list, an object, a text, a yes/no, a
// number; the kept maps without a default must be objects), drops the entries of the wrong kind
// inside the part maps (named "key.entry") and the members of the wrong kind of the preset records
// (named "presets.<id>.<member>"; a record whose id is not a text goes whole), keeps only the records
// of `presets` and only the texts of `tab_order`, and removes every non-finite number. Returns the
// names of the repairs in a fixed order (empty when nothing was wrong) and logs them in one ERROR
// line. Never throws.
std::vector<std::string> sanitize_config_values(Json& cfg);

// The names of the values of `cfg` that do not have their types: the repairs sanitize_config_values
// would make, in its order, non-finite numbers aside (a number is still a number). Empty when every
// value has its type. Logs nothing, changes nothing.
std::vector<std::string> config_type_faults(const Json& cfg);

// Removes every NaN or infinite number anywhere inside `value` (object members and list elements).
// Returns true when at least one was removed.
bool drop_non_finite(Json& value);

// True when `value` holds a NaN or infinite number anywhere.
bool has_non_finite(const Json& value);

}  // namespace tollmark::settings
