#include "web/security_headers.hpp"

#include "core/app.hpp"

namespace tollmark::web {

void security_headers(const Request& req, Response& res) {
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("X-XSS-Protection", "1; mode=block");
  res.set_header("Referrer-Policy", "same-origin");
  res.set_header("X-App-Version", core::VERSION);
  if (res.header("Cache-Control").empty()) {
    if (req.path.rfind("/static/", 0) == 0) res.set_header("Cache-Control", "public, max-age=3600");
    else res.set_header("Cache-Control", "no-store");
  }
}

}  // namespace tollmark::web
