// What a LAN device may store, through real sockets from a network of the test's own: every
// settings value has a size bound, notes and settings of art files are kept only for files that are
// there and of a bounded size, and what a LAN device stores in the designer (designs, tiles,
// versions, pictures, fonts, part templates, what its compiles, sends, placements and masks write),
// what it makes of artboards and part groups it makes count against its share and
// leave the disk the margin this PC keeps, while this PC itself stores until the disk is full.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <zlib.h>

#include "core/http.hpp"
#include "db/schema.hpp"
#include "designer/colour/font_builder.hpp"
#include "designer/data_folder.hpp"
#include "designer/names.hpp"
#include "designer/place/job_runner.hpp"
#include "designer/place/library_items.hpp"
#include "designer/segment/segment_runtime.hpp"
#include "designer/segment/stub_runtime.hpp"
#include "designer/send/rip_recompile.hpp"
#include "designer/send/send_records.hpp"
#include "jobs/art_folders/file_settings.hpp"
#include "jobs/art_folders/settings_bounds.hpp"
#include "prep/artboard/artboard_store.hpp"
#include "prep/raster_io.hpp"
#include "support/eventually.hpp"
#include "support/isolated_network.hpp"
#include "support/pdf_builder.hpp"
#include "support/setup_done.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/base64.hpp"
#include "util/ids.hpp"
#include "util/png.hpp"
#include "util/text.hpp"
#include "web/caller_limits.hpp"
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

// A room a LAN device's call is refused in: made narrow, then wide again, and the code it gets.
struct Narrowed {
  const char* name;
  std::function<void()> narrow, widen;
  const char* code;
};

class StoredBounds : public ::testing::Test {
 protected:
  // The two rooms a LAN device's store is refused in: its share full (what it had left is kept in
  // `rest` to be given back), or the disk at the margin.
  // An artboard this PC made, with one PDF element "abc123abc123" (a grey square) and its
  // thumbnail; its id, or "" (the failure reported) when it could not be made.
  std::string artboard_with_element() {
    t_.app().settings.set("dev_features", Json::array({"designer", "prepress"}));
    const Reply board = call(THIS_PC, "POST", "/api/autoprep/artboard/new", Json::object());
    EXPECT_EQ(board.status, 200) << board.json.dump();
    const std::string id = board.json.value("artboard_id", "");
    const auto element = prep::element_paths(t_.app(), id, "abc123abc123");
    if (id.empty() || !element) {
      ADD_FAILURE() << "no artboard element";
      return "";
    }
    PageDef page;
    page.media = Rect{0, 0, 72, 72};
    page.content = fill_rect_gray(0, 0, 72, 72);
    one_page_pdf(element->pdf, page);
    std::ofstream(element->thumb) << "thumb";
    return id;
  }

