// What multipart forms may hold of the server, from LAN devices in a network of the test's own and
// from this PC: a form is answered from its head unless its route takes one (and within that
// route's cap); what it keeps (text fields, and every part's names and record) counts in the
// caller's memory budget and its files (each at least a fixed share) in the disk budget per device
// and for the LAN, with a free-space margin the LAN leaves for this PC; this PC's forms are
// counted apart and go on until the disk itself is full.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file_reads.hpp"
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

// `body` framed in chunks of 64 KiB, the last chunk and the end of the body included.
std::string in_chunks(const std::string& body) {
  constexpr size_t CHUNK = 65536;
  std::string out;
  char size[16];
  for (size_t at = 0; at < body.size(); at += CHUNK) {
    const size_t n = std::min(CHUNK, body.size() - at);
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size + body.substr(at, n) + "\r\n";
  }
  return out + "0\r\n\r\n";
}

class Forms : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    net_ = IsolatedNetwork::create(DEVICES, &why);
    if (!net_) GTEST_SKIP() << why;
    web::load_translations(t_.app());
    mark_setup_done(t_.app());
    web::force_lan_ip(t_.app(), std::string("192.168.1.20"));
    auto& r = t_.app().router;
    // A form route that tells what it got, one with a cap of its own, and a route that takes JSON.
    // (the form route also under /api/, whose refusals are JSON with their code).
    const auto tell = [](core::Request& req) {
      size_t text = 0;
      for (const auto& [name, value] : req.form) text += value.size();
      return core::Response::text(std::to_string(text) + ":" + std::to_string(req.files.size()));
    };
    r.add({"POST"}, "/t/form", "t_form", tell);
    r.set_takes_form("t_form");
    r.add({"POST"}, "/api/t/form", "t_api_form", tell);
    r.set_takes_form("t_api_form");
    r.add({"POST"}, "/t/small-form", "t_small_form", [](core::Request&) { return core::Response::text("small"); });
    r.set_takes_form("t_small_form");
    r.set_body_limit("t_small_form", SMALL_CAP, {});
    r.add({"POST"}, "/t/json", "t_json", [](core::Request& req) { return core::Response::text(std::to_string(req.body.size())); });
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
  // As hold() with the whole `body` but its last `kept_back` bytes, then one byte more a second
  // (never the last), so that the body never waits past the read time-out however slow the
  // machine. `bulk_sent_` counts the forms whose bulk is sent; release_held() sends each all but
  // its last byte.
  void hold_alive(const std::string& addr, const std::string& head, const std::string& body, size_t kept_back) {
    senders_.emplace_back([this, c = &hold(addr, head, ""), body, kept_back] {
      size_t sent = body.size() - kept_back;
      c->send(body.substr(0, sent));
      std::unique_lock lk(alive_mu_);
      ++bulk_sent_;
      alive_cv_.notify_all();
      while (sent + 1 < body.size() && !alive_cv_.wait_for(lk, std::chrono::seconds(1), [this] { return releasing_; }))
        c->send(body.substr(sent++, 1));
      lk.unlock();
      c->send(body.substr(sent, body.size() - 1 - sent));
    });
  }
  // True once `n` forms held alive have their bulk sent (false after `timeout_s`).
  bool bulk_sent(size_t n, double timeout_s) {
    std::unique_lock lk(alive_mu_);
    return alive_cv_.wait_for(lk, std::chrono::duration<double>(timeout_s), [&] { return bulk_sent_ >= n; });
  }
  void release_held() {
    {
      std::lock_guard lk(alive_mu_);
      releasing_ = true;
    }
    alive_cv_.notify_all();
    join_senders();
  }
  // True once `request` from `addr` is answered `status` (a share given back is seen shortly after).
  bool eventually_status(const std::string& addr, const std::string& request, int status) {
    return eventually([&] { return status_from(addr, request) == status; }, 10.0);
  }
  void join_senders() {
    for (auto& s : senders_) s.join();
    senders_.clear();
  }
  void TearDown() override { release_held(); }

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
  std::mutex alive_mu_;
  std::condition_variable alive_cv_;
  size_t bulk_sent_ = 0;
  bool releasing_ = false;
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
  // A form counts its field's room and its part's head and record beside it.
  const size_t FIT = web::MEMORY_BODIES_PER_ADDRESS_BYTES / (web::MAX_FORM_TEXT_BYTES + web::FORM_PART_RECORD_BYTES + part_head("f").size());
  // Each held form's last bytes come one a second meanwhile: however slow the machine, none waits
  // long enough to be cut with 408 (which would give its share back).
  for (size_t i = 0; i < FIT; ++i) hold_alive(DEVICES[0], head, body, 256);
  ASSERT_TRUE(bulk_sent(FIT, 120.0));
  std::string reply;
  EXPECT_EQ(status_from(DEVICES[0], head + body, 15.0, &reply), 503) << "a form beyond the device's share was taken whole";
  EXPECT_EQ(header_of(reply, "Retry-After"), std::to_string(web::BUSY_RETRY_AFTER_S));
  EXPECT_EQ(status_from(OPERATOR, head + body, 15.0, &reply), 200) << reply;
  EXPECT_EQ(body_of(reply), std::to_string(text.size()) + ":0");
  // The held forms were read all along and end as they should.
  release_held();
  for (auto& c : held_) {
    ASSERT_TRUE(c->send(body.substr(body.size() - 1)));
    auto r = c->reply(10.0);
    ASSERT_TRUE(r);
    EXPECT_EQ(status_of(*r), 200);
  }
}

