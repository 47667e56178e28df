// What open uploads may hold, through HTTP: the caps on open uploads and reserved bytes per
// calling device (the loopback addresses 127.0.0.2 and up stand in for separate devices on the LAN;
// 127.0.0.1 is this PC) and in total, this PC's own uploads beside the caps in total, the free
// space rule counting what open uploads have yet to receive, and the removal of idle uploads while
// the program runs and at its start.
#include <atomic>
#include <chrono>
#include <fstream>

#include "designer/place/proxy_files.hpp"
#include "designer/place/upload_reservations.hpp"
#include "designer/place/uploads_fixture.hpp"
#include "support/eventually.hpp"
#include "web/lan_access.hpp"

namespace tollmark::test {
namespace {

constexpr const char* TOKEN = "bounds-token";

class UploadBounds : public UploadsTest {
 protected:
  void SetUp() override {
    UploadsTest::SetUp();
    // Loopback addresses other than 127.0.0.1 meet the access gate as remote callers.
    app().settings.set("remote_access_token", TOKEN);
    web::count_loopback_as_lan(app());
  }
  // A call from the loopback address `addr`, carrying the remote-access code.
  JsonReply call_from(const std::string& addr, const std::string& method, const std::string& path, const std::string& body = "") {
    httplib::Client c("127.0.0.1", ta_.port());
    c.set_interface(addr);
    c.set_read_timeout(30, 0);
    const httplib::Headers headers{{"Origin", "http://127.0.0.1:" + std::to_string(ta_.port())}};
    const std::string target = path + "?ra=" + TOKEN;
    auto r = method == "DELETE" ? c.Delete(target, headers) : c.Post(target, headers, body, "application/json");
    return to_reply(r);
  }
  JsonReply start_from(const std::string& addr, uint64_t bytes) {
    return call_from(addr, "POST", "/api/designer/uploads", Json{{"name", "art.png"}, {"bytes", bytes}}.dump());
  }
  // Expects a refusal of a start with this status, code and limit, its text naming the limit.
  static void expect_refused(const JsonReply& r, int status, const std::string& code, const std::string& limit) {
    EXPECT_EQ(r.status, status) << r.raw;
    EXPECT_EQ(r.body.value("code", ""), code) << r.raw;
    EXPECT_EQ(r.body.value("limit", ""), limit) << r.raw;
    EXPECT_NE(r.body.value("error", "").find(limit), std::string::npos) << r.raw;
    // What the caller can do: the sentence says when an idle upload goes, as the program does it.
    if (code != "disk_full") {
      EXPECT_NE(r.body.value("error", "").find("nothing for an hour is removed"), std::string::npos) << r.raw;
    }
  }
  // The n-th device on the LAN (from 1).
  static std::string device(int n) { return "127.0.0." + std::to_string(n + 1); }
};

TEST_F(UploadBounds, OpenUploadsAreCappedPerDeviceAndInTotal) {
  const size_t per_device = designer::UPLOAD_OPEN_PER_DEVICE;
  const size_t devices = designer::UPLOAD_OPEN_TOTAL / per_device;
  ASSERT_EQ(devices * per_device, designer::UPLOAD_OPEN_TOTAL);
  std::vector<std::string> first_device;
  for (size_t d = 1; d <= devices; ++d) {
    for (size_t i = 0; i < per_device; ++i) {
      auto r = start_from(device(static_cast<int>(d)), 10);
      ASSERT_EQ(r.status, 201) << d << " " << i << " " << r.raw;
      if (d == 1) first_device.push_back(r.body["id"].get<std::string>());
    }
    if (d == 1) {
      auto over = start_from(device(1), 10);
      expect_refused(over, 429, "too_many_open", "up to " + std::to_string(per_device) + " open uploads per device");
      EXPECT_EQ(over.body["field"], "uploads");
    }
  }
  const std::string total_limit = "up to " + std::to_string(designer::UPLOAD_OPEN_TOTAL) + " open uploads in all";
  expect_refused(start_from(device(static_cast<int>(devices) + 1), 10), 429, "too_many_open", total_limit);
  // Nothing was made for a refused start.
  size_t folders = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(data_root() / "uploads")) ++folders;
  EXPECT_EQ(folders, designer::UPLOAD_OPEN_TOTAL);

