// Readers of what other machines send: a release manifest from the maker's server (checked under a
// fixed key, so nothing but the framing and the signature check is reached without a signature),
// addresses of sibling PCs and of the maker's server, and a sibling's identity headers.
#include <string>

#include "fuzz_support.hpp"
#include "platform/http_client.hpp"
#include "setup/maker_server.hpp"
#include "setup/updates/release_manifest.hpp"
#include "site/siblings.hpp"
#include "site/site_identity.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tollmark;
  const std::string text(reinterpret_cast<const char*>(data), size);

  auto check = setup::check_release_manifest(text, "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
  fuzz::require(!check.release, "no manifest passes without a valid signature");
  fuzz::require(!check.code.empty(), "a refused manifest names why");

  if (auto u = platform::parse_http_url(text)) {
    auto again = platform::parse_http_url(u->origin());
    fuzz::require(again && again->origin() == u->origin(), "an origin reads back as itself");
    fuzz::require(u->origin().find('@') == std::string::npos, "an origin never carries user info");
  }
  std::string error;
  if (auto o = site::sibling_origin(text, error)) {
    std::string e2;
    auto again = site::sibling_origin(*o, e2);
    fuzz::require(again && *again == *o, "a stored sibling address reads back as itself");
  }
  std::string base = setup::server_base_of(text);
  fuzz::require(base.empty() || base.back() != '/', "the server base has no trailing slash");

  size_t a = text.find('\n'), b = a == std::string::npos ? a : text.find('\n', a + 1);
  if (b != std::string::npos) {
    auto id = site::parse_identity(text.substr(0, a), text.substr(a + 1, b - a - 1), text.substr(b + 1));
    fuzz::require(!id || (id->port >= 1 && id->port <= 65535 && !id->name.empty()), "identity fields are in range");
  }
  return 0;
}