  std::vector<Narrowed> narrowed_rooms(uint64_t& rest) {
    auto shares = t_.app().service<web::StoredShares>();
    const std::string device = web::device_of(LAN);
    return {
        {"past its share",
         [shares, device, &rest] {
           rest = web::STORED_PER_DEVICE_BYTES - shares->held(device);
           ASSERT_TRUE(shares->take(device, rest));
         },
         [shares, device, &rest] { shares->give_back(device, rest); }, "stored_share"},
        {"at the margin", [this] { t_.faults().set_free_space(8u << 20); }, [this] { t_.faults().set_free_space(std::nullopt); },
         "disk_margin"},
    };
  }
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

class DesignerStores;

// The designer's routes that store what a caller sends besides its designs and tiles: versions,
// version pictures, font uploads, part templates and their changes. Each case is made ready by this
// PC and names the call the LAN device then makes.
struct DesignerStore {
  const char* name;
  std::function<std::string(DesignerStores&)> ready;  // this PC's calls before; the path called
  const char* method;
  std::string body;
  int stored_status;  // this PC's answer to the same call
};

class DesignerStores : public StoredBounds {
 protected:
  Reply own(const std::string& method, const std::string& path, const std::string& body) {
    return call(THIS_PC, method, path, body);
  }
  std::string own_design() {
    const Reply r = own("POST", "/api/designer/docs", Json{{"doc", {{"schemaVersion", 1}, {"name", "Mug"}, {"partId", "p1"}}}}.dump());
    EXPECT_EQ(r.status, 201) << r.json.dump();
    return r.json.value("id", "");
  }
  fs::path data_root() { return designer::designer_data_root(t_.app()); }
  // Every file and folder below the designer's data folder, with the size of each file.
  std::map<std::string, uintmax_t> tree() {
    std::map<std::string, uintmax_t> out;
    for (const auto& e : fs::recursive_directory_iterator(data_root()))
      out[fs::relative(e.path(), data_root()).string()] = e.is_regular_file() ? e.file_size() : 0;
    return out;
  }
  // The cases; `round` makes the font and the templates of one round differ from another's.
  static std::vector<DesignerStore> cases(const std::string& round) {
    FontSpec font;
    font.family = "Shop " + round;
    font.postscript = "Shop-" + round;
    const std::string name = round + " mug";
    Json made = {{"max_diameter_mm", 80}, {"total_height_mm", 100}, {"print_height_mm", 90}, {"name", name}};
    Json changed = made;
    changed["name"] = name + " with a longer name";
    return {
        {"a version", [](DesignerStores& t) { return "/api/designer/docs/" + t.own_design() + "/versions"; }, "POST",
         Json{{"label", "proof"}}.dump(), 201},
        {"a version picture",
         [](DesignerStores& t) {
           const std::string doc = t.own_design();
           EXPECT_EQ(t.own("POST", "/api/designer/docs/" + doc + "/versions", "{}").status, 201);
           return "/api/designer/docs/" + doc + "/versions/1/pictures/front";
         },
         "PUT", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(1000, 'p'), 200},
        {"a font upload", [](DesignerStores&) { return std::string("/api/designer/fonts"); }, "POST", font_file(font), 200},
        {"a part template", [](DesignerStores&) { return std::string("/api/designer/parts"); }, "POST", made.dump(), 201},
        {"a part template made larger",
         [made](DesignerStores& t) {
           const Reply r = t.own("POST", "/api/designer/parts", made.dump());
           EXPECT_EQ(r.status, 201) << r.json.dump();
           return "/api/designer/parts/" + r.json.value("id", "");
         },
         "PUT", changed.dump(), 200},
    };
  }
  // Makes each case ready, has the LAN device refused with `code`, the data folder left as it was,
  // and has this PC's same call stored.
  void refused_then_stored_by_this_pc(const char* code) {
    for (const auto& c : cases("Tall")) {
      SCOPED_TRACE(c.name);
      const std::string path = c.ready(*this);
      const auto before = tree();
      const Reply lan = call(LAN, c.method, path, c.body);
      EXPECT_EQ(lan.status, 413) << lan.json.dump().substr(0, 300);
      EXPECT_EQ(lan.json.value("code", ""), code);
      EXPECT_EQ(tree(), before);
      const Reply pc = own(c.method, path, c.body);
      EXPECT_EQ(pc.status, c.stored_status) << pc.json.dump().substr(0, 300);
      EXPECT_NE(tree(), before);
    }
  }
};

// The designer's folder on a small disk of its own, with less free than the margin this PC keeps.
TEST_F(DesignerStores, WhatALanDeviceStoresInTheDesignerLeavesTheDiskMargin) {
  SmallDisk disk(data_root(), 8u << 20);
  if (!disk.available()) GTEST_SKIP() << disk.reason();
  refused_then_stored_by_this_pc("disk_margin");
}

// A LAN device that stored its whole share elsewhere stores nothing more in the designer; with
// room in its share again, what it stores there counts.
TEST_F(DesignerStores, WhatALanDeviceStoresInTheDesignerCountsAgainstItsShare) {
  auto shares = t_.app().service<web::StoredShares>();
  const std::string device = web::device_of(LAN);
  ASSERT_TRUE(shares->take(device, web::STORED_PER_DEVICE_BYTES));
  refused_then_stored_by_this_pc("stored_share");
  shares->give_back(device, web::STORED_PER_DEVICE_BYTES);
  for (const auto& c : cases("Short")) {
    SCOPED_TRACE(c.name);
    const std::string path = c.ready(*this);
    const uint64_t held = shares->held(device);
    const Reply lan = call(LAN, c.method, path, c.body);
    EXPECT_EQ(lan.status, c.stored_status) << lan.json.dump().substr(0, 300);
    EXPECT_GT(shares->held(device), held);
  }
}

// On a disk that cannot share a tile through a link, a version holds a copy of each tile of the
// design: the copies count too, before they are made.
TEST_F(DesignerStores, TheTileCopiesOfALanDevicesVersionCountInItsShare) {
  const std::string doc = own_design();
  const std::string versions = "/api/designer/docs/" + doc + "/versions";
  std::string raw(4096, 'x'), tile(compressBound(raw.size()), '\0');
  uLongf tile_size = tile.size();
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(tile.data()), &tile_size, reinterpret_cast<const Bytef*>(raw.data()), raw.size()), Z_OK);
  tile.resize(tile_size);
  ASSERT_EQ(own("PUT", "/api/designer/docs/" + doc + "/tiles/bg/0_0", tile).status, 200);
  ASSERT_EQ(own("POST", versions, "{}").status, 201);
  t_.faults().fail_links(EXDEV);
  auto shares = t_.app().service<web::StoredShares>();
  const std::string device = web::device_of(LAN);
  // Room for the version's own copy of the document, none for the tile's.
  ASSERT_TRUE(shares->take(device, web::STORED_PER_DEVICE_BYTES - web::STORED_ITEM_MIN_BYTES));
  const uint64_t held = shares->held(device);
  const auto before = tree();
  const Reply refused = call(LAN, "POST", versions, std::string("{}"));
  EXPECT_EQ(refused.status, 413) << refused.json.dump();
  EXPECT_EQ(refused.json.value("code", ""), "stored_share");
  EXPECT_EQ(tree(), before);
  EXPECT_EQ(shares->held(device), held);  // the document's count went back
  shares->give_back(device, held);
  const Reply made = call(LAN, "POST", versions, std::string("{}"));
  EXPECT_EQ(made.status, 201) << made.json.dump();
  EXPECT_EQ(shares->held(device), web::STORED_ITEM_MIN_BYTES + tile.size());
  EXPECT_EQ(own("POST", versions, "{}").status, 201);
}

