#pragma once
// Why a job failed, as its row keeps it: the translation key of the sentence and the values of its
// placeholders, as JSON text ({"key": ..., "values": {...}}), so that every reader sees the sentence
// in their own language. Rows written before, and failures that are no sentence of ours (a detail
// of the preparation), hold plain text, which is read as it is. Safe from any thread.
#include <string>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::core {
struct Request;
}  // namespace tollmark::core

namespace tollmark::web {

// The kept form of the sentence `key` with its placeholders' `values`.
std::string kept_reason(const std::string& key, const Json& values = Json::object());

// `values` with their numbers written as `lang` writes them (a whole number without decimals, any
// other with one): the values a kept reason is read with.
Json values_in(const Json& values, const std::string& lang);

// The kept reason as a sentence in `lang`; plain text is given back unchanged.
std::string reason_text(const core::App& app, const std::string& kept, const std::string& lang);
// The same in the request's language (nullptr: the saved language).
std::string reason_text(const core::App& app, const std::string& kept, const core::Request* req);

}  // namespace tollmark::web
