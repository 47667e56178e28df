#pragma once
// HTTP calls against a TestApp for the upload routes: multipart posts, JSON replies and the cookies
// a reply sets. Every call carries the App's own Origin, as the browser's pages do.
#include <httplib.h>

#include <string>
#include <vector>

#include "support/test_app.hpp"
#include "util/json.hpp"

namespace tollmark::test {

struct JsonReply {
  int status = 0;  // 0 when the call failed
  Json body;       // null when the body is not JSON
  std::string raw; // the body as received
  httplib::Headers headers;
  // The value that a Set-Cookie header of the reply gives the cookie, or "".
  std::string cookie(const std::string& name) const;
};

// A reply as the calls below give it (status 0 when the call failed).
JsonReply to_reply(const httplib::Result& r);

struct FilePart {
  std::string field = "file";
  std::string filename;
  std::string content;
};

JsonReply post_multipart(TestApp& t, const std::string& path, const std::vector<FilePart>& files,
                         const std::vector<std::pair<std::string, std::string>>& fields = {},
                         const httplib::Headers& extra = {});
JsonReply call_json(TestApp& t, const std::string& method, const std::string& path, const std::string& body = "",
                    const httplib::Headers& extra = {}, const std::string& content_type = "application/json");

}  // namespace tollmark::test
