#pragma once
// Random identifiers, from the operating system's random source. Safe from any thread.
#include <string>

namespace tollmark::util {

std::string uuid4_text();   // "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"
std::string uuid4_hex();    // the same 32 hex digits without hyphens
std::string new_id12();     // first 12 characters of the text form: 8 hex digits, '-', 3 hex digits (jobs, presets)
std::string new_hex12();    // first 12 hex digits (artifacts, notices and most records)
std::string random_hex(size_t bytes);  // 2 * bytes hex digits (keys, tokens)

}  // namespace tollmark::util
