// Every row of the route table is served by a handler, and a row without one stops the start.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>

#include "app/routes.hpp"
#include "core/route_table.hpp"
#include "support/test_app.hpp"

namespace tollmark::test {
namespace {

// Every handler a subsystem registers is served by a row (none is left without an address), and no
// method and path is in two rows (the second would never be reached).
TEST(RouteTable, EveryHandlerHasARowAndNoRowComesTwice) {
  TestApp t;
  const core::HandlerMap handlers = app::subsystem_handlers(t.app());
  std::set<std::string> bound;
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& e : core::route_table()) {
    bound.insert(e.handler);
    EXPECT_TRUE(handlers.count(e.handler)) << e.path << " has no handler " << e.handler;
    for (const auto& m : e.methods) EXPECT_TRUE(seen.insert({m, e.path}).second) << m << " " << e.path << " twice";
  }
  for (const auto& [name, handler] : handlers) EXPECT_TRUE(bound.count(name)) << "no row serves " << name;
}

// The caller gate reads who may call by handler: rows that share one say the same.
TEST(RouteTable, RowsOfOneHandlerNameTheSameCallers) {
  std::map<std::string, core::Callers> by_handler;
  for (const auto& e : core::route_table()) {
    auto [it, added] = by_handler.emplace(e.handler, e.callers);
    EXPECT_TRUE(added || it->second == e.callers) << e.path;
    EXPECT_EQ(core::route_callers(e.handler), e.callers) << e.path;
  }
  EXPECT_EQ(core::route_callers("no_such_handler"), core::Callers::lan);
}

TEST(RouteTable, RowWithoutHandlerStopsTheStartBeforeAnyRowIsAdded) {
  TestApp t;
  core::HandlerMap handlers;
  handlers["known"] = [](core::Request&) { return core::Response{}; };
  const std::vector<core::RouteEntry> table = {{{"GET"}, "/known", "known", "Web core", core::Callers::lan},
                                               {{"POST"}, "/api/lost", "lost_handler", "Jobs", core::Callers::lan}};
  try {
    app::bind_route_table(t.app(), handlers, table);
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
