// The front and back pictures of a saved version through HTTP: where they may go, the PNG
// signature, each side stored once, the edit lock, and the 20 MiB cap by declared length and by
// the body itself, and a write that fails part-way.
#include <sys/resource.h>

#include <csignal>

#include "designer/send/pictures.hpp"
#include "send_fixture.hpp"

namespace tollmark::test {
namespace {

const std::string PNG(designer::SEND_PNG, 8);

TEST_F(SendTest, VersionPicturesAreStoredOnceEach) {
  start();
  const std::string id = design();
  const std::string base = "/api/designer/docs/" + id + "/versions/";
  fs::create_directories(data_root() / "docs" / id / "versions" / "5");  // no version.json
  for (const char* where : {"1/pictures/left", "1/pictures/Front", "0/pictures/front", "2/pictures/front",
                                  "5/pictures/front"}) {
    EXPECT_EQ(call("PUT", base + where, PNG, {}, "image/png").status, 404) << where;
    EXPECT_EQ(call("GET", base + where).status, 404) << where;
  }
  EXPECT_EQ(call("PUT", "/api/designer/docs/" + std::string(32, 'e') + "/versions/1/pictures/front", PNG, {}, "image/png").status, 404);

  for (const std::string& body : {std::string("\xff\xd8\xff\xe0") + std::string(20, 'j'), std::string(), PNG.substr(0, 7)}) {
    auto r = call("PUT", base + "1/pictures/front", body, {}, "image/png");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body.value("code", ""), "invalid");
    EXPECT_EQ(r.body.value("field", ""), "picture");
  }
  EXPECT_EQ(call("GET", base + "1/pictures/front").status, 404);

  auto stored = call("PUT", base + "1/pictures/front", PNG, {}, "image/png");
  ASSERT_EQ(stored.status, 200) << stored.raw;
  EXPECT_EQ(stored.body, (Json{{"bytes", 8}, {"side", "front"}, {"version", 1}}));
  auto again = call("PUT", base + "1/pictures/front", PNG + "other", {}, "image/png");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body.value("code", ""), "exists");
  auto got = call("GET", base + "1/pictures/front");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.raw, PNG);
  EXPECT_EQ(call("PUT", base + "1/pictures/back", PNG + "back", {}, "image/png").body.value("bytes", 0), 12);

  // Another device's live edit lock refuses an upload (also of a side that exists); reading goes on.
  ASSERT_EQ(call("POST", "/api/designer/docs/" + id + "/lock", Json{{"device", "device-A1"}}.dump()).status, 200);
  for (const char* side : {"front", "back"}) {
    auto locked = call("PUT", base + "1/pictures/" + side, PNG, device("device-B1"), "image/png");
    EXPECT_EQ(locked.status, 409);
    EXPECT_EQ(locked.body.value("code", ""), "locked");
    EXPECT_EQ(locked.body["lock"]["device"], "device-A1");
  }
  EXPECT_EQ(call("GET", base + "1/pictures/front").status, 200);

  size_t left_over = 0;
  for (const auto& e : fs::directory_iterator(data_root() / "docs" / id / "versions" / "1" / "pictures"))
    left_over += e.path().extension() == ".tmp";
  EXPECT_EQ(left_over, 0u);
}

TEST_F(SendTest, PicturesAreCappedAtTwentyMebibytes) {
  start();
  const std::string id = design();
  const std::string path = "/api/designer/docs/" + id + "/versions/1/pictures/";
  const fs::path pictures = data_root() / "docs" / id / "versions" / "1" / "pictures";
  // Exactly the cap: stored (above the server's default cap for bodies held in memory).
  std::string full = PNG + std::string(designer::SEND_PICTURE_MAX - 8, '\0');
  auto r = call("PUT", path + "front", full, {}, "image/png");
  ASSERT_EQ(r.status, 200) << r.raw.substr(0, 200);
  EXPECT_EQ(r.body["bytes"], designer::SEND_PICTURE_MAX);
  EXPECT_EQ(fs::file_size(pictures / "front.png"), designer::SEND_PICTURE_MAX);

  // One byte more, declared: refused before the body is read.
  const std::string head = "PUT " + path + "back HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: image/png\r\n" +
                           "Content-Length: " + std::to_string(designer::SEND_PICTURE_MAX + 1) + "\r\n\r\n";
  auto [status, body] = raw_request(ta_.port(), head);
  EXPECT_EQ(status, 413);
  EXPECT_EQ(Json::parse(body, nullptr, false).value("code", ""), "too_large");
  // More, without a declared length: refused, and nothing is left.
  const std::string chunked = "PUT " + path + "back HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: image/png\r\n"
                              "Transfer-Encoding: chunked\r\n\r\n";
  EXPECT_EQ(raw_request(ta_.port(), chunked, designer::SEND_PICTURE_MAX + 1048576).first, 413);
  EXPECT_FALSE(fs::exists(pictures / "back.png"));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(pictures)) ++entries;
  EXPECT_EQ(entries, 1u);
  // The designer off: the plain 404 even for a declared size above the cap.
  app().settings.set("dev_features", Json::array());
  EXPECT_EQ(raw_request(ta_.port(), head).first, 404);
}

// While it lives, no file of this process may grow beyond `bytes`: a write past that fails (EFBIG)
// as on a full disk, instead of raising the signal that would end the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lower = old_;
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_signal_)(int) = SIG_DFL;
};

TEST_F(SendTest, APictureWhoseWriteFailsLeavesNothingAndCanBeSentAgain) {
  start();
  const std::string id = design();
  const std::string url = "/api/designer/docs/" + id + "/versions/1/pictures/front";
  const fs::path pictures = data_root() / "docs" / id / "versions" / "1" / "pictures";
  const std::string picture = PNG + std::string(3 * 1048576, '\x7f');
  {
    FileSizeLimit limit(1048576);
    auto failed = call("PUT", url, picture, {}, "image/png");
    EXPECT_EQ(failed.status, 500) << failed.raw;
  }
  std::vector<std::string> left;
  if (fs::is_directory(pictures))
    for (const auto& e : fs::directory_iterator(pictures)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{}) << "neither front.png nor its temporary file";
  EXPECT_EQ(call("GET", url).status, 404);

  auto stored = call("PUT", url, picture, {}, "image/png");
  ASSERT_EQ(stored.status, 200) << stored.raw;
  EXPECT_EQ(fs::file_size(pictures / "front.png"), picture.size());
  EXPECT_EQ(call("GET", url).raw, picture);
}

}  // namespace
}  // namespace tollmark::test
