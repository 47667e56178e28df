/*
 * Maps a request path to the feature it belongs to and answers 404 while that feature is off. API
 * callers get the JSON answer directly; for a page the gate throws an HttpError, which the error
 * renderer turns into a page.
 */
#include "web/dev_gate.hpp"

#include <algorithm>
#include <set>

#include "core/app.hpp"
#include "core/http.hpp"
#include "util/text.hpp"
#include "web/access_gate.hpp"
#include "web/language_choice.hpp"
#include "web/request_text.hpp"

namespace tollmark::web {
std::vector<std::string> dev_features_from(const Json& cfg, bool shipped) {
  // The set sorts and drops repeats: ["queue", "prepress", "queue", "x"] gives prepress, queue.
  std::set<std::string> on;
  if (shipped || !cfg.is_object()) return {};
  auto it = cfg.find("dev_features");
  if (it == cfg.end() || !it->is_array()) return {};
  for (const auto& e : *it) {
    if (!e.is_string()) continue;
    const auto name = e.get<std::string>();
    if (std::find(std::begin(DEV_FEATURE_NAMES), std::end(DEV_FEATURE_NAMES), name) != std::end(DEV_FEATURE_NAMES))
      on.insert(name);
  }
  return {on.begin(), on.end()};
}

std::string feature_for_path(std::string_view path) {
  // "/queue" needs an exact match or a following slash, so "/queues" stays open, while
  // "/api/queue" covers whatever begins with it.
  if (path == "/queue" || path.starts_with("/queue/") || path.starts_with("/api/queue") || path.starts_with("/job/") ||
      path.starts_with("/api/customers"))
    return "queue";
  if (path == "/prepare" || path.starts_with("/api/prepare") || is_autoprep_path(path)) return "prepress";
  return {};
}

std::optional<core::Response> dev_gate(core::App& app, core::Request& req) {
  // Must come before the feature lookup: paths under this prefix go on whichever features are
  // switched on.
  if (req.path.starts_with(AUTOPREP_BRAND_PREFIX)) return std::nullopt;
  const std::string feature = feature_for_path(req.path);
  if (feature.empty() || dev_feature_enabled(app, feature)) return std::nullopt;
  if (req.is_api())
    return core::Response::json(
        Json{{"error", util::replace_all(tr(app, &req, "err_feature_not_enabled"), "{feature}", feature)},
             {"code", "feature_not_enabled"}},
        404);
  throw core::HttpError(404, "error_feature_off_page");
}

}  // namespace tollmark::web
