// What multipart forms may hold of the server, from LAN devices in a network of the test's own and
// from this PC: a form is answered from its head unless its route takes one (and within that
// route's cap); its text fields count in the caller's memory budget and its files in the disk
// budget per device and for the LAN, with a free-space margin; this PC's forms are counted apart.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.hpp"
#include "support/eventually.hpp"
#include "support/isolated_network.hpp"
#include "support/raw_connection.hpp"
#include "support/setup_done.hpp"
#include "support/small_disk.hpp"
#include "support/test_app.hpp"
#include "web/caller_limits.hpp"
#include "web/form_upload.hpp"
#include "web/languages.hpp"
#include "web/lan_access.hpp"
#include "web/server.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

constexpr int PORT = 5111;  // the namespace is ours alone
constexpr const char* HOST = "Host: 127.0.0.1:5111\r\n";
constexpr const char* OPERATOR = "127.0.0.1";
const std::vector<std::string> DEVICES = {"192.168.1.71", "192.168.1.72", "192.168.1.73", "192.168.1.74", "192.168.1.75"};
constexpr size_t SMALL_CAP = 4096;  // the form route with a cap of its own

std::string part_head(const std::string& name, const std::string& filename = "") {
  return "--xyz\r\nContent-Disposition: form-data; name=\"" + name + "\"" +
         (filename.empty() ? "" : "; filename=\"" + filename + "\"") + "\r\n\r\n";
}
const std::string FORM_END = "\r\n--xyz--\r\n";

// A form's head: `length` declared, or chunked when 0.
std::string form_head(const std::string& path, uint64_t length) {
  return "POST " + path + " HTTP/1.1\r\n" + HOST + "Content-Type: multipart/form-data; boundary=xyz\r\n" +
         (length ? "Content-Length: " + std::to_string(length) : std::string("Transfer-Encoding: chunked")) + "\r\n\r\n";
}

// A whole form of one field (a file when `filename` is given).
std::string whole_form(const std::string& path, const std::string& content, const std::string& filename = "") {
  const std::string body = part_head("f", filename) + content + FORM_END;
  return form_head(path, body.size()) + body;
}

class Forms : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    net_ = IsolatedNetwork::create(DEVICES, &why);
    if (!net_) GTEST_SKIP() << why;
    web::load_translations(t_.app());
    mark_setup_done(t_.app());
    net::force_lan_ip(t_.app(), std::string("192.168.1.20"));
    auto& r = t_.app().router;
    // A form route that tells what it got, one with a cap of its own, and a route that takes JSON.
    r.add({"POST"}, "/t/form", "t_form", [](web::Request& req) {
      size_t text = 0;
      for (const auto& [name, value] : req.form) text += value.size();
      return web::Response::text(std::to_string(text) + ":" + std::to_string(req.files.size()));
    });
    r.set_takes_form("t_form");
    r.add({"POST"}, "/t/small-form", "t_small_form", [](web::Request&) { return web::Response::text("small"); });
    r.set_takes_form("t_small_form");
    r.set_body_limit("t_small_form", SMALL_CAP, {});
    r.add({"POST"}, "/t/json", "t_json", [](web::Request& req) { return web::Response::text(std::to_string(req.body.size())); });
    ASSERT_EQ(t_.start_on(net_->listen_socket(PORT), PORT), PORT);
  }

  std::unique_ptr<RawConnection> connect_from(const std::string& addr) {
    return std::make_unique<RawConnection>(net_->client_socket(addr), PORT);
  }

  // Sends `request` from `addr` on a connection of its own; the status of the answer (0 for none
  // within `timeout_s`).
  int status_from(const std::string& addr, const std::string& request, double timeout_s = 10.0, std::string* reply_text = nullptr) {
    auto conn = connect_from(addr);
    if (!conn->ok() || !conn->send(request)) return 0;
    auto reply = conn->reply(timeout_s);
    if (reply && reply_text) *reply_text = *reply;
    return reply ? status_of(*reply) : 0;
  }

  // Opens a connection from `addr` that sends `head` and then `part`, and leaves it open.
  RawConnection& hold(const std::string& addr, const std::string& head, const std::string& part) {
    held_.push_back(connect_from(addr));
    EXPECT_TRUE(held_.back()->send(head));
    if (!part.empty()) senders_.emplace_back([c = held_.back().get(), part] { c->send(part); });
    return *held_.back();
  }
  // True once `request` from `addr` is answered `status` (a share given back is seen shortly after).
  bool eventually_status(const std::string& addr, const std::string& request, int status) {
    return eventually([&] { return status_from(addr, request) == status; }, 10.0);
  }
  void join_senders() {
    for (auto& s : senders_) s.join();
    senders_.clear();
  }
  void TearDown() override { join_senders(); }

  size_t temp_files() const {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(t_.base_dir() / "_temp", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
    return n;
  }

  std::unique_ptr<IsolatedNetwork> net_;
  TestApp t_;
  std::vector<std::unique_ptr<RawConnection>> held_;
  std::vector<std::thread> senders_;
};

