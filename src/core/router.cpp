/*
 * Finds the route for a request and takes it through hooks, handler and error handling. add
 * compiles a pattern into segments and files the route's position in a tree or, when it has a path
 * variable, in a flat list; match draws candidates from both, scores them and keeps the best.
 * dispatch is admit followed by dispatch_admitted; both run their work inside guarded, which turns
 * exceptions into answers, and the after-hooks run in whichever half gives the answer. Nothing
 * here locks, and a RouteMatch points into routes_, so registration must be over before requests
 * are served.
 */
#include "core/router.hpp"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "core/connection.hpp"
#include "core/write_refusal.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::core {
namespace {

std::vector<std::string> split_path(const std::string& path) {
  // "/a/b" -> ["a","b"]; "/a/" -> ["a",""]; "/" -> [""]
  std::vector<std::string> parts = util::split(path, '/');
  // Only the leading empty part goes; a trailing one stays and keeps "/a/" apart from "/a".
  if (!parts.empty() && parts.front().empty()) parts.erase(parts.begin());
  return parts;
}

// A sign or an empty part fails, so "-1" does not match an int variable. The length has no bound,
// so a handler that converts the text must still deal with overflow.
bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Matches one pattern; on success fills params and returns a score for precedence
// (higher wins): fixed segments count most, path variables least.
std::optional<long> match_route(const Route& r, const std::vector<std::string>& parts,
                                std::map<std::string, std::string>& params) {
  long score = 0;
  size_t i = 0;
  for (size_t s = 0; s < r.segments.size(); ++s) {
    const auto& seg = r.segments[s];
    if (seg.kind == Route::Segment::Path) {
      // Greedy over the parts it can take, leaving enough for the segments after it.
      size_t rest = r.segments.size() - s - 1;
      // Also keeps the unsigned subtraction below from wrapping. For /files/<path:p>/info and
      // "/files/a/b/info", i is 1 and rest is 1, so take is 4 - 1 - 1 = 2 and p becomes "a/b".
      if (parts.size() < i + 1 + rest) return std::nullopt;
      size_t take = parts.size() - i - rest;
      std::string joined;
      for (size_t k = 0; k < take; ++k) {
        if (k) joined += "/";
        joined += parts[i + k];
      }
      // Happens when the one part taken is empty, as for "/files/" against /files/<path:p>.
      if (joined.empty()) return std::nullopt;
      params[seg.text] = joined;
      i += take;
      // Other segments add at most 10 each, so with fewer than 100 of them a path route ends below
      // zero and yields to any route without a path variable.
      score -= 1000;
      continue;
    }
    if (i >= parts.size()) return std::nullopt;
    const std::string& p = parts[i];
    switch (seg.kind) {
      case Route::Segment::Fixed:
        if (p != seg.text) return std::nullopt;
        score += 10;
        break;
      case Route::Segment::Plain: {
        if (p.empty()) return std::nullopt;
        std::string v = p;
        if (!seg.suffix.empty()) {
          // The size test also refuses a part that is the suffix alone: with ".pdf", "12.pdf"
          // gives "12" but ".pdf" does not match. The suffix adds nothing to the score, so <id>
          // and <id>.pdf tie on "12.pdf" and the one added first wins.
          if (v.size() <= seg.suffix.size() || v.compare(v.size() - seg.suffix.size(), seg.suffix.size(), seg.suffix) != 0)
            return std::nullopt;
          v = v.substr(0, v.size() - seg.suffix.size());
        }
        params[seg.text] = v;
        score += 1;
        break;
      }
      case Route::Segment::Int:
        if (!all_digits(p)) return std::nullopt;
        params[seg.text] = p;
        score += 2;
        break;
      default: break;
    }
    ++i;
  }
  if (i != parts.size()) return std::nullopt;
  return score;
}

// "<id>.pdf" becomes a Plain segment with text "id" and suffix ".pdf"; "v<id>" does not start with
// '<' and stays fixed text, compared as written. `has_path` is set but never cleared, so one flag
// can gather the answer over all segments of a pattern. A bad pattern throws while routes are
// being registered.
Route::Segment compile_segment(const std::string& text, bool& has_path) {
  Route::Segment seg{Route::Segment::Fixed, text, ""};
  if (text.size() >= 3 && text.front() == '<') {
    auto close = text.find('>');
    if (close == std::string::npos) throw std::invalid_argument("bad route segment: " + text);
    std::string inner = text.substr(1, close - 1);
    std::string suffix = text.substr(close + 1);
    auto colon = inner.find(':');
    if (colon == std::string::npos) {
      seg = {Route::Segment::Plain, inner, suffix};
    } else {
      std::string conv = inner.substr(0, colon), name = inner.substr(colon + 1);
      if (conv == "int") seg = {Route::Segment::Int, name, ""};
      else if (conv == "path") {
        seg = {Route::Segment::Path, name, ""};
        has_path = true;
      } else throw std::invalid_argument("unknown converter: " + conv);
    }
  }
  return seg;
}

// Applies `change` to every route registered under `name`; false when there is none.
template <class Change>
bool change_routes(std::vector<Route>& routes, const std::string& name, Change change) {
  bool found = false;
  for (auto& r : routes)
    if (r.name == name) {
      change(r);
      found = true;
    }
  return found;
}

}  // namespace

