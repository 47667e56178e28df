#pragma once
// The sentence of a copy into a folder that failed, for a reply to a caller of the LAN: a folder of
// another PC is named by its host; a folder of this PC is never named (no reply carries a path of
// this PC): a full disk gets the disk-full sentence, any other failed write the sentence of a file
// not written, with the error's own words.
#include <exception>
#include <string>

namespace tollmark::core {
class App;
}
namespace tollmark::core {
struct Request;
}

namespace tollmark::net {

// `code` is net_error_code(e).
std::string publish_failure_sentence(const core::App& app, const std::exception& e, const std::string& code,
                                     const std::string& folder, const core::Request* req);

}  // namespace tollmark::net
