/*
 * Checks the router in two stages: match, which picks a route and its path variables, and
 * dispatch, which also runs hooks and handlers and turns exceptions into responses. The matching
 * and OPTIONS tests share the table from make_router, whose patterns overlap on purpose. The hook
 * and error tests build small routers of their own, and record calls in a trace or mark the
 * response with a header to show what ran.
 */
#include <gtest/gtest.h>

#include "core/connection.hpp"
#include "core/router.hpp"

namespace tollmark::core {
namespace {

Router make_router() {
  Router r;
  // The returned handler holds its own copy of n, since the router keeps it after this function's
  // locals are gone.
  auto named = [](std::string n) { return [n](Request& q) {
    Json params = Json::object();
    for (auto& [k, v] : q.params) params[k] = v;
    return Response::json({{"handler", n}, {"params", params}});
  }; };
  r.add({"GET"}, "/api/jobs", "get_jobs", named("get_jobs"));
  r.add({"GET"}, "/api/jobs/stats", "get_job_stats", named("get_job_stats"));
  r.add({"GET"}, "/api/jobs/<job_id>", "get_single_job", named("get_single_job"));
  r.add({"DELETE"}, "/api/jobs/<job_id>", "delete_job", named("delete_job"));
  // The int converter only decides whether the segment matches. The variable is still delivered as
  // text: "42" for /api/queue/42, while /api/queue/abc is a 404.
  r.add({"GET"}, "/api/queue/<int:item_id>", "api_queue_item", named("api_queue_item"));
  r.add({"GET"}, "/designer", "designer", named("designer"));
  r.add({"GET"}, "/designer/", "designer_slash", named("designer_slash"));
  // Registered before the font route below, although it also fits /designer/font/f1. The expected
  // match there is "font", so the more specific pattern wins whatever the order of registration.
  r.add({"GET"}, "/designer/<path:filename>", "designer_file", named("designer_file"));
  r.add({"GET"}, "/designer/font/<font_id>", "font", named("font"));
  // The path variable may span slashes but must leave the last segment to filename:
  // parts/x/y/file.pdf splits into parts/x/y and file.pdf.
  r.add({"GET"}, "/api/file-settings/<path:part_name>/<filename>", "fs", named("fs"));
  r.add({"GET"}, "/api/docs/<doc_id>/compiled/<compile_id>.pdf", "compiled", named("compiled"));
  r.add({"GET", "POST", "DELETE"}, "/api/art-drop", "art_drop", named("art_drop"));
  return r;
}

TEST(Router, MatchingRules) {
  struct Case {
    const char* name;
    const char* method;
    const char* path;
    int status;
    const char* handler;
    std::map<std::string, std::string> params;
  };
  // A path that fits some route under another method gives 405, a path that fits none gives 404.
  // /api/jobs/ is a 404 because the slash is significant and <job_id> does not match an empty
  // segment.
  const Case cases[] = {
      {"fixed beats variable", "GET", "/api/jobs/stats", 200, "get_job_stats", {}},
      {"variable", "GET", "/api/jobs/abc-123", 200, "get_single_job", {{"job_id", "abc-123"}}},
      {"other method same path", "DELETE", "/api/jobs/abc", 200, "delete_job", {{"job_id", "abc"}}},
      {"wrong method", "PUT", "/api/jobs/abc", 405, nullptr, {}},
      {"int converter digits", "GET", "/api/queue/42", 200, "api_queue_item", {{"item_id", "42"}}},
      {"int converter letters", "GET", "/api/queue/abc", 404, nullptr, {}},
      {"trailing slash is another path", "GET", "/api/jobs/", 404, nullptr, {}},
      {"exact designer", "GET", "/designer", 200, "designer", {}},
      {"designer slash", "GET", "/designer/", 200, "designer_slash", {}},
      {"path variable nested", "GET", "/designer/a/b/c.js", 200, "designer_file", {{"filename", "a/b/c.js"}}},
      {"fixed segment beats path", "GET", "/designer/font/f1", 200, "font", {{"font_id", "f1"}}},
      {"path then plain", "GET", "/api/file-settings/parts/x/y/file.pdf", 200, "fs",
       {{"part_name", "parts/x/y"}, {"filename", "file.pdf"}}},
      {"suffix in segment", "GET", "/api/docs/d1/compiled/c9.pdf", 200, "compiled", {{"doc_id", "d1"}, {"compile_id", "c9"}}},
      {"HEAD uses GET", "HEAD", "/api/jobs", 200, "get_jobs", {}},
      {"unknown path", "GET", "/nope", 404, nullptr, {}},
      {"multi-method", "DELETE", "/api/art-drop", 200, "art_drop", {}},
  };
  Router r = make_router();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = r.match(c.method, c.path);
    EXPECT_EQ(m.status, c.status);
    // Rows without a handler are refusals, for which only the status is checked.
    if (c.handler) {
      ASSERT_NE(m.route, nullptr);
      EXPECT_EQ(m.route->name, c.handler);
      EXPECT_EQ(m.params, c.params);
    }
  }
}

TEST(Router, HooksRunInOrderAndAfterHooksSeeGateAnswers) {
  Router r;
  std::vector<std::string> trace;
  r.add({"GET"}, "/x", "x", [&](Request&) {
    trace.push_back("handler");
    return Response::json({{"ok", true}});
  });
  r.add_before("b1", [&](Request&) -> std::optional<Response> { trace.push_back("b1"); return std::nullopt; });
  // The return type has to be spelled out, as the two returns have different types. Returning a
  // Response ends the request early, and nullopt passes it on to the next hook.
  r.add_before("b2", [&](Request& q) -> std::optional<Response> {
    trace.push_back("b2");
    if (q.has_query("stop")) return Response::json({{"gate", true}}, 401);
    return std::nullopt;
  });
  // The final true puts this hook ahead of those already added, so b0 runs first though it was
  // registered last.
  r.add_before("b0", [&](Request&) -> std::optional<Response> { trace.push_back("b0"); return std::nullopt; }, true);
  r.add_after("a1", [&](Request&, Response& s) { trace.push_back("a1"); s.set_header("X-A1", "1"); });
  r.add_after("a2", [&](Request&, Response&) { trace.push_back("a2"); });

  Request q;
  q.method = "GET";
  q.path = "/x";
  auto res = r.dispatch(q);
  EXPECT_EQ(res.status, 200);
  // After hooks run in reverse order of registration, a2 before a1.
  EXPECT_EQ(trace, (std::vector<std::string>{"b0", "b1", "b2", "handler", "a2", "a1"}));

  // The trace is shared by both requests and must be emptied first. This time b2 answers with 401,
  // so the handler is missing from the trace, yet both after hooks still run.
  trace.clear();
  Request g;
  g.method = "GET";
  g.path = "/x";
  g.query.emplace("stop", "1");
  res = r.dispatch(g);
  EXPECT_EQ(res.status, 401);
  EXPECT_EQ(res.header("X-A1"), "1");
  EXPECT_EQ(trace, (std::vector<std::string>{"b0", "b1", "b2", "a2", "a1"}));
}

TEST(Router, ErrorsBecomeAnswersWithHeaders) {
  Router r;
  // A body that only throws would be deduced as returning void, so the handler's return type is
  // written out.
  r.add({"GET"}, "/api/boom", "boom", [](Request&) -> Response { throw std::runtime_error("kaput"); });
  r.add({"GET"}, "/api/bad", "bad", [](Request&) -> Response { throw HttpError(400, "err_bad", "bad_input"); });
  // A job database that stays locked is a reason to try again; a damaged one is unavailable until
  // the next start salvages it (503, said so, but no use trying again at once).
  r.add({"GET"}, "/api/locked", "locked", [](Request&) -> Response { throw core::DbError(5, "database is locked"); });
  r.add({"GET"}, "/api/damaged", "damaged", [](Request&) -> Response { throw core::DbError(11, "malformed"); });
  r.add({"GET"}, "/api/not-a-db", "not_a_db", [](Request&) -> Response { throw core::DbError(26, "file is not a database"); });
  r.add_after("h", [](Request&, Response& s) { s.set_header("X-Seen", "yes"); });
  struct Case { const char* path; const char* method; int status; const char* retry_after; };
  // The 404 and 405 rows reach no handler, yet X-Seen is expected on them as well: after hooks
  // also see the answers the router makes itself. Only the locked row expects a Retry-After value.
  for (auto c : {Case{"/api/boom", "GET", 500, ""}, Case{"/api/bad", "GET", 400, ""}, Case{"/api/none", "GET", 404, ""},
                 Case{"/api/bad", "POST", 405, ""}, Case{"/api/locked", "GET", 503, "1"},
                 Case{"/api/damaged", "GET", 503, ""}, Case{"/api/not-a-db", "GET", 503, ""}}) {
    SCOPED_TRACE(c.path);
    Request q;
    q.method = c.method;
    q.path = c.path;
    auto res = r.dispatch(q);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.header("X-Seen"), "yes");
    EXPECT_EQ(res.header("Retry-After"), c.retry_after);
  }
}

TEST(Router, OptionsListsAllowedMethods) {
  Router r = make_router();
  Request q;
  q.method = "OPTIONS";
  q.path = "/api/art-drop";
  auto res = r.dispatch(q);
  EXPECT_EQ(res.status, 200);
  // The route was registered with GET, POST and DELETE. HEAD is added beside GET and OPTIONS at
  // the end, and the exact string fixes that order too.
  EXPECT_EQ(res.header("Allow"), "GET, HEAD, POST, DELETE, OPTIONS");
}

}  // namespace
}  // namespace tollmark::core
