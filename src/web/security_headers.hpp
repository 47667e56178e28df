#pragma once
#include "core/http.hpp"

namespace tollmark::web {
// Puts the protective headers and X-App-Version on every answer and applies the caching rule of the
// request path (the first rule that matches acts). Never replaces the answer.
void security_headers(const core::Request& req, core::Response& res);
}  // namespace tollmark::web