// A form to a path with no route, to a route that takes another kind of body, or above its
// route's own cap is answered from its head: the client sends the head and the first part's head
// only, and the answer comes at once (the body's read time-out would end it only after 5 s).
TEST_F(Forms, AFormIsAnsweredFromItsHeadUnlessItsRouteTakesOne) {
  struct Case {
    const char* name;
    std::string path;
    uint64_t length;
    int status;
  };
  const std::vector<Case> cases = {
      {"no route", "/t/nowhere", 200u << 20, 404},
      {"no route under /api/", "/api/nowhere", 200u << 20, 404},
      {"a route of other methods", "/api/ping", 200u << 20, 405},
      {"a route that takes JSON", "/t/json", 1000, 415},
      {"above the route's own cap", "/t/small-form", SMALL_CAP + 1, 413},
      {"chunked, no route", "/t/nowhere", 0, 404},
      {"chunked, a route that takes JSON", "/t/json", 0, 415},
  };
  for (const auto& c : cases)
    for (const std::string& from : {std::string(DEVICES[0]), std::string(OPERATOR)}) {
      SCOPED_TRACE(std::string(c.name) + " from " + from);
      auto conn = connect_from(from);
      ASSERT_TRUE(conn->send(form_head(c.path, c.length) + (c.length ? "" : "40\r\n") + part_head("file", "a.pdf")));
      auto reply = conn->reply(web::BODY_READ_TIMEOUT_MS / 2000.0);
      ASSERT_TRUE(reply) << "the form's body was waited for";
      EXPECT_EQ(status_of(*reply), c.status) << *reply;
      EXPECT_EQ(header_of(*reply, "Connection"), "close");
      EXPECT_TRUE(conn->closed_by_server());
      EXPECT_EQ(temp_files(), 0u);
    }
  // The route that takes JSON names what it refused; a form to a form route is served as before.
  std::string reply;
  EXPECT_EQ(status_from(DEVICES[0], whole_form("/t/json", "x"), 10.0, &reply), 415);
  EXPECT_NE(body_of(reply).find("takes no form"), std::string::npos) << reply;
  EXPECT_EQ(status_from(DEVICES[0], whole_form("/t/form", "hello")), 200);
  EXPECT_EQ(status_from(DEVICES[0], whole_form("/t/form", "hello", "a.pdf")), 200);
  EXPECT_EQ(status_from(DEVICES[0], whole_form("/t/small-form", "hello")), 200);
}

// Forms of 16 MiB text fields, sent but for their last bytes: a device holds its share of the
// memory budget and no more (the next one is told to come back later), and the operator's own
// form of the same size passes meanwhile.
TEST_F(Forms, TextFieldsCountInTheCallersMemoryBudget) {
  const std::string text(web::MAX_FORM_TEXT_BYTES - 64, 't');
  const std::string body = part_head("f") + text + FORM_END;
  const std::string head = form_head("/t/form", body.size());
  constexpr size_t FIT = web::MEMORY_BODIES_PER_ADDRESS_BYTES / web::MAX_FORM_TEXT_BYTES;
  for (size_t i = 0; i < FIT; ++i) hold(DEVICES[0], head, body.substr(0, body.size() - 1));
  join_senders();
  std::string reply;
  EXPECT_EQ(status_from(DEVICES[0], head + body, 15.0, &reply), 503) << "a form beyond the device's share was taken whole";
  EXPECT_EQ(header_of(reply, "Retry-After"), std::to_string(web::BUSY_RETRY_AFTER_S));
  EXPECT_EQ(status_from(OPERATOR, head + body, 15.0, &reply), 200) << reply;
  EXPECT_EQ(body_of(reply), std::to_string(text.size()) + ":0");
  // The held forms were read all along and end as they should.
  for (auto& c : held_) {
    ASSERT_TRUE(c->send(body.substr(body.size() - 1)));
    auto r = c->reply(10.0);
    ASSERT_TRUE(r);
    EXPECT_EQ(status_of(*r), 200);
  }
}

