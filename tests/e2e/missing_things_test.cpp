// Every route that names a thing (in its path or its body), through HTTP against a served App,
// given the name of something that is not there: a job, a queue item, a part, a preset, a design,
// an upload, an artboard and its element, a file. Each answers 404 with a code saying what was not
// found, never 200 as if it had been done and never a 500; and nothing is changed by it.
#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app.hpp"
#include "core/route_table.hpp"
#include "core/services.hpp"
#include "designer/designer_fixture.hpp"
#include "db/schema.hpp"
#include "preview/rasteriser.hpp"
#include "rip/submit/upload_route.hpp"
#include "support/multipart_client.hpp"
#include "support/pdf_builder.hpp"
#include "support/shop_program.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/digest.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

// The rows whose variables name no record of the program: files it ships (pages, scripts, models,
// fonts), whose unknown names answer the plain 404 page; the barcode of whatever text it is given;
// a queue item's page, a page whose 404 is the HTML page (held with the queue's tests); a customer's
// history, empty for a name no queue item holds yet; the settings and the note an art file has,
// none for a file that has none.
bool names_a_record(const core::RouteEntry& row, const std::string& method) {
  static const char* const NOT_RECORDS[] = {"/autoprep/assets/", "/designer/<path:", "/designer/models/", "/designer/font/",
                                            "/api/barcode/",     "/job/",            "/api/customers/"};
  for (const char* prefix : NOT_RECORDS)
    if (row.path.starts_with(prefix)) return false;
  if (method == "GET" && (row.handler == "api_get_file_settings" || row.handler == "api_get_file_note")) return false;
  return row.path.find('<') != std::string::npos;
}

// A request that is sound but for the thing it names, so that what answers is the look for it.
struct Call {
  std::string body = "{}";
  std::string type = "application/json";
  std::string query;
  httplib::Headers headers;
};

Call body_call(std::string body, std::string type = "application/json") {
  Call c;
  c.body = std::move(body);
  c.type = std::move(type);
  return c;
}

Call query_call(std::string query) {
  Call c;
  c.body.clear();
  c.query = std::move(query);
  return c;
}

Call sound_call(const core::RouteEntry& row, const std::string& method) {
  static const std::map<std::string, Call> CALLS = {
      {"assign_preset_multi", body_call(R"({"tabs": ["Mugs"]})")},
      {"assign_profile", body_call(R"({"tab": "Mugs"})")},
      {"rename_job", body_call(R"({"new_name": "Renamed.pdf"})")},
      {"update_job_notes", body_call(R"({"notes": "x"})")},
      {"update_job_settings", body_call(R"({"opportunity": 2})")},
      {"open_job_file", body_call(R"({"field": "source_path"})")},
      {"download_job_file", query_call("?field=source_path")},
      {"reveal_media_path", body_call(R"({"what": "printer_folder"})")},
      {"bump_media_seed", body_call(R"({"kind": "purge"})")},
      {"api_save_file_settings", body_call(R"({"settings": {"copies": 2}})")},
      {"api_save_file_note", body_call(R"({"note": "x"})")},
      {"api_queue_update", body_call(R"({"notes": "x"})")},
      {"api_designer_doc_put", body_call(R"({"doc": {"schemaVersion": 1, "name": "Mug", "partId": "p1"}})")},
      {"api_designer_tile_put", body_call(zlib_of("pixels"), "application/octet-stream")},
      {"api_designer_lock", body_call(R"({"device": "device-one"})")},
      {"api_designer_place", body_call(R"({"item": "nothing", "layer_id": "art", "width_in": 1, "height_in": 1, "ppi": 300})")},
      {"api_designer_segment", body_call(R"({"layer": "art", "mask_layer": "mask", "pixels": [10, 10], "action": "subject"})")},
  };
  const auto it = CALLS.find(row.handler);
  Call call = it != CALLS.end() ? it->second : Call{};
  if (method == "GET") call.body.clear();
  if (row.handler.starts_with("api_designer")) call.headers.emplace("X-Designer-Device", "device-one");
  return call;
}

// The row's path with every variable the name of nothing ("<int:...>" a number no row has).
std::string path_of_nothing(const std::string& pattern) {
  std::string out;
  for (size_t at = 0; at < pattern.size();) {
    const size_t open = pattern.find('<', at);
    if (open == std::string::npos) {
      out += pattern.substr(at);
      break;
    }
    const size_t close = pattern.find('>', open);
    out += pattern.substr(at, open - at);
    const std::string var = pattern.substr(open + 1, close - open - 1);
    // A tile and a picture side have names of their own form; a version a number.
    out += var.starts_with("int:") ? "987654" : var == "tile" ? "2_3" : var == "side" ? "front" : var == "layer" ? "art" : "nothing";
    at = close + 1;
  }
  return out;
}

class MissingThings : public ::testing::Test {
 protected:
  TestApp t;
  TempDir shop{"tm-shop"};
  fs::path hot, art;

  void SetUp() override {
    const ShopFolders folders = start_shop_program(t, shop.path());
    hot = folders.hot;
    art = folders.art;
  }

