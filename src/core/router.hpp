#pragma once
// Our own route table and request pipeline on top of the transport:
// - patterns with variables <name>, <int:name> and <path:name>; a fixed segment beats a variable
//   at the same place, a `path` variable yields to every other matching pattern; paths match
//   exactly (a trailing slash makes another path);
// - GET routes answer HEAD; OPTIONS is answered for every path with the methods it allows;
//   no pattern: 404; only patterns of other methods: 405;
// - before-hooks run in list order and may answer (ending the chain); after-hooks run in reverse
//   order of registration on every answer, gate and error answers included;
// - handlers throw HttpError for HTTP errors; anything else becomes the friendly 500.
// Routes and hooks are registered during start-up, before serving; dispatch is then safe from
// any thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/http.hpp"

namespace tollmark::core {

using Handler = std::function<Response(Request&)>;
// Handler name (as in the route table) to handler; each subsystem adds its own.
using HandlerMap = std::map<std::string, Handler>;
using BeforeHook = std::function<std::optional<Response>(Request&)>;
using AfterHook = std::function<void(Request&, Response&)>;
// Chooses from an admitted request's head whether its route takes the body as it arrives: the
// receiver to feed, or null to have the body held in `Request::body` as usual.
using BodyReceiverFactory = std::function<std::shared_ptr<BodyReceiver>(Request&)>;
// Turns an HttpError into the answer (JSON under /api/, a page elsewhere).
using ErrorRenderer = std::function<Response(Request&, const HttpError&)>;
// Turns any other exception (null for an unknown one) into the friendly 500 answer.
using CrashRenderer = std::function<Response(Request&, const std::exception*)>;

struct RouteMatch {
  int status = 404;                       // 200 matched, 404 no pattern, 405 wrong method
  const struct Route* route = nullptr;
  std::map<std::string, std::string> params;
  std::vector<std::string> allowed;       // methods of the path (for 405 and OPTIONS)
};

struct Route {
  std::vector<std::string> methods;
  std::string pattern;
  std::string name;
  Handler handler;
  // compiled form
  struct Segment {
    enum Kind { Fixed, Plain, Int, Path } kind;
    std::string text;   // fixed text, or the variable's name
    std::string suffix; // fixed text after a plain variable in the same segment ("<id>.pdf")
  };
  std::vector<Segment> segments;
  bool has_path_var = false;
  // A body cap of its own (0: the transport's default for in-memory bodies), chosen from the
  // request head, and the answer to a body above it (unset: the transport's plain 413).
  size_t body_limit = 0;
  Handler too_large;
  BodyReceiverFactory receiver;  // unset: the body is held in memory
  bool takes_form = false;       // takes a multipart form (any other route answers one 415 from its head)
};

class Router {
 public:
  void add(std::vector<std::string> methods, const std::string& pattern, const std::string& name, Handler handler);
  // Replaces the handler of an already registered route by name (all its paths); false when absent.
  bool replace(const std::string& name, Handler handler);
  // Gives the routes of `name` their own body cap and the answer to a body above it; false when absent.
  bool set_body_limit(const std::string& name, size_t limit, Handler too_large);
  // Lets the routes of `name` take a multipart form (files and fields); false when absent.
  bool set_takes_form(const std::string& name);
  // Lets the routes of `name` take a body that is not a multipart form as it arrives; false when absent.
  bool set_body_receiver(const std::string& name, BodyReceiverFactory factory);
  void add_before(const std::string& name, BeforeHook hook, bool at_front = false);
  void add_after(const std::string& name, AfterHook hook);
  void set_error_renderer(ErrorRenderer r) { error_renderer_ = std::move(r); }
  void set_crash_renderer(CrashRenderer r) { crash_renderer_ = std::move(r); }

  RouteMatch match(const std::string& method, const std::string& path) const;
  // The full pipeline: match, before-hooks, handler, error handling, after-hooks.
  Response dispatch(Request& req) const;
  // The two halves of dispatch, for a transport that asks the gates before it reads the body:
  // admit matches the route and runs the before-hooks, giving the answer of the hook that answered
  // (after-hooks applied) or nullopt; dispatch_admitted then runs the handler with error handling
  // and the after-hooks.
  std::optional<Response> admit(Request& req) const;
  Response dispatch_admitted(Request& req) const;
  // The answer for an error found before dispatch (e.g. an oversized body), after-hooks applied.
  Response answer_error(Request& req, const HttpError& e) const;
  // The answer to a request the transport refused with `status` before dispatch: the matched
  // route's own answer to a body above its cap for 413 when it has one, else answer_error.
  Response answer_refusal(Request& req, int status) const;

  const std::vector<Route>& routes() const { return routes_; }
  std::vector<std::string> before_hook_names() const;
  std::vector<std::string> after_hook_names() const;  // in run order

 private:
  // Runs `body`, turning what it throws into the error or crash answer (`failed` then true).
  Response guarded(Request& req, const std::function<Response()>& body, bool& failed) const;
  Response render_error(Request& req, const HttpError& e) const;
  Response render_crash(Request& req, const std::exception* e) const;
  void run_after_hooks(Request& req, Response& res) const;

  std::vector<Route> routes_;
  // The routes by their segments, so that a path is tried only against the routes it could match:
  // a tree of segments (a fixed one by its text, any variable one under `variable`) ending at the
  // positions in routes_ of the routes without a `path` variable; those with one are always tried.
  struct SegmentTree {
    std::unordered_map<std::string, std::unique_ptr<SegmentTree>> fixed;
    std::unique_ptr<SegmentTree> variable;
    std::vector<size_t> routes;
  };
  // The positions of the routes `parts` could match, ascending.
  std::vector<size_t> candidates(const std::vector<std::string>& parts) const;
  SegmentTree tree_;
  std::vector<size_t> path_routes_;
  std::vector<std::pair<std::string, BeforeHook>> before_;
  std::vector<std::pair<std::string, AfterHook>> after_;
  ErrorRenderer error_renderer_;
  CrashRenderer crash_renderer_;
};

}  // namespace tollmark::core
