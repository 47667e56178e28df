// The request-target helpers: percent-decoding, query parsing, route matching and the check of
// redirect targets. A checked target always stays on this server.
#include <string>

#include "fuzz_support.hpp"
#include "core/http.hpp"
#include "core/router.hpp"

namespace {

const tollmark::core::Router& router() {
  static const tollmark::core::Router r = [] {
    tollmark::core::Router x;
    auto none = [](tollmark::core::Request&) { return tollmark::core::Response::empty(204); };
    x.add({"GET"}, "/", "index", none);
    x.add({"GET", "POST"}, "/api/jobs/<int:job_id>", "job", none);
    x.add({"GET"}, "/api/jobs/<job_id>/files/<name>.pdf", "job_file", none);
    x.add({"GET"}, "/static/<path:filename>", "static", none);
    x.add({"DELETE"}, "/api/presets/<name>", "preset", none);
    return x;
  }();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tollmark;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto q = text.find('?');
  // The text is cut at the first question mark before it is decoded, so an encoded one stays in
  // the path: "/a%3Fb?c" gives the path "/a?b" and the query "c". Without a question mark,
  // substr(0, npos) takes the whole text.
  const std::string path = core::url_decode(text.substr(0, q));
  if (q != std::string::npos) (void)core::parse_query(text.substr(q + 1));
  for (const char* method : {"GET", "POST", "DELETE"}) (void)router().match(method, path);

  // The path may hold percent signs itself, so encoding must escape them: "%41" left as it is
  // would come back as "A".
  fuzz::require(core::url_decode(core::encode_path(path)) == path, "an encoded path decodes to itself");
  const std::string target = core::local_redirect_target(text);
  // Decoded before the checks, so that "/%2Fhost" is judged as "//host".
  const std::string decoded = core::url_decode(target.substr(0, target.find_first_of("?#")));
  fuzz::require(!decoded.empty() && decoded[0] == '/', "a redirect target starts with /");
  fuzz::require(decoded.size() < 2 || decoded[1] != '/', "a redirect target names no host");
  fuzz::require(decoded.find('\\') == std::string::npos, "a redirect target holds no backslash");
  // Read as unsigned, because a byte from 0x80 up could be negative as a plain char and fail the
  // lower bound.
  for (unsigned char c : target) fuzz::require(c >= 0x20 && c != 0x7F, "a redirect target holds no control character");
  return 0;
}
