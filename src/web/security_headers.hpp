#pragma once
#include "web/http.hpp"

namespace tollmark::web {
// Adds the security headers, X-App-Version and the Cache-Control chosen by path. Never replaces
// the answer.
void security_headers(const Request& req, Response& res);
}  // namespace tollmark::web