// What a LAN device stored goes back to its share once it is deleted, by the device or by this PC:
// a tile of a design, a file's settings, a part group, a part template, an artboard element's copy
// and a picture drawn from an element.
TEST_F(DesignerStores, WhatALanDeviceStoredGoesBackToItsShareOnceDeleted) {
  auto shares = t_.app().service<web::StoredShares>();
  const std::string device = web::device_of(LAN);
  const std::string board = artboard_with_element();
  ASSERT_FALSE(board.empty());
  const std::string elements = "/api/autoprep/artboard/" + board + "/element/";
  std::string raw(64, 'x'), tile(compressBound(64), '\0');
  uLongf tile_size = tile.size();
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(tile.data()), &tile_size, reinterpret_cast<const Bytef*>(raw.data()), raw.size()), Z_OK);
  tile.resize(tile_size);
  const std::string settings = "/api/file-settings/Mugs/a.pdf?folder=" + core::url_encode(art().string());
  const Json part = {{"max_diameter_mm", 80}, {"total_height_mm", 100}, {"print_height_mm", 90}, {"name", "Gone mug"}};
  // Each stores as the LAN device and names what deletes it.
  const std::vector<std::pair<const char*, std::function<std::string()>>> cases = {
      {"a tile",
       [&] {
         const std::string path = "/api/designer/docs/" + own_design() + "/tiles/bg/0_0";
         EXPECT_EQ(call(LAN, "PUT", path, tile).status, 200);
         return path;
       }},
      {"a file's settings",
       [&] {
         EXPECT_EQ(call(LAN, "POST", settings, Json{{"settings", {{"copies", 2}}}}).status, 200);
         return settings;
       }},
      {"a part group",
       [&] {
         const Reply r = call(LAN, "POST", "/api/media/Mugs/groups", Json{{"name", "Gone"}});
         EXPECT_EQ(r.status, 201) << r.json.dump();
         return "/api/media/Mugs/groups/" + r.json["group"].value("id", "");
       }},
      {"a part template",
       [&] {
         const Reply r = call(LAN, "POST", "/api/designer/parts", part.dump());
         EXPECT_EQ(r.status, 201) << r.json.dump();
         return "/api/designer/parts/" + r.json.value("id", "");
       }},
      {"an element's copy",
       [&] {
         const Reply r = call(LAN, "POST", elements + "abc123abc123/duplicate", Json::object());
         EXPECT_EQ(r.status, 200) << r.json.dump();
         return elements + r.json.value("elem_id", "");
       }},
      {"a picture drawn from an element",
       [&] {
         const Reply r = call(LAN, "POST", elements + "abc123abc123/rasterize", Json::object());
         EXPECT_EQ(r.status, 200) << r.json.dump();
         return elements + r.json.value("elem_id", "");
       }},
  };
  for (const char* deleter : {LAN, THIS_PC})
    for (const auto& [name, store] : cases) {
      SCOPED_TRACE(std::string(name) + ", deleted by " + deleter);
      const uint64_t before = shares->held(device);
      const std::string path = store();
      EXPECT_GT(shares->held(device), before);
      const Reply gone = call(deleter, "DELETE", path, std::string());
      EXPECT_EQ(gone.status / 100, 2) << gone.json.dump();
      EXPECT_EQ(shares->held(device), before);
    }
  EXPECT_EQ(shares->remembered(), 0u);
  // An element refused (a file that is no PDF) keeps nothing counted.
  const std::string form = "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"bad.pdf\"\r\n"
                           "Content-Type: application/pdf\r\n\r\nnot a pdf\r\n--b--\r\n";
  const uint64_t before = shares->held(device);
  const RawReply refused = exchange(net_->client_socket(LAN), PORT,
                                    "POST " + elements.substr(0, elements.size() - 1) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                        std::to_string(PORT) + "\r\nConnection: close\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                                        "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form);
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(shares->held(device), before);
  EXPECT_EQ(shares->remembered(), 0u);
}

