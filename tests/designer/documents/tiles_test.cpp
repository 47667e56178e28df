// Tiles of a design: the zlib check and its inflate cap, addressing and storage, the list order,
// size limits (declared and chunked), and the edit lock on tile writes.
#include <gtest/gtest.h>

#include "designer/documents/tiles.hpp"
#include "../designer_fixture.hpp"
#include "platform/atomic_file.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {
namespace {

// Both helpers build the same address, so a write and a later read or delete of a tile meet at one
// route. The layer and tile are put in as given, without checks, which lets the tests send
// malformed addresses too.
class TilesTest : public DesignerTest {
 protected:
  std::string tile_url(const std::string& id, const std::string& layer, const std::string& tile) {
    return "/api/designer/docs/" + id + "/tiles/" + layer + "/" + tile;
  }
  // The octet-stream type marks the body as raw zlib bytes. Extra headers are passed on so that a
  // write can name its device, which the lock test needs.
  JsonReply put_tile(const std::string& id, const std::string& layer, const std::string& tile, const std::string& body,
                     httplib::Headers h = {}) {
    return call("PUT", tile_url(id, layer, tile), body, std::move(h), "application/octet-stream");
  }
};

TEST(TileInflateCheck, AcceptsOnlyOneCompleteBoundedZlibStream) {
  // One byte repeated up to the cap compresses to very little, so the two cap cases below differ
  // in inflated length and not in any body size limit.
  const std::string full(designer::DESIGNER_TILE_MAX_RAW, '\x07');
  const std::string ok = zlib_of("pixels");
  // A raw deflate stream: the zlib stream without its header and check value.
  const std::string raw_deflate = ok.substr(2, ok.size() - 6);
  // An empty zlib stream is still complete and is accepted, while a body of no bytes is not. The
  // bad check value differs by one bit in the last byte, so the check has to run to the end of the
  // stream even though all six content bytes have inflated by then. The bomb is 64 MiB of zeros in
  // some 64 KiB of input.
  struct Case {
    const char* name;
    std::string data;
    bool accepted;
  } cases[] = {
      {"empty content", zlib_of(""), true},
      {"exactly the cap", zlib_of(full), true},
      {"one byte past the cap", zlib_of(full + "x"), false},
      {"trailing byte", ok + "x", false},
      {"cut short", ok.substr(0, ok.size() - 1), false},
      {"raw deflate", raw_deflate, false},
      {"gzip", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + raw_deflate + std::string(8, '\0'), false},
      {"bad check value", ok.substr(0, ok.size() - 1) + static_cast<char>(ok.back() ^ 1), false},
      {"nothing", "", false},
      {"bomb", zlib_of(std::string(64 * 1048576, '\0')), false},
  };
  for (const auto& c : cases) EXPECT_EQ(designer::tile_inflates(c.data), c.accepted) << c.name;
}

TEST_F(TilesTest, StoreFetchListAndDelete) {
  start();
  const std::string id = create();
  const std::string data = zlib_of(std::string(1000, 'c'));
  // The tile is written as 03_04 with leading zeros: the reply repeats it as sent, but the file is
  // 3_4.z, so both spellings reach one tile.
  auto put = put_tile(id, "L1", "03_04", data);
  ASSERT_EQ(put.status, 200) << put.raw;
  // The byte count is that of the compressed body, not of the 1000 bytes it inflates to.
  EXPECT_EQ(put.body, (Json{{"bytes", data.size()}, {"layer", "L1"}, {"tile", "03_04"}}));
  // The folder is the layer's name in hex, byte by byte: L is 4c and 1 is 31.
  const fs::path file = data_root() / "docs" / id / "tiles" / "4c31" / "3_4.z";
  EXPECT_EQ(test::read_file(file), data);

  auto got = call("GET", tile_url(id, "L1", "3_4"));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.raw, data);
  EXPECT_EQ(got.headers.find("Content-Type")->second, "application/octet-stream");
  EXPECT_EQ(got.headers.find("Cache-Control")->second, "no-store");
  // Conditional and range requests still get the whole tile.
  auto ranged = call("GET", tile_url(id, "L1", "3_4"), "", {{"Range", "bytes=0-3"}, {"If-None-Match", "*"}});
  EXPECT_EQ(ranged.status, 200);
  EXPECT_EQ(ranged.raw, data);