  // A deleted upload and a finished one give their places back.
  ASSERT_EQ(call_from(device(1), "DELETE", "/api/designer/uploads/" + first_device[0]).status, 200);
  EXPECT_EQ(start_from(device(static_cast<int>(devices) + 1), 10).status, 201);
  expect_refused(start_from(device(1), 10), 429, "too_many_open", total_limit);
  const std::string png = png_bytes(3, 3);
  const std::string id = first_device[1];
  ASSERT_EQ(call("DELETE", "/api/designer/uploads/" + id).status, 200);
  const auto fresh = start_from(device(1), png.size());
  ASSERT_EQ(fresh.status, 201) << fresh.raw;
  const std::string fresh_id = fresh.body["id"].get<std::string>();
  ASSERT_EQ(put_chunk(fresh_id, 0, png).status, 200);
  expect_refused(start_from(device(1), 10), 429, "too_many_open", total_limit);
  ASSERT_EQ(finish(fresh_id).status, 200);
  EXPECT_EQ(start_from(device(1), 10).status, 201);
}

// One machine of the LAN with four addresses takes every open upload of the LAN and every reserved
// byte; this PC's own starts meet only its own caps.
TEST_F(UploadBounds, TheCapsInTotalNeverRefuseThisPc) {
  designer::UploadLimits limits;
  limits.reserved_total = 4 * designer::UPLOAD_OPEN_PER_DEVICE * 100;
  app().service<designer::UploadReservations>()->set_limits(limits);
  const size_t per_device = designer::UPLOAD_OPEN_PER_DEVICE;
  for (int d = 1; d <= 4; ++d)
    for (size_t i = 0; i < per_device; ++i) ASSERT_EQ(start_from(device(d), 100).status, 201) << d << " " << i;
  ASSERT_EQ(designer::UPLOAD_OPEN_TOTAL, 4 * per_device);
  expect_refused(start_from(device(5), 1), 429, "too_many_open",
                 "up to " + std::to_string(designer::UPLOAD_OPEN_TOTAL) + " open uploads in all");

  std::vector<std::string> own;
  for (size_t i = 0; i < per_device; ++i) own.push_back(start_upload(100));
  auto over = call("POST", "/api/designer/uploads", Json{{"name", "a.png"}, {"bytes", 1}}.dump());
  expect_refused(over, 429, "too_many_open", "up to " + std::to_string(per_device) + " open uploads per device");
  // A place this PC gives back is not the LAN's to take.
  ASSERT_EQ(call("DELETE", "/api/designer/uploads/" + own[0]).status, 200);
  expect_refused(start_from(device(5), 1), 429, "too_many_open",
                 "up to " + std::to_string(designer::UPLOAD_OPEN_TOTAL) + " open uploads in all");
  start_upload(100);
  EXPECT_EQ(app().service<designer::UploadReservations>()->open_count(), designer::UPLOAD_OPEN_TOTAL + per_device);
}

TEST_F(UploadBounds, ReservedBytesAreCappedPerDeviceAndInTotal) {
  designer::UploadLimits limits;
  limits.reserved_per_device = 3000;
  limits.reserved_total = 5000;
  app().service<designer::UploadReservations>()->set_limits(limits);

  const auto big = start_from(device(1), 2000);
  ASSERT_EQ(big.status, 201) << big.raw;
  auto over = start_from(device(1), 1001);
  expect_refused(over, 507, "too_much_reserved", "up to 3000 bytes reserved per device");
  EXPECT_EQ(over.body["field"], "bytes");
  EXPECT_EQ(start_from(device(1), 1000).status, 201);
  EXPECT_EQ(start_from(device(2), 2000).status, 201);
  expect_refused(start_from(device(3), 1), 507, "too_much_reserved", "up to 5000 bytes reserved in all");
  EXPECT_EQ(app().service<designer::UploadReservations>()->reserved_bytes(), 5000u);

  ASSERT_EQ(call_from(device(1), "DELETE", "/api/designer/uploads/" + big.body["id"].get<std::string>()).status, 200);
  EXPECT_EQ(start_from(device(3), 2000).status, 201);
  // Whole gigabytes are told as such (the real caps are 8 and 32 GB).
  limits = designer::UploadLimits{};
  limits.reserved_per_device = 2147483648;
  app().service<designer::UploadReservations>()->set_limits(limits);
  expect_refused(start_from(device(4), designer::UPLOAD_MAX_BYTES), 507, "too_much_reserved", "up to 2 GB reserved per device");
}

// This PC's own uploads keep no margin: room for twice the file beside what open uploads have yet
// to receive is enough.
TEST_F(UploadBounds, FreeSpaceMustAlsoHoldWhatOpenUploadsHaveYetToReceive) {
  // Room for an upload of 2 chunks, or for one of a chunk beside what that one has yet to receive.
  set_free_bytes(4 * CHUNK);
  const std::string first = start_upload(2 * CHUNK);
  auto full = call("POST", "/api/designer/uploads", Json{{"name", "b.pdf"}, {"bytes", CHUNK + 1}}.dump());
  EXPECT_EQ(full.status, 507) << full.raw;
  EXPECT_EQ(full.body["code"], "disk_full");
  EXPECT_NE(full.body.value("error", "").find("disk of this PC is full"), std::string::npos) << full.raw;
  const std::string second = start_upload(CHUNK);
  ASSERT_EQ(call("DELETE", "/api/designer/uploads/" + second).status, 200);

  // What the first has received no longer counts.
  ASSERT_EQ(put_chunk(first, 0, std::string(CHUNK, 'a')).status, 200);
  EXPECT_EQ(call("POST", "/api/designer/uploads", Json{{"name", "b.pdf"}, {"bytes", CHUNK + CHUNK / 2 + 1}}.dump()).status, 507);
  start_upload(CHUNK + CHUNK / 2);
}

// The disk margin is what LAN callers leave for this PC: with 90 MB free a small upload of this PC
// starts, the same one of a LAN device is refused naming the margin.
TEST_F(UploadBounds, TheDiskMarginHoldsLanCallersAndNotThisPc) {
  set_free_bytes(uint64_t{90} << 20);
  const uint64_t bytes = 300 * 1024;
  const auto own = call("POST", "/api/designer/uploads", Json{{"name", "a.pdf"}, {"bytes", bytes}}.dump());
  EXPECT_EQ(own.status, 201) << own.raw;
  const auto lan = start_from(device(1), bytes);
  EXPECT_EQ(lan.status, 507) << lan.raw;
  EXPECT_EQ(lan.body.value("code", ""), "disk_full") << lan.raw;
  EXPECT_EQ(lan.body.value("limit", ""), std::to_string(designer::UPLOAD_DISK_MARGIN / 1048576) +
                                             " MB free beside twice the file and what open uploads have yet to receive")
      << lan.raw;
  // Without room for the file itself this PC is told the disk is full too.
  set_free_bytes(bytes);
  const auto full = call("POST", "/api/designer/uploads", Json{{"name", "b.pdf"}, {"bytes", bytes}}.dump());
  EXPECT_EQ(full.status, 507) << full.raw;
  EXPECT_EQ(full.body.value("code", ""), "disk_full") << full.raw;
}

TEST_F(UploadBounds, AnIdleUploadIsRemovedWithItsReservationAtTheNextStart) {
  std::atomic<int64_t> ahead_s{0};
  auto table = app().service<designer::UploadReservations>();
  table->set_clock([&] { return std::chrono::system_clock::now() + std::chrono::seconds(ahead_s.load()); });
  designer::UploadLimits limits;
  limits.open_per_device = 2;
  table->set_limits(limits);

  const auto done = upload_whole(png_bytes(4, 4), "done.png");
  ASSERT_EQ(done.status, 200) << done.raw;
  const std::string done_id = done.body["id"].get<std::string>().substr(2);
  const std::string idle = start_upload(CHUNK + 5);
  const std::string busy = start_upload(CHUNK + 5);
  EXPECT_EQ(call("POST", "/api/designer/uploads", Json{{"name", "c.png"}, {"bytes", 5}}.dump()).status, 429);

  const int64_t expiry = designer::UPLOAD_IDLE_EXPIRY.count();
  ahead_s = expiry / 2;
  ASSERT_EQ(put_chunk(busy, 1, "12345").status, 200);
  ahead_s = expiry - 60;
  EXPECT_EQ(call("POST", "/api/designer/uploads", Json{{"name", "c.png"}, {"bytes", 5}}.dump()).status, 429) << "not idle long enough yet";
  ahead_s = expiry;
  // The next start sweeps: the idle upload goes, the one that received a chunk half the expiry ago
  // and the finished one stay.
  const std::string next = start_upload(5);
  EXPECT_EQ(call("GET", "/api/designer/uploads/" + idle).status, 404);
  EXPECT_FALSE(fs::exists(upload_folder(idle)));
  EXPECT_EQ(call("GET", "/api/designer/uploads/" + busy).body["state"], "open");
  EXPECT_EQ(call("GET", "/api/designer/uploads/" + done_id).body["state"], "done");
  EXPECT_EQ(table->open_count(), 2u);
  EXPECT_EQ(table->reserved_bytes(), CHUNK + 5 + 5);
  EXPECT_EQ(put_chunk(idle, 0, std::string(CHUNK, 'x')).status, 404);
}

TEST_F(UploadBounds, TheProgramsStartRemovesIdleUploads) {
  const std::string old_one = start_upload(100);
  const std::string fresh = start_upload(200);
  const auto done = upload_whole(png_bytes(4, 4), "done.png");
  ASSERT_EQ(done.status, 200);
  const std::string done_id = done.body["id"].get<std::string>().substr(2);
  // Its proxy is written before the folder is copied.
  ASSERT_TRUE(eventually([&] { return designer::proxy_state(app().files(), upload_folder(done_id) / designer::UPLOAD_PROXY_NAME) != "pending"; }, 60));

  // The same uploads on the disk of a program that starts again.
  TestApp later;
  later.app().shipped_build = false;
  later.app().settings.set("dev_features", Json::array({"designer"}));
  mark_setup_done(later.app());
  db::init_db(later.app());
  web::load_translations(later.app());
  const fs::path uploads = designer::designer_data_root(later.app()) / "uploads";
  fs::create_directories(uploads);
  fs::copy(data_root() / "uploads", uploads, fs::copy_options::recursive);
  const auto long_ago = fs::file_time_type::clock::now() - designer::UPLOAD_IDLE_EXPIRY - std::chrono::minutes(1);
  for (const std::string& id : {old_one, done_id})
    for (const auto& e : fs::directory_iterator(uploads / id)) fs::last_write_time(e.path(), long_ago);
  // A folder left by a start cut off before its record was written.
  const fs::path stray = uploads / std::string(32, 'e');
  fs::create_directories(stray);
  std::ofstream(stray / "data") << "x";
  fs::last_write_time(stray / "data", long_ago);
  fs::last_write_time(stray, long_ago);
  designer::UploadLimits limits;
  limits.open_per_device = 2;
  later.app().service<designer::UploadReservations>()->set_limits(limits);
  later.faults().set_free_space(uint64_t{1} << 50);
  later.start();

  EXPECT_FALSE(fs::exists(uploads / old_one));
  EXPECT_FALSE(fs::exists(stray));
  EXPECT_TRUE(fs::exists(uploads / fresh / "data"));
  EXPECT_TRUE(fs::exists(uploads / done_id / "meta.json"));
  auto table = later.app().service<designer::UploadReservations>();
  EXPECT_EQ(table->open_count(), 1u);
  EXPECT_EQ(table->reserved_bytes(), 200u);
  // The fresh upload still counts for the device that started it.
  auto c = later.client();
  const httplib::Headers origin{{"Origin", "http://127.0.0.1:" + std::to_string(later.port())}};
  const std::string body = Json{{"name", "a.png"}, {"bytes", 5}}.dump();
  EXPECT_EQ(c->Post("/api/designer/uploads", origin, body, "application/json")->status, 201);
  EXPECT_EQ(c->Post("/api/designer/uploads", origin, body, "application/json")->status, 429);
}

// While the program runs, an upload that received no new bytes for the expiry goes with its
// reservation without any further start; a chunk sent again or an empty one keeps nothing alive.
class UploadSweep : public UploadBounds {
 protected:
  void before_start() override {
    auto table = app().service<designer::UploadReservations>();
    table->set_clock([this] { return std::chrono::system_clock::now() + std::chrono::seconds(ahead_s_.load()); });
    table->set_sweep_interval(0.02);
  }
  std::atomic<int64_t> ahead_s_{0};
};

TEST_F(UploadSweep, AnUploadWithNoNewBytesGoesWhileTheProgramRuns) {
  auto table = app().service<designer::UploadReservations>();
  const std::string repeated = start_upload(2 * CHUNK);
  const std::string busy = start_upload(2 * CHUNK);
  const std::string lan = start_from(device(1), 2 * CHUNK).body.value("id", "");
  ASSERT_FALSE(lan.empty());
  ASSERT_EQ(put_chunk(repeated, 0, std::string(CHUNK, 'r')).status, 200);
  const int64_t expiry = designer::UPLOAD_IDLE_EXPIRY.count();
  ahead_s_ = expiry / 2;
  ASSERT_EQ(put_chunk(busy, 0, std::string(CHUNK, 'b')).status, 200);
  // The same chunk again, and one without its bytes: nothing new arrived.
  ASSERT_EQ(put_chunk(repeated, 0, std::string(CHUNK, 'r')).status, 200);
  EXPECT_EQ(put_chunk(repeated, 1, "").status, 400);
  ahead_s_ = expiry + 1;
  // Gone from the table once its folder is gone.
  ASSERT_TRUE(eventually([&] { return table->open_count() == 1; }, 30));
  EXPECT_EQ(call("GET", "/api/designer/uploads/" + repeated).status, 404);
  EXPECT_EQ(call("GET", "/api/designer/uploads/" + lan).status, 404);
  EXPECT_FALSE(fs::exists(upload_folder(repeated)));
  EXPECT_FALSE(fs::exists(upload_folder(lan)));
  EXPECT_EQ(call("GET", "/api/designer/uploads/" + busy).body["state"], "open");
  EXPECT_EQ(table->open_count(), 1u);
  EXPECT_EQ(table->reserved_bytes(), 2 * CHUNK);
}

}  // namespace
}  // namespace tollmark::test
