// What a LAN device may store, through real sockets from a network of the test's own: every
// settings value has a size bound, notes and settings of art files are kept only for files that are
// there and of a bounded size, and a design document leaves the disk the margin this PC keeps,
// while this PC itself stores until the disk is full.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "core/http.hpp"
#include "db/schema.hpp"
#include "designer/data_folder.hpp"
#include "jobs/art_folders/file_settings.hpp"
#include "jobs/art_folders/settings_bounds.hpp"
#include "support/isolated_network.hpp"
#include "support/setup_done.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/text.hpp"
#include "web/languages.hpp"
#include "web/lan_access.hpp"
#include "web/stored_share.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* LAN = "192.168.1.77";
constexpr const char* THIS_PC = "127.0.0.1";

struct Reply {
  int status = 0;
  Json json;
};

class StoredBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    net_ = IsolatedNetwork::create({LAN}, &why);
    if (!net_) GTEST_SKIP() << why;
    web::load_translations(t_.app());
    mark_setup_done(t_.app());
    db::init_db(t_.app());
    fs::create_directories(art());
    std::ofstream(art() / "a.pdf") << "%PDF-1.4\n";
    t_.app().settings.update([&](Json& d) {
      d["art_folders"] = Json::array({art().string()});
      d["presets"] = Json::array({Json{{"id", "p1"}, {"name", "Gloss"}, {"assigned_categories", Json::array({"Mugs"})}}});
      d["dev_features"] = Json::array({"designer"});
    });
    t_.app().shipped_build = false;
    web::force_lan_ip(t_.app(), std::string("192.168.1.20"));
    ASSERT_EQ(t_.start_on(net_->listen_socket(PORT), PORT), PORT);
  }

  Reply call(const std::string& from, const std::string& method, const std::string& path, const std::string& body) {
    RawReply r = exchange(net_->client_socket(from), PORT, request_text(method, path, PORT, body));
    Reply out{r.status, Json()};
    if (auto parsed = util::try_parse_json(r.body)) out.json = *parsed;
    return out;
  }
  Reply call(const std::string& from, const std::string& method, const std::string& path, const Json& body) {
    return call(from, method, path, body.dump());
  }

  fs::path art() const { return outside_.path() / "art"; }
  Json stored() { return t_.app().settings.snapshot(); }
  int64_t rows(const char* table) {
    auto conn = t_.app().db.connect();
    return conn.scalar(std::string("SELECT COUNT(*) FROM ") + table)->get<int64_t>();
  }

  std::unique_ptr<IsolatedNetwork> net_;
  TempDir outside_;
  TestApp t_;
};

Json many(size_t n, const Json& value) {
  Json map = Json::object();
  for (size_t i = 0; i < n; ++i) map["Part " + std::to_string(i)] = value;
  return map;
}

TEST_F(StoredBounds, EverySettingsValueALanDeviceSetsHasASizeBound) {
  const size_t room = jobs::part_map_room(stored());  // the parts and presets known, and a few new
  Json names = Json::array();
  for (size_t i = 0; i <= room; ++i) names.push_back("Part " + std::to_string(i));
  Json nets = Json::array();
  for (size_t i = 0; i <= jobs::LAN_NETWORKS_MAX; ++i) nets.push_back("10.0." + std::to_string(i) + ".0/24");
  Json prices = Json::object();
  for (char c = 'a'; c < 'a' + static_cast<char>(jobs::INK_PRICE_CURRENCIES_MAX) + 1; ++c)
    prices[std::string("x") + c + "z"] = Json{{"cyan", 1}};
  const struct {
    const char* name;
    Json body;
    const char* field;
  } refused[] = {
      {"colour text", Json{{"alert_color", std::string(100000, 'f')}}, "alert_color"},
      {"part colour text", Json{{"media_colors", Json{{"Mugs", std::string(1000, 'f')}}}}, "media_colors"},
      {"part colours past the parts", Json{{"media_colors", many(room + 1, "#123456")}}, "media_colors"},
      {"part rotations past the parts", Json{{"media_rotations", many(room + 1, 90)}}, "media_rotations"},
      {"scan-code map past the parts", Json{{"scan_code_part_map", many(room + 1, "MUG")}}, "scan_code_part_map"},
      {"pinned parts past the parts", Json{{"pinned_parts", names}}, "pinned_parts"},
      {"networks", Json{{"lan_networks", nets}}, "lan_networks"},
      {"currencies", Json{{"ink_prices", prices}}, "ink_prices"},
      {"naming template", Json{{"isi_naming_template", std::string(300, 'a') + "{res}.isi"}}, "isi_naming_template"},
      {"folder text", Json{{"onyx_root", "/" + std::string(5000, 'a')}}, "onyx_root"},
  };
  const Json before = stored();
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const Reply r = call(LAN, "PUT", "/api/settings", c.body);
    EXPECT_EQ(r.status, 413) << r.json.dump().substr(0, 300);
    EXPECT_EQ(r.json.value("code", ""), "setting_too_large");
    EXPECT_EQ(r.json.value("field", ""), c.field);
    EXPECT_TRUE(r.json.contains("max"));
    EXPECT_EQ(stored(), before);
  }
  // Within the bounds, the values are taken.
  const Reply ok = call(LAN, "PUT", "/api/settings",
                        Json{{"alert_color", "#abcdef"}, {"media_colors", Json{{"Mugs", "#123456"}}},
                             {"pinned_parts", Json::array({"Mugs"})}});
  EXPECT_EQ(ok.status, 200) << ok.json.dump();
  EXPECT_EQ(stored().value("alert_color", ""), "#abcdef");
  EXPECT_LT(fs::file_size(t_.app().config_path()), 64u * 1024u);
}

