#pragma once
// A served designer App for the upload and library tests: free disk space as the test says (its
// file system tells it), and
// helpers to start uploads, send chunks and finish them.
#include <string>

#include "designer/designer_fixture.hpp"
#include "designer/place/upload_store.hpp"

namespace tollmark::test {

// One chunk of an upload, as the server takes them.
inline constexpr uint64_t CHUNK = designer::UPLOAD_CHUNK_BYTES;

class UploadsTest : public DesignerTest {
 protected:
  void SetUp() override {
    DesignerTest::SetUp();
    set_free_bytes(uint64_t{1} << 50);
    before_start();
    start();
  }
  // What a fixture sets before the routes start.
  virtual void before_start() {}
  void set_free_bytes(uint64_t bytes) { ta_.faults().set_free_space(bytes); }

  // Starts an upload; its id ("" when refused).
  std::string start_upload(uint64_t bytes, const std::string& name = "art.pdf") {
    auto r = call("POST", "/api/designer/uploads", Json{{"name", name}, {"bytes", bytes}}.dump());
    EXPECT_EQ(r.status, 201) << r.raw;
    return r.body.is_object() ? r.body.value("id", "") : "";
  }
  JsonReply put_chunk(const std::string& id, uint64_t n, const std::string& bytes) {
    return call("PUT", "/api/designer/uploads/" + id + "/" + std::to_string(n), bytes, {}, "application/octet-stream");
  }
  // The head of chunk n's request declaring `length` body bytes, for a test that sends the body itself.
  std::string chunk_request_head(const std::string& id, uint64_t n, size_t length) {
    const std::string port = std::to_string(ta_.port());
    return "PUT /api/designer/uploads/" + id + "/" + std::to_string(n) + " HTTP/1.1\r\nHost: 127.0.0.1:" + port +
           "\r\nOrigin: http://127.0.0.1:" + port +
           "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  }
  JsonReply finish(const std::string& id) { return call("POST", "/api/designer/uploads/" + id + "/finish"); }

  // An upload of `content` in chunks of `chunk` bytes (the server's chunk size by default), finished.
  JsonReply upload_whole(const std::string& content, const std::string& name = "art.pdf") {
    const std::string id = start_upload(content.size(), name);
    const size_t chunk = designer::UPLOAD_CHUNK_BYTES;
    for (size_t n = 0; n * chunk < content.size(); ++n) EXPECT_EQ(put_chunk(id, n, content.substr(n * chunk, chunk)).status, 200);
    return finish(id);
  }

  fs::path upload_folder(const std::string& id) { return data_root() / "uploads" / id; }
};

// File bytes of small real files.
std::string file_bytes(const fs::path& path);
// A PNG of w x h pixels (RGB), with a pHYs chunk of `ppm` pixels per metre when it is not 0.
std::string png_bytes(int w, int h, uint32_t ppm = 0);
// A one-page PDF of 612 x 792 points, or `pages` pages.
std::string pdf_bytes(const fs::path& scratch, int pages = 1);

}  // namespace tollmark::test
