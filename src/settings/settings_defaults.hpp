#pragma once
// The default settings document: the 47 keys every loaded document starts from, in the order in
// which they are written to the settings file. Safe from any thread (each call builds a new copy).
#include <string>

#include "util/json.hpp"

namespace tollmark::settings {

constexpr const char* CONFIG_FILE_NAME = "tollmark_config.json";
constexpr const char* CONFIG_BACKUP_SUFFIX = ".bak";
constexpr int CONFIG_VERSION = 2;  // layout version written by this build

// A fresh copy of the defaults; the caller may change it freely.
Json default_config();

// Base address of the maker's server, fixed when the program is built (empty: nothing calls out).
std::string default_update_url();

}  // namespace tollmark::settings