// The designer's jobs that write what a caller asks for (compiled PDFs, sends, placed layers,
// masks): what they may write at most is asked of a LAN device's share and of the disk margin when
// the route starts the job, and what they did not write goes back when it ends. Each case is made
// ready by this PC (a design of its own, with a raster layer "t" and a version) and names the
// call the LAN device then makes.
struct DesignerJobCall {
  std::string path, body;
};
struct DesignerJobCase {
  const char* name;
  std::function<DesignerJobCall(class DesignerJobStores&)> ready;
};

class DesignerJobStores : public DesignerStores {
 protected:
  void SetUp() override {
    DesignerStores::SetUp();
    if (IsSkipped()) return;
    // A model and a runtime that finds the ink of a layer, for the masks.
    const fs::path model = data_root() / "models" / "BiRefNet_lite" / "model.onnx";
    fs::create_directories(model.parent_path());
    std::ofstream(model, std::ios::binary) << "onnx-model";
    auto segment = t_.app().service<designer::SegmentService>();
    segment->set_env([](const char*) -> std::optional<std::string> { return std::nullopt; });
    auto runtime = std::make_shared<StubRuntime>(std::make_shared<StubRecord>());
    segment->set_runtime_finder([runtime] { return runtime; });
  }
  // A design of this PC's whose raster layer "t" has one 4 x 4 tile, with version 1.
  std::string design_with_layer() {
    const std::string id = own_design();
    std::string raw(512 * 512 * 5, '\0');
    for (size_t y = 0; y < 4; ++y)
      for (size_t x = 0; x < 4; ++x) raw[(y * 512 + x) * 5 + 3] = raw[(y * 512 + x) * 5 + 4] = '\xff';
    const fs::path tile = data_root() / "docs" / id / *designer::tile_rel("t", "0_0");
    fs::create_directories(tile.parent_path());
    uLongf size = compressBound(raw.size());
    std::string packed(size, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size()), Z_OK);
    packed.resize(size);
    std::ofstream(tile, std::ios::binary) << packed;
    EXPECT_EQ(own("POST", "/api/designer/docs/" + id + "/versions", "{}").status, 201);
    return id;
  }
  // A finished upload of a small picture; its library item id.
  std::string picture_upload() {
    const std::string id = util::uuid4_hex();
    const fs::path dir = designer::place_upload_dir(t_.app(), id);
    fs::create_directories(dir);
    std::ofstream(dir / "data", std::ios::binary) << util::encode_png_rgb(8, 8, std::vector<uint8_t>(8 * 8 * 3, 40));
    std::ofstream(dir / "meta.json") << Json{{"state", "done"}, {"name", "art.png"}, {"kind", "image"}, {"bytes", fs::file_size(dir / "data")},
                                             {"created_at", "2026-01-01T00:00:00Z"}, {"finished_at", "2026-01-01T00:00:00Z"}, {"file", "data"}}.dump();
    return "u_" + id;
  }
  static std::string print_doc() {
    return R"({"format":"quarvel-designer-print","version":3,"width_in":2,"height_in":1,"layers":[)"
           R"({"id":"r","kind":"raster","layer":"t","pixels":[4,4],"x_in":0.5,"y_in":0.25,"width_in":0.5,"height_in":0.5}],)"
           R"("plates":{"white":[{"from":"r","tint":100}]}})";
  }
  static std::vector<DesignerJobCase> cases() {
    return {
        {"a compile",
         [](DesignerJobStores& t) {
           return DesignerJobCall{"/api/designer/docs/" + t.design_with_layer() + "/compile",
                                  std::string(R"({"print_doc":)") + print_doc() + "}"};
         }},
        {"a send",
         [](DesignerJobStores& t) {
           return DesignerJobCall{"/api/designer/docs/" + t.design_with_layer() + "/send",
                                  std::string(R"({"print_doc":)") + print_doc() + R"(,"part":"Mugs","version":1})"};
         }},
        {"a placement",
         [](DesignerJobStores& t) {
           return DesignerJobCall{"/api/designer/docs/" + t.design_with_layer() + "/place",
                                  Json{{"item", t.picture_upload()}, {"layer_id", "placed"}, {"width_in", 1}, {"height_in", 1}, {"ppi", 600}}.dump()};
         }},
        {"a mask",
         [](DesignerJobStores& t) {
           return DesignerJobCall{"/api/designer/docs/" + t.design_with_layer() + "/segment",
                                  Json{{"layer", "t"}, {"mask_layer", "m"}, {"pixels", {4, 4}}, {"action", "subject"}}.dump()};
         }},
    };
  }
  // The job's record once it has ended (the last one seen when it does not).
  Json ended(const Reply& accepted) {
    EXPECT_EQ(accepted.status, 202) << accepted.json.dump().substr(0, 300);
    const std::string job = accepted.json.value("job", "");
    if (job.empty()) return accepted.json;
    Json last;
    EXPECT_TRUE(eventually([&] {
      last = call(THIS_PC, "GET", "/api/designer/jobs/" + job, std::string()).json;
      return last.value("state", "") == "done" || last.value("state", "") == "failed";
    }, 120)) << last.dump();
    return last;
  }
  // The bytes of every file of the program's folder.
  uint64_t program_bytes() {
    uint64_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(t_.base_dir()))
      if (e.is_regular_file()) total += e.file_size();
    return total;
  }
  size_t jobs() { return t_.app().service<designer::DesignerJobs>()->size(); }
  // Makes each case ready, has the LAN device refused with `code` before any job is queued and
  // with nothing made, and has this PC's same call done.
  void refused_before_the_job_then_done_for_this_pc(const char* code) {
    for (const auto& c : cases()) {
      SCOPED_TRACE(c.name);
      const DesignerJobCall call_ = c.ready(*this);
      const auto before = tree();
      const size_t queued = jobs();
      const Reply lan = call(LAN, "POST", call_.path, call_.body);
      EXPECT_EQ(lan.status, 413) << lan.json.dump().substr(0, 300);
      EXPECT_EQ(lan.json.value("code", ""), code);
      EXPECT_EQ(jobs(), queued);
      EXPECT_EQ(tree(), before);
      const Json own_job = ended(call(THIS_PC, "POST", call_.path, call_.body));
      EXPECT_EQ(own_job.value("state", ""), "done") << own_job.dump().substr(0, 300);
      EXPECT_NE(tree(), before);
    }
  }
};

