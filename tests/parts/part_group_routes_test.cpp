// The part group routes over HTTP on a real job database.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "jobs/jobs_fixture.hpp"
#include "support/log_capture.hpp"

namespace tollmark::parts {
namespace {

// Sends real HTTP requests to a served app and checks the status, the code and then what a later
// GET shows as stored. The set-up writes the two parts into the settings before serving, and
// create() makes the groups a test starts from. GET answers the groups of a part as an object
// keyed by group id, so the ids handed back by create() lead straight to a group's order, count
// and newest job. Jobs go straight into the database, and only their group is changed over HTTP.
class PartGroupRoutes : public test::JobsRouteTest {
 protected:
  void SetUp() override {
    JobsRouteTest::SetUp();
    app().settings.set("media_printer_folders", Json{{"Mugs", "C:\\Mugs"}, {"Caps", "C:\\Caps"}});
    serve();
  }
  // The id is needed both in later paths and as the key into the groups object. Use it for names
  // that must be accepted, since anything but 201 fails the test.
  std::string create(const std::string& part, const std::string& name) {
    auto r = call("POST", "/api/media/" + part + "/groups", Json{{"name", name}});
    EXPECT_EQ(r.status, 201) << r.body.dump();
    return r.body["group"]["id"].get<std::string>();
  }
};

TEST_F(PartGroupRoutes, NameCheckAnswersItsCodes) {
  // The one stored name that the clash rows run into, and the one group the count after the loop
  // expects.
  create("Mugs", "Rush");
  struct Case {
    std::string path;
    std::string body;
    int status;
    std::string code;
  } cases[] = {
      {"/api/media/Mugs/groups", "", 400, "name_required"},
      {"/api/media/Mugs/groups", R"({"name": "   "})", 400, "name_required"},
      {"/api/media/Mugs/groups", R"({"name": null})", 400, "name_required"},
      {"/api/media/Mugs/groups", "not json", 400, "name_required"},
      {"/api/media/Mugs/groups", Json{{"name", std::string(41, 'x')}}.dump(), 400, "name_too_long"},
      {"/api/media/Mugs/groups", R"({"name": " rUSH "})", 409, "name_in_use"},
      {"/api/media/Nowhere/groups", R"({"name": "Rush"})", 404, "part_not_found"},
      {"/api/media/Nowhere/groups", "", 404, "part_not_found"},
      // A name that is no text is refused naming the field, never stored as its JSON.
      {"/api/media/Mugs/groups", R"({"name": [7]})", 400, "invalid"},
      {"/api/media/Mugs/groups", R"({"name": {"a": "Rush"}})", 400, "invalid"},
  };
  // The rows also fix which check comes first: an empty body sent to an unknown part answers 404
  // part_not_found, not 400 name_required. " rUSH " clashes with "Rush", so neither case nor outer
  // spaces make a name new.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    auto r = call("POST", c.path, c.body);
    EXPECT_EQ(r.status, c.status);
    // The default of value() turns a missing code into a plain mismatch instead of an exception,
    // so the remaining rows still run.
    EXPECT_EQ(r.body.value("code", ""), c.code);
    if (c.code == "invalid") {
      EXPECT_EQ(r.body.value("field", ""), "name");
    }
  }
  EXPECT_EQ(call("GET", "/api/media/Mugs/groups").body["groups"].size(), 1u);
  auto r = call("POST", "/api/media/Mugs/groups", Json{{"name", "RUSH"}});
  // The message carries the name as stored, "Rush", not the "RUSH" that was sent.
  EXPECT_EQ(r.body["error"], core::fill(t("err_group_name_in_use"), Json{{"name", "Rush"}}));
  // Exactly 40 characters (not bytes) pass, and the same name may live in another part.
  const std::string forty = std::string(20, 'x') + "ääääääääääääääääääää";
  // Twenty x and twenty ä are 60 bytes in UTF-8, so a limit counted in bytes would refuse this
  // name, while the 41 plain x above are one character too many.
  EXPECT_EQ(call("POST", "/api/media/Mugs/groups", Json{{"name", forty}}).status, 201);
  EXPECT_EQ(call("POST", "/api/media/Caps/groups", Json{{"name", "Rush"}}).status, 201);
}

TEST_F(PartGroupRoutes, CreateRenameDeleteKeepOrderAndLog) {
  const std::string a = create("Mugs", "One");
  const std::string b = create("Mugs", "Two");
  const std::string c = create("Mugs", "Three");
  // Orders count from 1 within the part, so the third group gets 3.
  EXPECT_EQ(call("GET", "/api/media/Mugs/groups").body["groups"][c]["order"], 3);
  EXPECT_EQ(call("DELETE", "/api/media/Mugs/groups/" + c).body["ungrouped"], 0);
  const std::string again = create("Mugs", "Again");
  // With orders 1 and 2 left after the delete, the next group gets 3 again: a deleted group does
  // not use up its number.
  EXPECT_EQ(call("GET", "/api/media/Mugs/groups").body["groups"][again]["order"], 3);
  EXPECT_EQ(call("DELETE", "/api/media/Mugs/groups/" + b).status, 200);
  Json groups = call("GET", "/api/media/Mugs/groups").body["groups"];
  EXPECT_EQ(groups[a]["order"], 1);
  EXPECT_FALSE(groups.contains(b));

  {
    test::LogCapture log;
    auto same = call("PUT", "/api/media/Mugs/groups/" + a, Json{{"name", "One"}});
    EXPECT_EQ(same.status, 200);
    // Comparing the whole object also fixes how a group without jobs looks: count 0 and an empty
    // newest, not a missing key.
    EXPECT_EQ(same.body["group"], (Json{{"id", a}, {"name", "One"}, {"count", 0}, {"newest", ""}, {"order", 1}}));
    EXPECT_FALSE(log.contains("renamed"));
    // A change of case alone is a real rename. The clash check has to leave out the group itself,
    // or "ONE" would be refused because of its own "One".
    EXPECT_EQ(call("PUT", "/api/media/Mugs/groups/" + a, Json{{"name", "ONE"}}).body["group"]["name"], "ONE");
    EXPECT_TRUE(log.contains("Group 'One' in part 'Mugs' renamed to 'ONE'"));
  }
  EXPECT_EQ(call("PUT", "/api/media/Mugs/groups/" + a, Json{{"name", "Again"}}).status, 409);
  // A group of another part is not found through this part's path.
  const std::string cap = create("Caps", "Cap group");
  EXPECT_EQ(call("PUT", "/api/media/Mugs/groups/" + cap, Json{{"name", "x"}}).body["code"], "group_not_found");
  EXPECT_EQ(call("DELETE", "/api/media/Mugs/groups/" + cap).body["code"], "group_not_found");
  // GET of a part the settings do not know shows what is stored under that name; with nothing
  // stored there either, the part is not found.
  EXPECT_EQ(call("GET", "/api/media/Nowhere/groups").body["code"], "part_not_found");
}

TEST_F(PartGroupRoutes, JobsMoveBetweenGroupsOfTheirPartOnly) {
  insert_job({{"id", "j1"}, {"category", "Mugs"}, {"timestamp", "2026-02-01 10:00:00"}});
  // Removed and dated a day after j1, so if it were counted by mistake, both count and newest
  // would show it.
  insert_job({{"id", "j2"},
              {"category", "Mugs"},
              {"timestamp", "2026-02-02 10:00:00"},
              {"removed_at", "2026-02-03 10:00:00"}});
  insert_job({{"id", "j3"}, {"category", "Caps"}});
  const std::string a = create("Mugs", "A");
  const std::string b = create("Mugs", "B");
  const std::string cap = create("Caps", "C");
  EXPECT_EQ(call("PUT", "/api/jobs/j1/group", Json{{"group", a}}).body, (Json{{"ok", true}, {"group", a}}));
  EXPECT_EQ(call("PUT", "/api/jobs/j2/group", Json{{"group", a}}).status, 200);
  Json group = call("GET", "/api/media/Mugs/groups").body["groups"][a];
  EXPECT_EQ(group["count"], 1);  // the removed job is not counted
  EXPECT_EQ(group["newest"], "2026-02-01 10:00:00");

  // The group exists, but in Caps while j1 belongs to Mugs, so the answer differs from that for an
  // unknown group.
  auto other = call("PUT", "/api/jobs/j1/group", Json{{"group", cap}});
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(other.body["code"], "group_not_in_part");
  // A job is in one group at a time: this move takes j1 out of A, which leaves only the removed j2
  // there for the delete further down to count.
  EXPECT_EQ(call("PUT", "/api/jobs/j1/group", Json{{"group", b}}).body["group"], b);
  EXPECT_EQ(call("GET", "/api/media/Mugs/groups").body["groups"][b]["count"], 1);
  // A group nested deeper than a caller's text may be is refused by its bound, never read as an
  // empty body (which would take the job out of its group).
  const std::string deep = "{\"group\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto nested = call("PUT", "/api/jobs/j1/group", deep);
  EXPECT_EQ(nested.status, 413) << nested.body.dump();
  EXPECT_EQ(nested.body.value("code", ""), "json_too_large");
  // Still 1, so the refused request left j1 where it was.
  EXPECT_EQ(call("GET", "/api/media/Mugs/groups").body["groups"][b]["count"], 1);
  // An empty body means no group, and it succeeds even for a job that had none.
  EXPECT_EQ(call("PUT", "/api/jobs/j3/group", "").body, (Json{{"ok", true}, {"group", ""}}));
  EXPECT_EQ(call("PUT", "/api/jobs/nope/group", Json{{"group", a}}).body["code"], "job_not_found");

  // Deleting a group counts every membership, the removed job's too.
  EXPECT_EQ(call("DELETE", "/api/media/Mugs/groups/" + a).body["ungrouped"], 1);
  EXPECT_EQ(call("PUT", "/api/jobs/j1/group", Json{{"group", ""}}).body["group"], "");
  EXPECT_EQ(call("GET", "/api/media/Mugs/groups").body["groups"][b]["count"], 0);
}

TEST_F(PartGroupRoutes, ConcurrentCreatesOfOneNameStoreItOnce) {
  constexpr int kRequests = 8;
  // Sized before the threads start, so each one writes only its own element and the vector never
  // grows under them; the results are read after the joins.
  std::vector<int> statuses(kRequests);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i)
    threads.emplace_back([&, i] {
      // Odd and even requests differ only in case, so all eight compete for one name: one gets 201
      // and the other seven 409.
      statuses[i] = call("POST", "/api/media/Mugs/groups", Json{{"name", i % 2 ? "Night" : "NIGHT"}}).status;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), kRequests - 1);

  std::vector<std::thread> more;
  for (int i = 0; i < kRequests; ++i)
    more.emplace_back([&, i] { call("POST", "/api/media/Mugs/groups", Json{{"name", "G" + std::to_string(i)}}); });
  for (auto& th : more) th.join();
  std::set<int64_t> orders;
  const Json groups = call("GET", "/api/media/Mugs/groups").body["groups"];
  // Looping over a JSON object gives its values, here the groups, not their ids.
  for (const auto& g : groups) orders.insert(g["order"].get<int64_t>());
  // Eight new groups and the winner of the first round make nine. The set drops repeats, so two
  // creates that were given the same order would leave fewer.
  EXPECT_EQ(orders.size(), static_cast<size_t>(kRequests + 1));
}

}  // namespace
}  // namespace tollmark::parts
