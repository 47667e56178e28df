#pragma once
// The print queue's item records: the planned day, an item's artwork files (version 1 is the source,
// then the later versions in list order), the RIP jobs made from those files, and the reading of
// request values the way the queue routes store them. Safe from any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/connection.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::core {
struct Request;
}

namespace tollmark::jobs {

constexpr int64_t QUEUE_SORT_STEP = 10;
constexpr size_t QUEUE_MAX_VERSIONS = 10;  // later versions an item keeps
constexpr size_t QUEUE_NOTES_MAX = 500;
constexpr size_t QUEUE_DUE_DATE_MAX = 10;
constexpr size_t QUEUE_CUSTOMER_MAX = 120;
constexpr size_t QUEUE_RECIPE_MAX = 4000;

// The route's `item_id` as a number; an id too long for one names no item (404 err_item_not_found).
int64_t queue_item_id(const core::Request& req);

// A text column of a row: null or missing gives "", other values their text.
std::string text_of(const Json& row, const char* key);

// Today's local date, "%Y-%m-%d".
std::string queue_today();

// The stored `versions` text as a list of paths: empty, unreadable or not a list gives none; an
// entry that is not text keeps its place as an empty path.
std::vector<std::string> parse_versions(const Json& stored);
Json versions_json(const std::vector<std::string>& versions);

// Version 1 is the source, version k + 1 the k-th later version.
std::vector<std::string> item_files(const std::string& source_path, const std::vector<std::string>& versions);

// The first `limit` characters (code points) of UTF-8 text.
std::string first_chars(const std::string& text, size_t limit);

// A number (a fraction cut off), true/false, or text holding a whole number; nullopt otherwise.
std::optional<int64_t> read_whole_number(const Json& value);

// A request value read as a whole number: a number (a fraction cut off), or text holding one. A
// false value (null, 0, "", false) gives `fallback`. Throws HttpError 400 naming `field` otherwise.
int64_t whole_number(const Json& value, const char* field, int64_t fallback);

// A text member of a request object ("" when missing or null); throws HttpError 400 naming the field
// when it is present and not text.
std::string text_member(const Json& body, const char* field);

// The first record of the setting `presets` whose `name` is `name`.
std::optional<Json> preset_named(core::App& app, const std::string& name);

// Every job whose `original_path` is one of `paths` and whose status is not "failed", newest first
// (paths bound 500 a statement); at most `limit` of them when `limit` is above 0.
std::vector<Json> jobs_made_from(core::Connection& conn, const std::vector<std::string>& paths, size_t limit = 0);

// The jobs with these ids (500 a statement), by id.
std::map<std::string, Json> jobs_by_id(core::Connection& conn, const std::vector<std::string>& ids);

// The pipeline summaries of job rows, by job id, with one artifact read for all of them.
std::map<std::string, Json> pipelines_of(core::App& app, core::Connection& conn, const std::vector<Json>& jobs);

}  // namespace tollmark::jobs