TEST_F(DesignerJobStores, WhatALanDevicesDesignerJobsWriteLeavesTheDiskMargin) {
  t_.faults().set_free_space(8u << 20);
  refused_before_the_job_then_done_for_this_pc("disk_margin");
}

// Past its share a LAN device starts no designer job that writes; with room, what the job wrote
// stays counted (what it was given room for beyond that goes back), and no more than that.
TEST_F(DesignerJobStores, WhatALanDevicesDesignerJobsWriteCountsAgainstItsShare) {
  auto shares = t_.app().service<web::StoredShares>();
  const std::string device = web::device_of(LAN);
  ASSERT_TRUE(shares->take(device, web::STORED_PER_DEVICE_BYTES));
  refused_before_the_job_then_done_for_this_pc("stored_share");
  shares->give_back(device, web::STORED_PER_DEVICE_BYTES);
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const DesignerJobCall call_ = c.ready(*this);
    const uint64_t held = shares->held(device), bytes = program_bytes();
    const Json job = ended(call(LAN, "POST", call_.path, call_.body));
    EXPECT_EQ(job.value("state", ""), "done") << job.dump().substr(0, 300);
    const uint64_t after = program_bytes(), grown = after > bytes ? after - bytes : 0;
    EXPECT_GE(shares->held(device), held + web::STORED_ITEM_MIN_BYTES);
    EXPECT_LE(shares->held(device) - held, std::max(grown, web::STORED_ITEM_MIN_BYTES));
  }
  // A job that fails keeps nothing counted.
  const std::string doc = design_with_layer();
  fs::remove_all(data_root() / "docs" / doc / "tiles");
  const uint64_t held = shares->held(device);
  const Json job = ended(call(LAN, "POST", "/api/designer/docs/" + doc + "/compile", std::string(R"({"print_doc":)") + print_doc() + "}"));
  EXPECT_EQ(job.value("state", ""), "failed") << job.dump().substr(0, 300);
  EXPECT_EQ(shares->held(device), held);
}