  // Every file below the program folder and the shop's (by content, the logs aside) and every row
  // of the database.
  std::string held() {
    std::ostringstream out;
    std::error_code ec;
    for (const fs::path& root : {t.base_dir(), shop.path()})
      for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        const std::string name = it->path().filename().string();
        if (name.find(".log") != std::string::npos || name.rfind("tollmark_jobs.db", 0) == 0) continue;
        if (auto bytes = test::read_file(it->path())) out << it->path().string() << " " << util::sha256_hex(*bytes) << "\n";
      }
    core::Connection conn = db::get_db(t.app());
    for (const Json& table : conn.query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"))
      for (const Json& row : conn.query("SELECT * FROM \"" + table["name"].get<std::string>() + "\" ORDER BY rowid"))
        out << table["name"].get<std::string>() << " " << row.dump() << "\n";
    return out.str();
  }

  // What was wrong with the answer to a call naming a thing that is not there ("" when none).
  static std::string fault_of(const JsonReply& r) {
    if (r.status != 404) return "answered " + std::to_string(r.status);
    if (!r.body.is_object() || r.body.value("code", "").empty()) return "a 404 without a code";
    if (r.body.value("error", "").empty()) return "a 404 without a sentence";
    return "";
  }
};

TEST_F(MissingThings, EveryRouteNamingAThingThatIsNotThereAnswersNotFoundAndChangesNothing) {
  const std::string before = held();
  std::vector<std::string> faults;
  size_t walked = 0;
  for (const auto& row : core::route_table()) {
    const std::string path = path_of_nothing(row.path);
    for (const std::string& method : row.methods) {
      if (!names_a_record(row, method)) continue;
      ++walked;
      const Call call = sound_call(row, method);
      const JsonReply r = row.handler == "api_queue_upload_version"
                              ? post_multipart(t, path, {{"file", "v2.pdf", *test::read_file(art / "Mug.pdf")}})
                              : call_json(t, method, path + call.query, call.body, call.headers, call.type);
      if (const std::string fault = fault_of(r); !fault.empty())
        faults.push_back(method + " " + path + ": " + fault + " " + r.raw.substr(0, 200));
    }
  }
  EXPECT_GT(walked, 60u);
  std::ostringstream told;
  for (const auto& f : faults) told << f << "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " of " << walked << " calls:\n" << told.str();
  EXPECT_EQ(held(), before) << "a call naming nothing changed something";
}

// The routes that name what they act on in their body: each given a name of nothing (and otherwise
// a sound body). A route that acts on several items answers each item's result (the item that is
// not there a failed result with a code saying so), or the 404 when it names one.
TEST_F(MissingThings, EveryRouteNamingInItsBodyAThingThatIsNotThereSaysSo) {
  struct BodyCall {
    const char* method;
    const char* path;
    Json body;
    bool per_item = false;  // {"results": [...]} with the item's own result
  };
  const BodyCall calls[] = {
      {"POST", "/api/rename-tab", {{"old", "Nope"}, {"new", "Bowls"}}},
      {"POST", "/api/delete-tab", {{"category", "Nope"}}},
      {"DELETE", "/api/art-drop", {{"id", "nothing"}}},
      {"POST", "/api/prepare/configure", {{"temp_id", "0123456789abcdef"}, {"artboard_w_in", 2}, {"artboard_h_in", 2}}},
      {"POST", "/api/prepare/trap", {{"temp_id", "0123456789abcdef"}, {"primer_pct", 50}, {"trap_px", 25}, {"render_dpi", 72}}},
      {"POST", "/api/prepare/finalize", {{"temp_id", "0123456789abcdef"}, {"preset_id", "p1"}, {"filename", "mug.pdf"}}},
      {"POST", "/api/autoprep/prep", {{"file_id", "0123456789abcdef"}}},
      {"POST", "/api/queue", {{"path", (art / "Mug.pdf").string()}, {"preset_id", "nothing"}}},
      {"POST", "/api/queue/reorder", {{"ids", {987654, 987653}}}},
      {"POST", "/api/profiles-in-use/set", {{"group", "single:nothing"}, {"in_use", false}}},
      {"DELETE", "/api/art-folders", {{"path", (shop.path() / "never-pinned").string()}}},
      {"POST", "/api/unassigned/delete", {{"ids", {"nothing"}}}, true},
      {"POST", "/api/adopted/delete", {{"ids", {"nothing"}}}, true},
  };
  const std::string before = held();
  for (const auto& c : calls) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body.dump());
    const JsonReply r = call_json(t, c.method, c.path, c.body.dump(), {{"Content-Type", "application/json"}});
    if (!c.per_item || r.status == 404) {
      EXPECT_EQ(fault_of(r), "") << r.raw.substr(0, 300);
      continue;
    }
    EXPECT_EQ(r.status, 200) << r.raw.substr(0, 300);
    if (!r.body.is_object() || !r.body.contains("results") || r.body["results"].size() != 1) {
      ADD_FAILURE() << "no result of the one item: " << r.raw.substr(0, 300);
      continue;
    }
    const Json& item = r.body["results"][0];
    EXPECT_FALSE(item.value("ok", true)) << r.raw.substr(0, 300);
    EXPECT_TRUE(item.value("code", "").ends_with("not_found")) << r.raw.substr(0, 300);
  }
  EXPECT_EQ(held(), before) << "a call naming nothing changed something";
}

}  // namespace
}  // namespace tollmark::test
