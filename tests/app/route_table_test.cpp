// Every row of the route table is served by a handler, and a row without one stops the start.
#include <gtest/gtest.h>

#include <set>

#include "app/routes.hpp"
#include "core/route_table.hpp"
#include "support/test_app.hpp"

namespace tollmark::test {
namespace {

TEST(RouteTable, EveryRowHasItsHandler) {
  TestApp t;
  ASSERT_NO_THROW(core::register_routes(t.app()));
  std::set<std::string> routed;
  for (const auto& r : t.app().router.routes()) routed.insert(r.name);
  for (const auto& e : core::route_table()) EXPECT_TRUE(routed.count(e.handler)) << e.path;
}

TEST(RouteTable, RowWithoutHandlerStopsTheStartBeforeAnyRowIsAdded) {
  TestApp t;
  web::HandlerMap handlers;
  handlers["known"] = [](web::Request&) { return web::Response{}; };
  const std::vector<core::RouteEntry> table = {{{"GET"}, "/known", "known", "Web core"},
                                               {{"POST"}, "/api/lost", "lost_handler", "Jobs"}};
  try {
    core::bind_route_table(t.app(), handlers, table);
    FAIL() << "a row without a handler was bound";
  } catch (const std::logic_error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("/api/lost"), std::string::npos) << what;
    EXPECT_NE(what.find("lost_handler"), std::string::npos) << what;
    EXPECT_EQ(what.find("/known"), std::string::npos) << what;
  }
  EXPECT_TRUE(t.app().router.routes().empty());
}

}  // namespace
}  // namespace tollmark::test
