// Customers and a customer's history.
#include <gtest/gtest.h>

#include "jobs/queue/queue_fixture.hpp"

namespace tollmark::jobs {
namespace {

// Checks the customer list and a customer's history through their HTTP routes, on queue items that
// each test creates first. The two routes treat canceled items differently: the list counts them,
// the history leaves them out.
class Customers : public test::QueueTest {};

TEST_F(Customers, ListedByItemCountThenName) {
  EXPECT_EQ(call("GET", "/api/customers").body, (Json{{"customers", Json::array()}}));
  // One of zeta's four items is canceled, yet the expected count is 4.
  for (int i = 0; i < 4; ++i) item({{"customer", "zeta"}, {"status", i == 0 ? "canceled" : "planned"}});
  for (int i = 0; i < 3; ++i) item({{"customer", "beta"}});
  for (int i = 0; i < 3; ++i) item({{"customer", "Alpha"}});
  // Names differing only in case stay separate customers, so Alpha keeps 3 and alpha gets 1. The
  // empty name below gets no entry.
  item({{"customer", "alpha"}});
  item({{"customer", ""}});
  auto r = call("GET", "/api/customers");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["customers"], Json::parse(R"([{"name":"zeta","jobs":4},{"name":"Alpha","jobs":3},
      {"name":"beta","jobs":3},{"name":"alpha","jobs":1}])"));
}

TEST_F(Customers, HistoryHoldsTheTwelveNewestLiveItems) {
  insert_job({{"id", "j"}, {"preset_name", "Mugs 720"}, {"resolution", "720x1440"}});
  std::vector<int64_t> ids;
  for (int i = 0; i < 15; ++i) {
    char ts[32];
    // The minute rises with i, so ids[14] is the newest and the twelve newest are ids[14] down to
    // ids[3].
    std::snprintf(ts, sizeof ts, "2026-03-01 10:%02d:00", i);
    ids.push_back(item({{"customer", "A/B Print"}, {"created_at", ts}, {"job_id", i == 14 ? "j" : i == 13 ? "gone" : ""}}));
  }
  // Newest of all by date, so it would take h[0] if canceled items were let in.
  item({{"customer", "A/B Print"}, {"status", "canceled"}, {"created_at", "2026-03-02 00:00:00"}});
  // The slash in the name is sent unescaped, so the route has to match a customer spanning two
  // path segments.
  const std::string url = "/api/customers/A/B%20Print/history";

  auto r = call("GET", url);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["customer"], "A/B Print");
  const Json& h = r.body["history"];
  ASSERT_EQ(h.size(), 12u);
  EXPECT_EQ(h[0]["id"], ids[14]);
  EXPECT_EQ(h[0]["rip_preset"], "Mugs 720");
  EXPECT_EQ(h[0]["rip_resolution"], "720x1440");
  EXPECT_TRUE(h[1]["rip_preset"].is_null());  // its job row is gone
  EXPECT_TRUE(h[2]["rip_resolution"].is_null());  // no job linked
  for (const char* key : {"id", "filename", "category", "quantity", "recipe", "due_date", "created_at", "status", "stage",
                          "rip_preset", "rip_resolution"})
    EXPECT_TRUE(h[0].contains(key)) << key;

  struct Case {
    std::string query;
    size_t size;
  };
  // Excluding ids[10] leaves 11: the gap is not filled with ids[2]. ids[0] is already outside the
  // twelve, and 0, an empty value or abc exclude nothing.
  for (const auto& c : std::vector<Case>{{"?exclude=" + std::to_string(ids[10]), 11},
                                         {"?exclude=" + std::to_string(ids[0]), 12},
                                         {"?exclude=0", 12},
                                         {"?exclude=", 12},
                                         {"?exclude=abc", 12}})
    EXPECT_EQ(call("GET", url + c.query).body["history"].size(), c.size) << c.query;

  // A customer with only canceled items gets the same empty array as an unknown name.
  item({{"customer", "Gone"}, {"status", "canceled"}});
  EXPECT_EQ(call("GET", "/api/customers/Gone/history").body["history"], Json::array());
  EXPECT_EQ(call("GET", "/api/customers/nobody/history").body["history"], Json::array());
}

}  // namespace
}  // namespace tollmark::jobs