  // These are stored in another order than the one expected of the list, so the order cannot come
  // from the writes.
  for (auto [layer, tile] : {std::pair{"b", "0_0"}, {"a", "0_1"}, {"a", "1_0"}}) ASSERT_EQ(put_tile(id, layer, tile, data).status, 200);
  // Files that are not tiles are not listed.
  platform::write_file_atomic(app().files(), file.parent_path() / "9_9.z.0123.tmp", "x");
  // The name zz is not hex, so it stands for no layer.
  fs::create_directories(data_root() / "docs" / id / "tiles" / "zz");
  auto list = call("GET", "/api/designer/docs/" + id + "/tiles").body;
  EXPECT_EQ(list["tile_px"], 512);
  std::vector<std::string> order;
  for (const auto& t : list["tiles"]) order.push_back(t["layer"].get<std::string>() + ":" + std::to_string(t["tx"].get<int>()) + "," + std::to_string(t["ty"].get<int>()));
  // Layers sort by byte value, so the capital in L1 comes before a. Within a layer ty counts
  // before tx: 1_0 is in row 0 and precedes 0_1 in row 1.
  EXPECT_EQ(order, (std::vector<std::string>{"L1:3,4", "a:1,0", "a:0,1", "b:0,0"}));

  const std::string before = call("GET", "/api/designer/docs/" + id).body["updated_at"];
  // Deleting a tile that is not there succeeds with a count of 0, so a client may repeat a delete.
  auto del = call("DELETE", tile_url(id, "a", "9_9"));  // never stored
  EXPECT_EQ(del.status, 200);
  EXPECT_EQ(del.body["bytes"], 0);
  EXPECT_EQ(call("DELETE", tile_url(id, "L1", "3_4")).status, 200);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(call("GET", tile_url(id, "L1", "3_4")).status, 404);
  auto after = call("GET", "/api/designer/docs/" + id).body;
  EXPECT_EQ(after["revision"], 1);  // tile writes never change the revision
  // Equality is allowed because both times can fall within one step of the stored timestamp.
  EXPECT_GE(after["updated_at"].get<std::string>(), before);
}

TEST_F(TilesTest, TileReadsTheDiskFailsAreAnsweredAsFailures) {
  start();
  const std::string id = create();
  const std::string data = zlib_of("pixels");
  ASSERT_EQ(put_tile(id, "L1", "3_4", data).status, 200);
  const std::string list = "/api/designer/docs/" + id + "/tiles";
  // The fault is set only after the tile is stored, and on the layer's hex folder.
  ta_.faults().fail_reads_under(data_root() / "docs" / id / "tiles" / "4c31", EIO);
  struct Case {
    const char* name;
    std::string path;
    httplib::Headers headers;
  } cases[] = {
      {"the list", list, {}},
      {"a tile", tile_url(id, "L1", "3_4"), {}},
      {"a tile asked in a range", tile_url(id, "L1", "3_4"), {{"Range", "bytes=0-3"}}},
  };
  // Never a list without the layer's tiles, nor a tile the server could not look at.
  for (const auto& c : cases) EXPECT_EQ(call("GET", c.path, "", c.headers).status, 500) << c.name;
  // With the fault lifted the same tile is listed and served again, so the failed reads did not
  // harm it.
  ta_.faults().stop_failing();
  EXPECT_EQ(call("GET", list).body["tiles"].size(), 1u);
  auto ranged = call("GET", tile_url(id, "L1", "3_4"), "", {{"Range", "bytes=0-3"}});
  EXPECT_EQ(ranged.status, 200);
  EXPECT_EQ(ranged.raw, data);
}