// A LAN device's send is compiled ahead for the part's presets at other resolutions than the
// device's own: each of those files counts in the device's share too, what it took at most.
TEST_F(DesignerJobStores, TheCompilesAheadOfALanDevicesSendCountInItsShare) {
  t_.app().settings.update([](Json& d) {
    d["presets"].push_back(Json{{"id", "p2"}, {"name", "Fine"}, {"resolution", "360x360"}, {"assigned_categories", Json::array({"Mugs"})}});
  });
  const std::string doc = design_with_layer();
  auto shares = t_.app().service<web::StoredShares>();
  const std::string device = web::device_of(LAN);
  const uint64_t held = shares->held(device), bytes = program_bytes();
  const Json job = ended(call(LAN, "POST", "/api/designer/docs/" + doc + "/send",
                              std::string(R"({"print_doc":)") + print_doc() + R"(,"part":"Mugs","version":1})"));
  ASSERT_EQ(job.value("state", ""), "done") << job.dump().substr(0, 300);
  auto recompiles = t_.app().service<designer::SendRecompiles>();
  ASSERT_TRUE(eventually([&] { return recompiles->pending() == 0; }, 120));
  const fs::path ahead = designer::send_design_dir(t_.app(), job["result"].value("send_id", "")) / "rip" /
                         designer::rip_file_name({360.0, 360.0});
  ASSERT_TRUE(fs::is_regular_file(ahead));
  const uint64_t after = program_bytes(), grown = after > bytes ? after - bytes : 0;
  // The send's own files and the file compiled ahead, each a new thing.
  EXPECT_GE(shares->held(device) - held, web::STORED_ITEM_MIN_BYTES + std::max<uint64_t>(fs::file_size(ahead), web::STORED_ITEM_MIN_BYTES));
  EXPECT_LE(shares->held(device) - held, std::max(grown, web::STORED_ITEM_MIN_BYTES) + web::STORED_ITEM_MIN_BYTES);
}

// A part group is a row of the job database of the LAN device's making: it counts in its share.
TEST_F(StoredBounds, APartGroupALanDeviceMakesCountsAgainstItsShare) {
  auto shares = t_.app().service<web::StoredShares>();
  const std::string device = web::device_of(LAN);
  ASSERT_TRUE(shares->take(device, web::STORED_PER_DEVICE_BYTES));
  const Reply refused = call(LAN, "POST", "/api/media/Mugs/groups", Json{{"name", "Rush"}});
  EXPECT_EQ(refused.status, 413) << refused.json.dump();
  EXPECT_EQ(refused.json.value("code", ""), "stored_share");
  EXPECT_EQ(rows("part_groups"), 0);
  const Reply own = call(THIS_PC, "POST", "/api/media/Mugs/groups", Json{{"name", "Rush"}});
  EXPECT_EQ(own.status, 201) << own.json.dump();
  EXPECT_EQ(rows("part_groups"), 1);
  shares->give_back(device, web::STORED_PER_DEVICE_BYTES);
  EXPECT_EQ(call(LAN, "POST", "/api/media/Mugs/groups", Json{{"name", "Later"}}).status, 201);
  EXPECT_EQ(shares->held(device), web::STORED_ITEM_MIN_BYTES);
  // A name refused takes nothing of the share.
  EXPECT_EQ(call(LAN, "POST", "/api/media/Mugs/groups", Json{{"name", "Later"}}).status / 100, 4);
  EXPECT_EQ(shares->held(device), web::STORED_ITEM_MIN_BYTES);
}