void Router::add(std::vector<std::string> methods, const std::string& pattern, const std::string& name, Handler handler) {
  Route r;
  if (methods.empty()) methods = {"GET"};
  r.methods = std::move(methods);
  r.pattern = pattern;
  r.name = name;
  r.handler = std::move(handler);
  for (auto& part : split_path(pattern)) r.segments.push_back(compile_segment(part, r.has_path_var));
  // Runs before the tree or the lists are touched, so a duplicate that throws leaves the router as
  // it was. Patterns are compared as text: /a/<x> and /a/<y> may both be added for GET, and the
  // earlier one then wins the tie.
  for (auto& existing : routes_) {
    if (existing.pattern != pattern) continue;
    for (auto& m : r.methods)
      if (std::find(existing.methods.begin(), existing.methods.end(), m) != existing.methods.end())
        throw std::logic_error("route registered twice: " + m + " " + pattern);
  }
  if (r.has_path_var) {
    // The position the route takes at the push_back below. Positions stay right when routes_
    // grows, where pointers would not.
    path_routes_.push_back(routes_.size());
  } else {
    SegmentTree* node = &tree_;
    for (const auto& seg : r.segments) {
      // Plain and int variables share one branch whatever their names; match_route tells them
      // apart later and fills in the values.
      auto& next = seg.kind == Route::Segment::Fixed ? node->fixed[seg.text] : node->variable;
      if (!next) next = std::make_unique<SegmentTree>();
      node = next.get();
    }
    node->routes.push_back(routes_.size());
  }
  routes_.push_back(std::move(r));
}

// Walks the tree with its own stack and follows both the fixed and the variable child at each
// depth, because the fixed branch may lead nowhere: with /a/b and /<x>/c added, "/a/c" is found
// only through the variable. What comes out is merely possible; match_route still checks digits,
// suffixes and empty parts.
std::vector<size_t> Router::candidates(const std::vector<std::string>& parts) const {
  std::vector<size_t> out = path_routes_;
  std::vector<std::pair<const SegmentTree*, size_t>> todo{{&tree_, 0}};
  while (!todo.empty()) {
    const auto [node, depth] = todo.back();
    todo.pop_back();
    if (depth == parts.size()) {
      out.insert(out.end(), node->routes.begin(), node->routes.end());
      continue;
    }
    if (auto it = node->fixed.find(parts[depth]); it != node->fixed.end()) todo.emplace_back(it->second.get(), depth + 1);
    if (node->variable) todo.emplace_back(node->variable.get(), depth + 1);
  }
  // The stack gives positions out of order, and match relies on meeting the earliest route first.
  std::sort(out.begin(), out.end());
  return out;
}

bool Router::replace(const std::string& name, Handler handler) {
  // Copied, not moved, since several routes may share the name and each needs the handler.
  return change_routes(routes_, name, [&](Route& r) { r.handler = handler; });
}

void Router::add_before(const std::string& name, BeforeHook hook, bool at_front) {
  // Each hook put at the front goes ahead of the earlier ones, so the last one added this way runs
  // first.
  if (at_front) before_.insert(before_.begin(), {name, std::move(hook)});
  else before_.emplace_back(name, std::move(hook));
}

void Router::add_after(const std::string& name, AfterHook hook) { after_.emplace_back(name, std::move(hook)); }

std::vector<std::string> Router::before_hook_names() const {
  std::vector<std::string> out;
  for (auto& [n, h] : before_) out.push_back(n);
  return out;
}

std::vector<std::string> Router::after_hook_names() const {
  std::vector<std::string> out;
  for (auto it = after_.rbegin(); it != after_.rend(); ++it) out.push_back(it->first);
  return out;
}