TEST_F(TilesTest, RefusalsInTheirOrder) {
  start();
  const std::string id = create();
  const std::string good = zlib_of("x");
  // Each pair breaks one address rule: a layer of 49 characters, a dot in the layer, a five-digit
  // index, a missing second index, a dash for the underscore. The body is good, so the 404 can
  // only come from the address.
  for (auto [layer, tile] : {std::pair<std::string, std::string>{std::string(49, 'a'), "0_0"}, {"a.b", "0_0"},
                             {"a", "12345_1"}, {"a", "1_"}, {"a", "1-2"}}) {
    EXPECT_EQ(put_tile(id, layer, tile, good).status, 404) << layer << " " << tile;
    EXPECT_EQ(call("GET", tile_url(id, layer, tile)).status, 404) << layer << " " << tile;
    EXPECT_EQ(call("DELETE", tile_url(id, layer, tile)).status, 404) << layer << " " << tile;
  }
  auto empty = put_tile(id, "a", "0_0", "");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body["field"], "tile");
  EXPECT_EQ(put_tile(id, "a", "0_0", good + "x").body["code"], "invalid");
  // A bad body is refused before the design is looked up.
  EXPECT_EQ(put_tile(std::string(32, 'f'), "a", "0_0", "junk").status, 400);
  // The same absent design with a good body gives 404, which shows that the 400 above came from
  // the body.
  EXPECT_EQ(put_tile(std::string(32, 'f'), "a", "0_0", good).status, 404);
  // Refused writes must not leave even an empty tiles folder.
  EXPECT_FALSE(fs::exists(data_root() / "docs" / id / "tiles"));
}

TEST_F(TilesTest, BodySizeLimitDeclaredAndChunked) {
  start();
  const std::string id = create();
  // A body of exactly 8 MiB passes the size check (and fails the zlib check); one byte more is 413.
  const std::string at_limit(designer::DESIGNER_TILE_MAX_BYTES, 'z');
  EXPECT_EQ(put_tile(id, "a", "0_0", at_limit).status, 400);
  // Only the head is sent, so the 413 has to come from the declared length alone.
  auto [over_status, over_body] = raw_request(
      ta_.port(), "PUT " + tile_url(id, "a", "0_0") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                      std::to_string(designer::DESIGNER_TILE_MAX_BYTES + 1) + "\r\n\r\n");
  EXPECT_EQ(over_status, 413);
  Json over = Json::parse(over_body, nullptr, false);
  EXPECT_EQ(over["code"], "too_large");
  EXPECT_EQ(over["field"], "tile");
  // Without a declared length the body is read up to the limit and then refused.
  const std::string head = "PUT " + tile_url(id, "a", "0_0") +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  auto [status, body] = raw_request(ta_.port(), head, 12 * 1048576);
  EXPECT_EQ(status, 413);
  EXPECT_NE(body.find("too_large"), std::string::npos);
  // An invalid address is still the plain 404, whatever the body.
  const std::string bad = "PUT " + tile_url(id, "a.b", "0_0") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 9000000\r\n\r\n";
  // 9000000 is over the limit of 8388608 bytes, so address and size are both wrong here and the
  // address decides.
  EXPECT_EQ(raw_request(ta_.port(), bad).first, 404);
  EXPECT_EQ(call("GET", "/api/designer/docs/" + id + "/tiles").body["tiles"].size(), 0u);
}

TEST_F(TilesTest, AnotherDevicesLiveLockRefusesTileWrites) {
  start();
  const std::string id = create();
  ASSERT_EQ(call("POST", "/api/designer/docs/" + id + "/lock", R"({"device": "device-A1"})").status, 200);
  const std::string data = zlib_of("x");
  // A write that names no device is refused just like one from another device.
  for (const httplib::Headers& h : {device("device-B1"), httplib::Headers{}}) {
    auto r = put_tile(id, "a", "0_0", data, h);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body["code"], "locked");
    EXPECT_EQ(r.body["lock"]["device"], "device-A1");
    // Without a lock, deleting an absent tile answers 200, so this 409 comes from the lock,
    // checked even when there is nothing to delete.
    EXPECT_EQ(call("DELETE", tile_url(id, "a", "0_0"), "", h).status, 409);
  }
  // The holder sends the same bytes to the same tile, so only the device header makes the
  // difference.
  EXPECT_EQ(put_tile(id, "a", "0_0", data, device("device-A1")).status, 200);
  EXPECT_FALSE(fs::exists(data_root() / "docs" / id / "tiles" / "61" / "0_0.z.tmp"));
}

}  // namespace
}  // namespace tollmark::test
