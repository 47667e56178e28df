/*
 * Sets five fixed headers, then lets the request path pick at most one caching rule. Branch order
 * matters: the narrower API paths must stand before the general /api/ one, which would otherwise
 * take them. A path that no branch matches keeps the Cache-Control its route gave it.
 */
#include "web/security_headers.hpp"

#include <string_view>

#include "core/app.hpp"

namespace tollmark::web {

void security_headers(const core::Request& req, core::Response& res) {
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("X-XSS-Protection", "1; mode=block");
  res.set_header("Referrer-Policy", "same-origin");
  res.set_header("X-App-Version", core::VERSION);

  const std::string_view path = req.path;
  const bool has_etag = !res.header("ETag").empty();
  if (path == "/autoprep" || path.starts_with("/autoprep/assets/") || path == "/static/fabric.min.js") {
    res.set_header("Cache-Control", "no-store, no-cache, must-revalidate, max-age=0");
    res.set_header("Pragma", "no-cache");
    res.set_header("Expires", "0");
  } else if (path.starts_with("/api/preview")) {
    // With an ETag the route's own Cache-Control, if any, is left as it is.
    if (!has_etag) res.set_header("Cache-Control", "private, max-age=30");
  } else if (path.starts_with("/api/jobs/") && path.ends_with("/thumbnail")) {
    // /api/jobs/7/thumbnail stops here; /api/jobs/7 falls through to no-store.
    res.set_header("Cache-Control", "private, max-age=3600");
  } else if (path.starts_with("/api/unassigned/") && path.ends_with("/ripped") && has_etag) {
    // the route's own caching stands
  } else if (path.starts_with("/api/")) {
    res.set_header("Cache-Control", "no-store");
  } else if (path == "/" || path == "/jobs" || path == "/versions" || path == "/prepare" || path == "/queue" ||
             path == "/wizard" || path.starts_with("/job/")) {
    // no-cache still lets the browser store the page, but it must revalidate before reuse.
    res.set_header("Cache-Control", "no-cache");
  }
}

}  // namespace tollmark::web