// Forms of many empty parts with long names, sent but for their last bytes: the names and the
// parts' records count in the device's memory budget, and each file part, however small, a share
// of its disk budget, so that the forms the device holds at once keep at most its memory share of
// names and at most MAX_FORM_FILES_PER_ADDRESS temporary files; the ones beyond are told to come
// back later, this PC's form of the same shape passes meanwhile, and the device's own once the
// held ones ended.
TEST_F(Forms, ThePartsNamesAndFilesOfAFormCountInTheCallersBudgets) {
  const auto free = platform::available_bytes(*platform::local_file_system(), t_.base_dir());
  if (!free || *free < web::FORM_FILES_PER_ADDRESS_BYTES + (4ull << 30))
    GTEST_SKIP() << "the disk of the test has too little free space for a device's share";
  struct Shape {
    const char* name;
    size_t name_bytes;
    size_t filename_bytes;  // 0: text parts
    size_t forms;           // held at once, more than the device's share holds
  };
  constexpr size_t PARTS = web::MAX_FORM_PARTS - 1;
  const std::vector<Shape> shapes = {
      {"empty text parts with long names", 16000, 0, 12},
      {"empty file parts with long names and file names", 8000, 8000, 8},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::string body;
    for (size_t i = 0; i < PARTS; ++i) {
      std::string name(shape.name_bytes, 'n');
      name.replace(0, std::to_string(i).size(), std::to_string(i));
      body += part_head(name, shape.filename_bytes ? std::string(shape.filename_bytes, 'f') : "");
      body += "\r\n";  // no content: the next delimiter follows
    }
    body += "--xyz--\r\n";
    const std::string head = form_head("/t/form", body.size());
    const std::string held_part = body.substr(0, body.size() - 4);
    for (size_t i = 0; i < shape.forms; ++i) hold(DEVICES[0], head, held_part);
    join_senders();
    // The names alone of more forms than these would be above the device's share: the rest are
    // answered before any held one ends.
    const size_t most = std::min(web::MEMORY_BODIES_PER_ADDRESS_BYTES / (PARTS * shape.name_bytes),
                                 shape.filename_bytes ? web::MAX_FORM_FILES_PER_ADDRESS / PARTS : shape.forms);
    std::vector<std::optional<std::string>> replies(held_.size());
    // A held form is cut with 408 once its body has waited past the read time-out, and what it held
    // goes back: on a slow machine one the budgets took can be cut while the rest are still sent,
    // and one more is taken in its place. So the forms beyond the share are each refused (503) or
    // took the place of one cut; and the budgets refused at least one (a program that counted
    // nothing would take them all, to be cut by the time-out).
    const auto answered = [&](int status) {
      size_t n = 0;
      for (size_t i = 0; i < held_.size(); ++i) {
        if (!replies[i]) replies[i] = held_[i]->reply(0.01);
        n += replies[i] && status_of(*replies[i]) == status;
      }
      return n;
    };
    EXPECT_TRUE(eventually([&] { return answered(503) + answered(408) >= shape.forms - most; }, 30.0))
        << answered(503) << " forms refused, " << answered(408) << " cut";
    EXPECT_GT(answered(503), 0u) << "no form was refused by the budgets";
    std::string reply;
    EXPECT_EQ(status_from(OPERATOR, head + body, 30.0, &reply), 200) << reply;
    // Each held form ends: those the budgets held are served with all their parts.
    size_t served = 0;
    size_t files = 0;
    for (size_t i = 0; i < held_.size(); ++i) {
      auto& r = replies[i];
      if (!r && held_[i]->send(body.substr(body.size() - 4))) r = held_[i]->reply(30.0);
      if (!r || status_of(*r) != 200) {
        // Refused by the budget (503), or held and then cut by the body's pace while the test was
        // still at the steps above (408: a slow build takes longer than the pace's grace).
        if (r) {
          EXPECT_TRUE(status_of(*r) == 503 || status_of(*r) == 408) << *r;
        }
        continue;
      }
      ++served;
      files += std::stoul(body_of(*r).substr(body_of(*r).find(':') + 1));
    }
    held_.clear();
    EXPECT_LE(served, most) << "forms held at once";
    EXPECT_LE(files, web::MAX_FORM_FILES_PER_ADDRESS);
    EXPECT_TRUE(eventually([&] { return temp_files() == 0; }));
    EXPECT_EQ(status_from(DEVICES[0], head + body, 30.0, &reply), 200) << reply;
    EXPECT_EQ(body_of(reply), shape.filename_bytes ? "0:" + std::to_string(PARTS) : "0:0");
  }
}

