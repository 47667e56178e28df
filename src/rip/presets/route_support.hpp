#pragma once
// Small helpers shared by the preset, profile and media routes: reading JSON bodies the way each
// route accepts them, saving the settings, and translated texts. Request threads only.
#include <string>

#include "core/http.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::rip {

// Body that must be JSON: 415 when the content type is not JSON, 400 when it does not parse.
// A false value (null, {}, [], "", 0) counts as an empty object when `false_is_empty`; any other
// value that is not an object answers 400.
Json required_json_object(const core::Request& req, bool false_is_empty);
// Body that may be anything: missing, unreadable or false counts as an empty object; another
// value that is not an object answers 400.
Json optional_json_object(const core::Request& req);

// What a caller may store in a preset or profile record, or the dashboard's lists.
constexpr size_t PRESET_TEXT_MAX_BYTES = 255;     // a name, the RIP's names of a preset, its source
constexpr size_t PRESET_FOLDER_MAX_BYTES = 4096;  // a hot folder's path text
constexpr size_t PRESET_LIST_MAX = 1000;          // entries of one list a request gives (parts, presets)

// The refusal of a field past its limit: 413 naming the field and the limit.
[[noreturn]] void refuse_too_long(const char* field, size_t max);

// Text of a request field that must be text when present; 400 for another kind.
std::string text_field(const Json& body, const char* key, const std::string& fallback = "");
// The same, of at most `max` bytes (refuse_too_long past them).
std::string bounded_text(const Json& body, const char* key, size_t max, const std::string& fallback = "");
// A list of texts of at most `most` entries, each at most `bytes` long: 400 `wrong_key` naming
// `field` for another kind, refuse_too_long past a limit.
void check_text_list(const Json& list, const char* field, size_t most, size_t bytes, const char* wrong_key);

// Number of characters (code points) of UTF-8 text.
size_t utf8_length(const std::string& s);

// A translated text in the request's language (nullptr: the language saved for this PC).
std::string translate(core::App& app, const std::string& key, const core::Request* req = nullptr);
// The language the request's reader reads (nullptr: the language saved for this PC).
std::string reader_language(const core::App& app, const core::Request* req);

}  // namespace tollmark::rip