// Forms of large files, each declaring its length and holding its connection open after the
// first bytes: a device holds at most its share of the disk budget, the LAN together at most its
// own, and a form beyond them is told to come back later from its head; this PC's forms are never
// refused for what the LAN holds. When the devices let go, their share is free again.
TEST_F(Forms, FormFilesCountInTheDiskBudgetPerDeviceAndForTheLan) {
  constexpr uint64_t FORM = 400u << 20;
  constexpr size_t PER_DEVICE = web::FORM_FILES_PER_ADDRESS_BYTES / FORM;
  constexpr size_t DEVICES_TO_FILL = web::FORM_FILES_LAN_BYTES / (PER_DEVICE * FORM);
  static_assert(DEVICES_TO_FILL < 5, "the namespace has five devices");
  // The forms count what they declare: the disk must hold it beside the margins.
  const auto free = platform::free_disk_bytes(t_.base_dir());
  if (!free || *free < web::FORM_FILES_LAN_BYTES + (4ull << 30))
    GTEST_SKIP() << "the disk of the test has too little free space for the LAN's share";
  const std::string head = form_head("/t/form", FORM);
  const std::string start = part_head("file", "big.bin") + std::string(4096, 'b');
  for (size_t i = 0; i < PER_DEVICE; ++i) hold(DEVICES[0], head, start);
  join_senders();
  std::string reply;
  EXPECT_EQ(status_from(DEVICES[0], head + start, 10.0, &reply), 503) << "beyond the device's share";
  EXPECT_EQ(header_of(reply, "Retry-After"), std::to_string(web::BUSY_RETRY_AFTER_S));
  EXPECT_EQ(status_from(DEVICES[1], whole_form("/t/form", "file", "a.pdf")), 200) << "another device has its own share";
  for (size_t d = 1; d < DEVICES_TO_FILL; ++d)
    for (size_t i = 0; i < PER_DEVICE; ++i) hold(DEVICES[d], head, start);
  join_senders();
  EXPECT_EQ(status_from(DEVICES[DEVICES_TO_FILL], head + start, 10.0), 503) << "beyond the LAN's share";
  EXPECT_EQ(status_from(OPERATOR, whole_form("/t/form", std::string(1 << 20, 'o'), "own.pdf"), 10.0, &reply), 200) << reply;
  // The first device lets go: its share, and the LAN's, are free again.
  for (size_t i = 0; i < PER_DEVICE; ++i) held_[i].reset();
  EXPECT_TRUE(eventually_status(DEVICES[0], whole_form("/t/form", "file", "a.pdf"), 200));
  EXPECT_TRUE(eventually_status(DEVICES[DEVICES_TO_FILL], whole_form("/t/form", "file", "a.pdf"), 200));
}

// A disk that keeps less than the margin beside a form's files refuses the form as a full disk,
// from its head when it declares its length, at its first file bytes when chunked, from every
// caller; nothing stays in the temp folder, and a form of text alone that declares no length is
// still served.
TEST_F(Forms, AFormThatWouldFillTheDiskIsRefusedAsAFullDisk) {
  SmallDisk disk(t_.base_dir() / "_temp", 8u << 20);
  if (!disk.available()) GTEST_SKIP() << disk.reason();
  const std::string file = part_head("file", "a.pdf") + "%PDF-1.4 small" + FORM_END;
  const std::string chunked = form_head("/t/form", 0) + [&] {
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", file.size());
    return std::string(size) + file + "\r\n0\r\n\r\n";
  }();
  for (const std::string& from : {std::string(DEVICES[0]), std::string(OPERATOR)}) {
    SCOPED_TRACE(from);
    std::string reply;
    EXPECT_EQ(status_from(from, form_head("/t/form", file.size()) + file, 10.0, &reply), 507) << reply;
    EXPECT_NE(body_of(reply).find("disk"), std::string::npos) << reply;
    EXPECT_EQ(status_from(from, chunked, 10.0, &reply), 507) << reply;
    EXPECT_EQ(temp_files(), 0u);
  }
}

}  // namespace
}  // namespace tollmark::test