TEST_F(StoredBounds, NotesAndSettingsAreKeptOnlyForFilesThatAreThereAndOfABoundedSize) {
  const std::string folder = core::url_encode(art().string());
  const std::string big(jobs::FILE_NOTE_MAX_BYTES + 1, 'n');
  const struct {
    const char* name;
    std::string path;
    Json body;
    int status;
  } cases[] = {
      {"a note for no file", "/api/file-notes/Mugs/none.pdf?folder=" + folder, Json{{"note", "rush"}}, 404},
      {"settings for no file", "/api/file-settings/Mugs/none.pdf?folder=" + folder, Json{{"settings", {{"copies", 2}}}}, 404},
      {"a note naming no folder", "/api/file-notes/Mugs/a.pdf", Json{{"note", "rush"}}, 404},
      {"a note for a file outside the art folders",
       "/api/file-notes/Mugs/a.pdf?folder=" + core::url_encode(outside_.path().string()), Json{{"note", "rush"}}, 403},
      {"a note too long", "/api/file-notes/Mugs/a.pdf?folder=" + folder, Json{{"note", big}}, 413},
      {"settings too long", "/api/file-settings/Mugs/a.pdf?folder=" + folder, Json{{"settings", {{"x", big}}}}, 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply r = call(LAN, "POST", c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.json.dump().substr(0, 300);
    EXPECT_TRUE(r.json.contains("error"));
  }
  EXPECT_EQ(rows("file_notes"), 0);
  EXPECT_EQ(rows("file_settings"), 0);
  // The file that is there takes both.
  EXPECT_EQ(call(LAN, "POST", "/api/file-notes/Mugs/a.pdf?folder=" + folder, Json{{"note", "rush"}}).status, 200);
  EXPECT_EQ(call(LAN, "POST", "/api/file-settings/Mugs/a.pdf?folder=" + folder, Json{{"settings", {{"copies", 2}}}}).status, 200);
  EXPECT_EQ(call(LAN, "GET", "/api/file-notes/Mugs/a.pdf?folder=" + folder, Json()).json.value("note", ""), "rush");
}

// The documents' folder on a small disk of its own, with less free than the margin this PC keeps:
// a LAN device's design is refused before anything is made, this PC's is stored.
TEST_F(StoredBounds, ADesignFromTheLanLeavesTheDiskMarginThisPcStoresOn) {
  const fs::path docs = designer::designer_data_root(t_.app()) / "docs";
  SmallDisk disk(docs, 8u << 20);
  if (!disk.available()) GTEST_SKIP() << disk.reason();
  const std::string doc = Json{{"doc", {{"schemaVersion", 1}, {"name", "Mug"}, {"partId", "p1"}}}}.dump();
  const Reply lan = call(LAN, "POST", "/api/designer/docs", doc);
  EXPECT_EQ(lan.status, 413) << lan.json.dump();
  EXPECT_EQ(lan.json.value("code", ""), "disk_margin");
  EXPECT_TRUE(fs::is_empty(docs));
  const Reply own = call(THIS_PC, "POST", "/api/designer/docs", doc);
  ASSERT_EQ(own.status, 201) << own.json.dump();
  // A tile of that design is refused the LAN device the same way.
  const std::string tile = "/api/designer/docs/" + own.json.value("id", "") + "/tiles/bg/0_0";
  std::string raw(64, 'x'), packed(compressBound(64), '\0');
  uLongf packed_size = packed.size();
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()), raw.size()), Z_OK);
  packed.resize(packed_size);
  const Reply lan_tile = call(LAN, "PUT", tile, packed);
  EXPECT_EQ(lan_tile.status, 413) << lan_tile.json.dump();
  EXPECT_EQ(lan_tile.json.value("code", ""), "disk_margin");
  EXPECT_EQ(call(THIS_PC, "PUT", tile, packed).status, 200);
  // A full disk is told as one.
  disk.fill();
  const Reply full = call(THIS_PC, "POST", "/api/designer/docs", doc);
  EXPECT_EQ(full.status, 507) << full.json.dump();
}

TEST(StoredShares, ADeviceStoresUpToItsShareAndGetsBackWhatItGaveBack) {
  TestApp t;
  web::StoredShares shares(t.app());
  EXPECT_TRUE(shares.take("192.168.1.77", web::STORED_PER_DEVICE_BYTES - 10));
  EXPECT_FALSE(shares.take("192.168.1.77", 11));
  EXPECT_TRUE(shares.take("192.168.1.78", 11));  // another device has a share of its own
  shares.give_back("192.168.1.77", 100);
  EXPECT_TRUE(shares.take("192.168.1.77", 11));
  EXPECT_EQ(shares.held("192.168.1.77"), web::STORED_PER_DEVICE_BYTES - 99);
}

}  // namespace
}  // namespace tollmark::test