RouteMatch Router::match(const std::string& method, const std::string& path) const {
  RouteMatch m;
  auto parts = split_path(path);
  const std::string want = method == "HEAD" ? "GET" : method;
  long best = 0;
  // Only the routes the path could match, met in the order they were added (a tie goes to the first).
  for (const size_t at : candidates(parts)) {
    const Route& r = routes_[at];
    // Fresh for each route, since match_route may fill in some variables before it fails.
    std::map<std::string, std::string> params;
    auto score = match_route(r, parts, params);
    if (!score) continue;
    // Gathered from every pattern that fits, before the method is looked at, so that a 405 or an
    // OPTIONS answer can name the methods of all of them.
    for (auto& meth : r.methods) {
      if (std::find(m.allowed.begin(), m.allowed.end(), meth) == m.allowed.end()) m.allowed.push_back(meth);
      if (meth == "GET" && std::find(m.allowed.begin(), m.allowed.end(), "HEAD") == m.allowed.end())
        m.allowed.push_back("HEAD");
    }
    bool method_ok = std::find(r.methods.begin(), r.methods.end(), want) != r.methods.end();
    if (!method_ok) continue;
    // The test for no route yet is needed because scores can be negative: /files/<path:p> scores
    // 10 - 1000 = -990 and would never beat the starting 0.
    if (!m.route || *score > best) {
      m.route = &r;
      m.params = std::move(params);
      best = *score;
    }
  }
  // An empty list means that no pattern fitted; it stays empty and the status stays 404.
  if (!m.allowed.empty()) m.allowed.push_back("OPTIONS");
  if (m.route) m.status = 200;
  else if (!m.allowed.empty()) m.status = 405;
  return m;
}

Response Router::render_error(Request& req, const HttpError& e) const {
  if (error_renderer_) {
    try {
      return error_renderer_(req, e);
    } catch (const std::exception& x) {
      return render_crash(req, &x);
    }
  }
  Json body = {{"error", e.key}, {"code", e.code.empty() ? error_code_for(e.key, e.status) : e.code}};
  // Merged last, so an extra member named "error" or "code" replaces the one set above.
  if (e.extra.is_object())
    for (auto it = e.extra.begin(); it != e.extra.end(); ++it) body[it.key()] = it.value();
  return Response::json(body, e.status);
}

Response Router::render_crash(Request& req, const std::exception* e) const {
  log::error(std::string("Unhandled server error: ") + (e ? e->what() : "unknown error") + " (" + req.method + " " +
             req.path + ")");
  if (crash_renderer_) {
    try {
      return crash_renderer_(req, e);
    } catch (...) {  // the error page itself failed: the plain one below, the error logged above
    }
  }
  return Response::text("Internal Server Error (500). The error was recorded in tollmark.log.",
                        "text/plain; charset=utf-8", 500);
}

Response Router::guarded(Request& req, const std::function<Response()>& body, bool& failed) const {
  // Assumed true until `body` has returned, so no catch below has to set it. The catches are tried
  // in order, so the one for std::exception must stay behind the more specific ones.
  failed = true;
  try {
    Response res = body();
    failed = false;
    return res;
  } catch (const HttpError& e) {
    return render_error(req, e);
  } catch (const util::JsonTooLarge& e) {
    // A caller's JSON past one of its bounds: 413 naming the bound.
    return render_error(req, HttpError(413, "err_json_too_large", "json_too_large", Json{{"limit", e.limit()}, {"bound", e.bound()}}));
  } catch (const platform::WriteFailed& e) {
    // A write deep in a route that the route did not answer itself.
    return render_error(req, core::write_refusal(e.error(), (req.method + " " + req.path).c_str()));
  } catch (const core::DbError& e) {
    // A DbError is sorted in steps: a refused write, then a damaged file, then a locked database;
    // one that is none of these gets the crash answer.
    if (auto refused = core::db_write_refusal(e, req.method + " " + req.path)) return render_error(req, *refused);
    if (e.corrupt()) {
      // The job database file is damaged or is no database any more: the next start salvages it.
      log::error(std::string("Job database cannot be read: ") + e.what() + " (" + req.method + " " + req.path + ")");
      return render_error(req, HttpError(503, "err_database_unreadable", "database_unreadable"));
    }
    if (!e.busy()) return render_crash(req, &e);
    // The job database stayed locked (a long write, or its content being replaced): the request
    // may simply be tried again.
    log::warning(std::string("Job database busy: ") + e.what() + " (" + req.method + " " + req.path + ")");
    Response res = render_error(req, HttpError(503, "err_database_busy"));
    res.set_header("Retry-After", "1");
    return res;
  } catch (const std::filesystem::filesystem_error& e) {
    // A look or a read deep in a route that the disk failed and the route did not answer itself
    // (writes go through the write seam, above): told as a file that could not be read, with the
    // disk's reason and never the paths the error names.
    log::error(std::string("Unanswered file-system error: ") + e.what() + " (" + req.method + " " + req.path + ")");
    return render_error(req, HttpError(503, "err_could_not_read_file", "file_unreadable", Json{{"e", e.code().message()}}));
  } catch (const std::exception& e) {
    return render_crash(req, &e);
  } catch (...) {
    return render_crash(req, nullptr);
  }
}

