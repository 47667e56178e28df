// How often a chunk reads its upload's record, and a chunk on its way while the upload is deleted:
// the record the chunk read before its body is not used once the delete has run.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "designer/place/uploads_fixture.hpp"
#include "support/eventually.hpp"
#include "support/raw_connection.hpp"

namespace tollmark::test {
namespace {

// Counts the opens of an upload's record file (`meta.json`), as the system sees them: every read
// of it opens it, and its writes replace it by a rename, which opens nothing by that name. The
// system merges an event into an identical one queued just before it: the closes are watched too,
// so that reads that take turns (as the chunks' reads of one record do) are each counted.
class RecordOpens {
 public:
  explicit RecordOpens(const fs::path& folder) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    ok_ = fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE_NOWRITE) >= 0;
  }
  ~RecordOpens() {
    if (fd_ >= 0) ::close(fd_);
  }
  RecordOpens(const RecordOpens&) = delete;
  RecordOpens& operator=(const RecordOpens&) = delete;
  bool ok() const { return ok_; }

  // The opens since the last call. The system counts an open before the open returns, so every
  // open made before a reply has come is counted by then.
  size_t take() {
    size_t opens = 0;
    drain(opens);
    return opens;
  }
  // Waits up to `seconds` for the next open; true when it came (later opens are left uncounted).
  bool wait(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    size_t opens = 0;
    while (opens == 0 && std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) drain(opens);
    }
    return opens > 0;
  }

 private:
  void drain(size_t& opens) {
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      for (ssize_t off = 0; off < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
        if ((e->mask & IN_OPEN) && e->len && std::string_view(e->name) == "meta.json") ++opens;
        off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }

  int fd_;
  bool ok_ = false;
};

// One read of the record per chunk: a first chunk, a chunk sent again (whose record is written
// before its bytes), a chunk after a finish held the upload alone, and chunks sent at once as the
// editor sends them.
TEST_F(UploadsTest, AChunkReadsItsRecordOnce) {
  const std::string content = std::string(CHUNK, 'a') + std::string(CHUNK, 'b') + std::string(CHUNK, 'c') + "ddd";
  const std::string id = start_upload(content.size());
  RecordOpens opens(upload_folder(id));
  ASSERT_TRUE(opens.ok());
  const auto chunk = [&](uint64_t n) { return content.substr(n * CHUNK, CHUNK); };
  const struct {
    const char* what;
    uint64_t n;
    size_t received;
  } steps[] = {{"a first chunk", 2, 1}, {"another", 0, 2}, {"the first sent again", 2, 2}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    auto r = put_chunk(id, s.n, chunk(s.n));
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body["received"], s.received);
    EXPECT_EQ(opens.take(), 1u);
  }
  ASSERT_EQ(finish(id).status, 409);
  opens.take();
  {
    SCOPED_TRACE("a chunk after a refused finish");
    ASSERT_EQ(put_chunk(id, 1, chunk(1)).status, 200);
    EXPECT_EQ(opens.take(), 1u);
  }
  {
    SCOPED_TRACE("all four chunks at once");
    std::atomic<bool> go{false};
    std::vector<std::thread> senders;
    std::vector<int> statuses(4);
    for (uint64_t n = 0; n < 4; ++n)
      senders.emplace_back([&, n] {
        while (!go) std::this_thread::yield();
        statuses[n] = put_chunk(id, n, chunk(n)).status;
      });
    go = true;
    for (auto& t : senders) t.join();
    for (int s : statuses) EXPECT_EQ(s, 200);
    EXPECT_EQ(opens.take(), 4u);
  }
  EXPECT_EQ(Json::parse(file_bytes(upload_folder(id) / "meta.json"))["received"].size(), 4u);
  EXPECT_EQ(file_bytes(upload_folder(id) / "data"), content);
}

// A chunk sent again, half of it in the file (its record rewritten to count it missing), while the
// upload is deleted: the rest of it finds no upload and is refused as such, and nothing of the
// upload comes back.
TEST_F(UploadsTest, AChunkSentAgainDuringADeleteFindsNoUpload) {
  const std::string first(CHUNK, 'a');
  const std::string again(CHUNK, 'b');
  const std::string id = start_upload(CHUNK + 3);
  ASSERT_EQ(put_chunk(id, 0, first).status, 200);
  RawConnection conn(ta_.port());
  const size_t half = CHUNK / 2;
  ASSERT_TRUE(conn.send(chunk_request_head(id, 0, CHUNK) + again.substr(0, half)));
  ASSERT_TRUE(eventually([&] { return call("GET", "/api/designer/uploads/" + id).body["received"] == Json::array(); }))
      << "the chunk sent again was not counted missing";

  const auto deleted = call("DELETE", "/api/designer/uploads/" + id);
  ASSERT_EQ(deleted.status, 200) << deleted.raw;
  ASSERT_TRUE(conn.send(again.substr(half)));
  const auto reply = conn.reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(status_of(*reply), 404) << *reply;
  EXPECT_FALSE(fs::exists(upload_folder(id)));
  EXPECT_EQ(call("GET", "/api/designer/uploads/" + id).status, 404);
  EXPECT_EQ(put_chunk(id, 1, "ccc").status, 404);
}

}  // namespace
}  // namespace tollmark::test