// What a LAN device's forms of many named parts made the server hold goes back to the system once
// they have ended, while this PC goes on calling five times a second.
TEST_F(Forms, WhatALanDevicesFormsHeldGoesBackWhileThisPcCalls) {
  std::string body;
  for (size_t i = 0; i + 1 < web::MAX_FORM_PARTS; ++i) body += part_head(std::to_string(i) + std::string(16000, 'n')) + "\r\n";
  body += "--xyz--\r\n";
  for (int i = 0; i < 4; ++i) ASSERT_EQ(status_from(DEVICES[0], form_head("/t/form", body.size()) + body, 30.0), 200);
  const uint64_t after_forms = platform::freed_memory_returns();
  std::atomic<bool> calling{true};
  std::thread this_pc([&] {
    const std::string ping = std::string("GET /api/ping HTTP/1.1\r\n") + HOST + "Connection: close\r\n\r\n";
    while (calling) {
      EXPECT_EQ(status_from(OPERATOR, ping), 200);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  EXPECT_TRUE(eventually([&] { return platform::freed_memory_returns() > after_forms; }, 10.0))
      << "what the forms freed stayed with the handler threads";
  calling = false;
  this_pc.join();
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
  const auto free = platform::available_bytes(*platform::local_file_system(), t_.base_dir());
  if (!free || *free < web::FORM_FILES_LAN_BYTES + (4ull << 30))
    GTEST_SKIP() << "the disk of the test has too little free space for the LAN's share";
  const std::string head = form_head("/t/form", FORM);
  const std::string start = part_head("file", "big.bin") + std::string(4096, 'b');
  for (size_t i = 0; i < PER_DEVICE; ++i) hold(DEVICES[0], head, start);
  join_senders();
  // A held form's file is made once the form is counted: the probes come after that.
  ASSERT_TRUE(eventually([&] { return temp_files() == PER_DEVICE; }, 30.0)) << temp_files() << " held forms counted";
  std::string reply;
  EXPECT_EQ(status_from(DEVICES[0], head + start, 10.0, &reply), 503) << "beyond the device's share";
  EXPECT_EQ(header_of(reply, "Retry-After"), std::to_string(web::BUSY_RETRY_AFTER_S));
  EXPECT_EQ(status_from(DEVICES[1], whole_form("/t/form", "file", "a.pdf")), 200) << "another device has its own share";
  for (size_t d = 1; d < DEVICES_TO_FILL; ++d)
    for (size_t i = 0; i < PER_DEVICE; ++i) hold(DEVICES[d], head, start);
  join_senders();
  ASSERT_TRUE(eventually([&] { return temp_files() == PER_DEVICE * DEVICES_TO_FILL; }, 30.0)) << temp_files() << " held forms counted";
  EXPECT_EQ(status_from(DEVICES[DEVICES_TO_FILL], head + start, 10.0), 503) << "beyond the LAN's share";
  EXPECT_EQ(status_from(OPERATOR, whole_form("/t/form", std::string(1 << 20, 'o'), "own.pdf"), 10.0, &reply), 200) << reply;
  // The first device lets go: its share, and the LAN's, are free again.
  for (size_t i = 0; i < PER_DEVICE; ++i) held_[i].reset();
  EXPECT_TRUE(eventually_status(DEVICES[0], whole_form("/t/form", "file", "a.pdf"), 200));
  EXPECT_TRUE(eventually_status(DEVICES[DEVICES_TO_FILL], whole_form("/t/form", "file", "a.pdf"), 200));
}

// A small disk (a file system of its own under the temp folder) that keeps less than the margin
// beside a form's files: a LAN device's form is refused, from its head when it declares its length,
// at its first file bytes when chunked, and told that the PC keeps that space (not that the disk
// is full); this PC's own form is taken until the disk itself is full, then refused as a full
// disk. Nothing stays in the temp folder, and a chunked form of text alone is served throughout.
TEST_F(Forms, TheDiskMarginIsKeptFromTheLanAndThisPcUploadsUntilTheDiskIsFull) {
  SmallDisk disk(t_.base_dir() / "_temp", 8u << 20);
  if (!disk.available()) GTEST_SKIP() << disk.reason();
  const std::string file = part_head("file", "a.pdf") + std::string(50000, 'p') + FORM_END;
  const std::string declared = form_head("/api/t/form", file.size()) + file;
  const std::string chunked = form_head("/api/t/form", 0) + in_chunks(file);
  struct Case {
    const char* name;
    std::string from;
    bool fill;  // the disk is full to its last byte
    int status;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"a LAN device, a disk with room under the margin", DEVICES[0], false, 413, "upload_disk_margin"},
      {"this PC, a disk with room under the margin", OPERATOR, false, 200, ""},
      {"this PC, a full disk", OPERATOR, true, 507, "upload_disk_full"},
      {"a LAN device, a full disk", DEVICES[0], true, 413, "upload_disk_margin"},
  };
  for (const auto& c : cases) {
    if (c.fill) disk.fill();
    for (const auto& [request, framing] : {std::pair{&declared, ", declared length"}, std::pair{&chunked, ", chunked"}}) {
      SCOPED_TRACE(std::string(c.name) + framing);
      std::string reply;
      EXPECT_EQ(status_from(c.from, *request, 10.0, &reply), c.status) << reply;
      if (!c.code.empty()) {
        const Json answer = Json::parse(body_of(reply), nullptr, false);
        EXPECT_EQ(answer.value("code", ""), c.code) << reply;
        const std::string sentence = answer.value("error", "");
        EXPECT_NE(sentence.find("disk"), std::string::npos) << reply;
        EXPECT_EQ(sentence.find("full") != std::string::npos, c.code == "upload_disk_full") << reply;
        EXPECT_EQ(reply.find(t_.base_dir().string()), std::string::npos) << reply;
      }
      EXPECT_TRUE(eventually([&] { return temp_files() == (c.fill ? 1u : 0u); })) << "the filler alone stays";
    }
    std::string reply;
    const std::string text = part_head("f") + "text alone" + FORM_END;
    EXPECT_EQ(status_from(c.from, form_head("/t/form", 0) + in_chunks(text), 10.0, &reply), 200) << reply;
  }
}

// A chunked LAN form counts on disk what its files wrote and one step more, not twice what they
// wrote: on a disk that holds the margin and a file of 40 MiB beside a few steps, the file is
// taken, declared or chunked; one of 64 MiB is not.
TEST_F(Forms, AChunkedFormCountsWhatItWroteAndOneStep) {
  constexpr uint64_t FITS = 40u << 20;
  constexpr uint64_t TOO_BIG = 64u << 20;
  SmallDisk disk(t_.base_dir() / "_temp", web::FORM_FILES_DISK_MARGIN_BYTES + web::FORM_FILES_KEPT_FOR_THIS_PC_BYTES + FITS + (8u << 20));
  if (!disk.available()) GTEST_SKIP() << disk.reason();
  for (const uint64_t size : {FITS, TOO_BIG}) {
    const std::string file = part_head("file", "big.bin") + std::string(size, 'b') + FORM_END;
    for (const bool chunked : {false, true}) {
      SCOPED_TRACE(std::to_string(size >> 20) + " MiB" + (chunked ? ", chunked" : ", declared length"));
      const std::string request = chunked ? form_head("/t/form", 0) + in_chunks(file) : form_head("/t/form", file.size()) + file;
      std::string reply;
      const int status = status_from(DEVICES[0], request, 30.0, &reply);
      if (size == FITS) {
        EXPECT_EQ(status, 200) << reply;
        EXPECT_EQ(body_of(reply), "0:1");
      } else {
        EXPECT_EQ(status, 413) << reply;
      }
      EXPECT_TRUE(eventually([&] { return temp_files() == 0; }));
    }
  }
}

}  // namespace
}  // namespace tollmark::test