std::optional<Response> Router::admit(Request& req) const {
  auto m = match(req.method, req.path);
  // Set before the hooks run, so a hook can decide by route name and parameters. A request without
  // a route still passes the hooks, and gets its 404 or 405 only in dispatch_admitted.
  if (m.route) {
    req.params = m.params;
    req.route_name = m.route->name;
  }
  bool answered = false;
  bool failed = false;
  Response res = guarded(req, [&] {
    for (auto& [name, hook] : before_) {
      if (auto r = hook(req)) {
        answered = true;
        return std::move(*r);
      }
    }
    return Response{};
  }, failed);
  // With no answer and no failure, the empty Response is dropped and the after-hooks are left to
  // dispatch_admitted; running them here too would apply them twice.
  if (!answered && !failed) return std::nullopt;
  run_after_hooks(req, res);
  return res;
}

Response Router::dispatch_admitted(Request& req) const {
  auto m = match(req.method, req.path);
  bool failed = false;
  Response res = guarded(req, [&] {
    // Comes before the 405 case, which is what match gives for OPTIONS when no route lists it. A
    // route that does list OPTIONS gets this answer too, and its handler is not called.
    if (req.method == "OPTIONS" && m.status != 404) {
      Response r = Response::empty(200);
      r.set_header("Allow", util::join(m.allowed, ", "));
      return r;
    }
    if (m.status == 404) throw HttpError(404, "Not Found");
    if (m.status == 405) {
      // Rendered here instead of thrown, because the Allow header has to be put on the finished
      // answer.
      Response r = render_error(req, HttpError(405, "Method Not Allowed"));
      r.set_header("Allow", util::join(m.allowed, ", "));
      return r;
    }
    return m.route->handler(req);
  }, failed);
  run_after_hooks(req, res);
  return res;
}

bool Router::set_body_limit(const std::string& name, size_t limit, Handler too_large) {
  return change_routes(routes_, name, [&](Route& r) {
    r.body_limit = limit;
    r.too_large = too_large;
  });
}

bool Router::set_takes_form(const std::string& name) {
  return change_routes(routes_, name, [](Route& r) { r.takes_form = true; });
}

bool Router::set_body_receiver(const std::string& name, BodyReceiverFactory factory) {
  return change_routes(routes_, name, [&](Route& r) { r.receiver = factory; });
}

Response Router::answer_refusal(Request& req, int status) const {
  auto m = status == 413 ? match(req.method, req.path) : RouteMatch{};
  // answer_error applies the after-hooks itself, so this path must return without reaching the
  // call below.
  if (!m.route || !m.route->too_large) return answer_error(req, HttpError(status, status_text(status)));
  // Filled in here as admit would do it, so the route's own answer and the after-hooks can read
  // them; no before-hook runs on this path.
  req.params = m.params;
  req.route_name = m.route->name;
  Response res;
  try {
    res = m.route->too_large(req);
  } catch (const HttpError& e) {
    res = render_error(req, e);
  } catch (const std::exception& e) {
    res = render_crash(req, &e);
  }
  run_after_hooks(req, res);
  return res;
}

Response Router::dispatch(Request& req) const {
  if (auto refused = admit(req)) return std::move(*refused);
  return dispatch_admitted(req);
}

Response Router::answer_error(Request& req, const HttpError& e) const {
  Response res = render_error(req, e);
  run_after_hooks(req, res);
  return res;
}

void Router::run_after_hooks(Request& req, Response& res) const {
  for (auto it = after_.rbegin(); it != after_.rend(); ++it) {
    // Each hook has its own try, so one that throws is logged and the rest still run; what it had
    // already changed in `res` stays. As the order is reversed, the hook added first has the last
    // word on the answer.
    try {
      it->second(req, res);
    } catch (const std::exception& e) {
      log::error(std::string("After-request hook ") + it->first + " failed: " + e.what());
    }
  }
}

}  // namespace tollmark::core
