#pragma once
// One POST to the maker's server under its base address, with this program's User-Agent; `timeout_s`
// is the deadline of the whole exchange, and a stop of the program ends it.
#include <map>
#include <string>

#include "platform/http_client.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::setup {

platform::HttpReply post_to_maker(core::App& app, const std::string& base, const std::string& path, std::string body,
                                  const std::string& content_type, double timeout_s,
                                  const std::multimap<std::string, std::string>& headers = {});

// The text of a failed upload for the log: "HTTP Error <status>" or why there was no answer.
std::string upload_failure(const platform::HttpReply& reply);

}  // namespace tollmark::setup