// The copy of an artboard element, and the picture drawn from one, are new things of the LAN
// device's: refused past its share or at the disk margin before any file is made; this PC's are made.
TEST_F(StoredBounds, AnArtboardElementALanDeviceCopiesCountsAgainstItsShareAndLeavesTheMargin) {
  const std::string id = artboard_with_element();
  ASSERT_FALSE(id.empty());
  const auto element = prep::element_paths(t_.app(), id, "abc123abc123");
  ASSERT_TRUE(element);
  const std::string element_url = "/api/autoprep/artboard/" + id + "/element/abc123abc123";
  auto shares = t_.app().service<web::StoredShares>();
  const std::string device = web::device_of(LAN);
  uint64_t rest = 0;  // what the device has left of its share, taken by the first case
  const auto files = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(element->dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<Narrowed> cases = narrowed_rooms(rest);
  for (const char* action : {"/duplicate", "/rasterize"}) {
    const std::string url = element_url + action;
    for (const auto& c : cases) {
      SCOPED_TRACE(url + ", " + c.name);
      c.narrow();
      const auto before = files();
      const Reply lan = call(LAN, "POST", url, Json::object());
      EXPECT_EQ(lan.status, 413) << lan.json.dump();
      EXPECT_EQ(lan.json.value("code", ""), c.code);
      EXPECT_EQ(files(), before);
      const Reply own = call(THIS_PC, "POST", url, Json::object());
      EXPECT_EQ(own.status, 200) << own.json.dump();
      EXPECT_GT(files().size(), before.size());
      c.widen();
    }
    SCOPED_TRACE(url);
    const uint64_t held = shares->held(device);
    EXPECT_EQ(call(LAN, "POST", url, Json::object()).status, 200);
    EXPECT_GE(shares->held(device), held + web::STORED_ITEM_MIN_BYTES);
  }
}

// What a LAN device makes of an artboard's raster element (a picture without its background, or
// through a mask), its export and the preview of its masks count against its share and leave the
// disk margin: refused before any file is made; this PC's are made. With room, what stays counted
// is what the files added at most; a preview, which keeps nothing, keeps nothing counted.
TEST_F(StoredBounds, WhatALanDeviceMakesOfAnArtboardCountsAgainstItsShareAndLeavesTheMargin) {
  const std::string id = artboard_with_element();
  ASSERT_FALSE(id.empty());
  const auto element = prep::element_paths(t_.app(), id, "abc123abc123");
  ASSERT_TRUE(element);
  const std::string board_url = "/api/autoprep/artboard/" + id;
  const Reply raster = call(THIS_PC, "POST", board_url + "/element/abc123abc123/rasterize", Json::object());
  ASSERT_EQ(raster.status, 200) << raster.json.dump();
  const std::string elem = raster.json.value("elem_id", "");
  const auto pictures = prep::element_paths(t_.app(), id, elem);
  ASSERT_TRUE(pictures);
  const auto [w, h] = prep::image_size(pictures->raw);
  const std::string mask = util::encode_png_rgba(w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 200));
  const Json placed = Json{{"width_in", 1}, {"height_in", 1},
                           {"elements", Json::array({Json{{"elem_id", elem}, {"cx_pts", 36}, {"cy_pts", 36}, {"w_pts", 72}, {"h_pts", 72}}})}};
  const struct {
    const char* name;
    std::string path;
    Json body;
    bool keeps;  // the call stores what it makes
  } calls[] = {
      {"a background removed", board_url + "/element/" + elem + "/background", Json{{"remove_bg", true}}, true},
      {"a mask applied", board_url + "/element/" + elem + "/background/mask", Json{{"mask_png", util::base64_encode(mask)}}, true},
      {"an export", board_url + "/export", placed, true},
      {"a preview", board_url + "/preview", placed, false},
  };
  auto shares = t_.app().service<web::StoredShares>();
  const std::string device = web::device_of(LAN);
  const auto files = [&] {
    std::map<std::string, uintmax_t> out;
    for (const auto& e : fs::directory_iterator(element->dir)) out[e.path().filename().string()] = e.is_regular_file() ? e.file_size() : 0;
    return out;
  };
  const auto bytes = [&] {
    uint64_t total = 0;
    for (const auto& [name, size] : files()) total += size;
    return total;
  };
  uint64_t rest = 0;
  const std::vector<Narrowed> limits = narrowed_rooms(rest);
  for (const auto& c : calls) {
    for (const auto& limit : limits) {
      SCOPED_TRACE(std::string(c.name) + ", " + limit.name);
      limit.narrow();
      const uint64_t held = shares->held(device);
      const auto before = files();
      const Reply lan = call(LAN, "POST", c.path, c.body);
      EXPECT_EQ(lan.status, 413) << lan.json.dump().substr(0, 300);
      EXPECT_EQ(lan.json.value("code", ""), limit.code);
      EXPECT_EQ(files(), before);
      EXPECT_EQ(shares->held(device), held);
      const Reply own = call(THIS_PC, "POST", c.path, c.body);
      EXPECT_EQ(own.status, 200) << own.json.dump().substr(0, 300);
      limit.widen();
    }
    SCOPED_TRACE(c.name);
    const uint64_t held = shares->held(device), before = bytes();
    const Reply lan = call(LAN, "POST", c.path, c.body);
    EXPECT_EQ(lan.status, 200) << lan.json.dump().substr(0, 300);
    const uint64_t after = bytes(), grown = after > before ? after - before : 0;
    if (c.keeps) EXPECT_LE(shares->held(device) - held, std::max(grown, web::STORED_ITEM_MIN_BYTES));
    else EXPECT_EQ(shares->held(device), held);
  }
  // An export made anew counts what the new file adds to the former one, at most.
  const uint64_t held = shares->held(device), before = bytes();
  ASSERT_EQ(call(LAN, "POST", board_url + "/export", placed).status, 200);
  const uint64_t after = bytes();
  EXPECT_LE(shares->held(device) - held, after > before ? after - before : 0);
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

// What work asks at most stays counted until it ends: then only what it wrote (a new thing at
// least the least), nothing when it failed or never ran; this PC's work is counted nothing.
TEST(StoredShares, AHoldKeepsWhatTheWorkWroteAndGivesBackTheRest) {
  TestApp t;
  auto shares = t.app().service<web::StoredShares>();
  core::Request lan;
  lan.remote_addr = "192.168.1.77";
  const std::string device = web::device_of(lan.remote_addr);
  const uint64_t asked = uint64_t{100} << 20;
  {
    auto hold = web::StoredHold::ask(t.app(), lan, asked, t.base_dir());
    EXPECT_EQ(shares->held(device), asked);
    const char* code = nullptr;
    EXPECT_FALSE(hold->grow(web::STORED_PER_DEVICE_BYTES, t.base_dir(), &code));
    EXPECT_STREQ(code, "stored_share");
    EXPECT_TRUE(hold->grow(10, t.base_dir()));
    hold->keep(10);
    hold->drop();  // settled already: changes nothing
    EXPECT_EQ(shares->held(device), web::STORED_ITEM_MIN_BYTES);
  }
  EXPECT_EQ(shares->held(device), web::STORED_ITEM_MIN_BYTES);
  { auto unsettled = web::StoredHold::ask(t.app(), lan, asked, t.base_dir()); }
  web::StoredHold::ask(t.app(), lan, asked, t.base_dir())->drop();
  EXPECT_EQ(shares->held(device), web::STORED_ITEM_MIN_BYTES);
  t.faults().set_free_space(asked);  // what the work may take would eat the margin
  try {
    web::StoredHold::ask(t.app(), lan, asked, t.base_dir());
    ADD_FAILURE() << "not refused";
  } catch (const core::HttpError& e) {
    EXPECT_EQ(e.status, 413);
    EXPECT_EQ(e.code, "disk_margin");
  }
  core::Request own;
  own.remote_addr = "127.0.0.1";
  bool worked_out = false;
  auto mine = web::StoredHold::ask(
      t.app(), own,
      [&] {
        worked_out = true;
        return asked;
      },
      t.base_dir());
  EXPECT_FALSE(worked_out);
  EXPECT_EQ(mine->counted(), 0u);
  EXPECT_TRUE(mine->grow(web::STORED_PER_DEVICE_BYTES * 2, t.base_dir()));
  EXPECT_EQ(shares->held(device), web::STORED_ITEM_MIN_BYTES);
}

}  // namespace
}  // namespace tollmark::test
