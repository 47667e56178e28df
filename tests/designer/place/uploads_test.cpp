// Chunked uploads through HTTP: starting, chunks, finishing, deleting, and chunks racing a finish.
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "designer/place/job_runner.hpp"
#include "designer/place/uploads_fixture.hpp"
#include "support/eventually.hpp"
#include "support/raw_connection.hpp"
#include "support/small_disk.hpp"
#include "web/form_upload.hpp"

namespace tollmark::test {
namespace {

TEST_F(UploadsTest, StartRefusesBadBodiesNamesAndSizes) {
  struct Case {
    std::string body;
    int status;
    std::string field, code;
  };
  const std::string long_name(201, 'n');
  const std::vector<Case> cases = {
      {"[1]", 400, "body", "invalid"},
      {"not json", 400, "body", "invalid"},
      {R"({"name":"a.pdf","bytes":5,"x":1})", 400, "body", "invalid"},
      {R"({"bytes":5})", 400, "name", "invalid"},
      {R"({"name":"   ","bytes":5})", 400, "name", "invalid"},
      {R"({"name":"a\u0000b","bytes":5})", 400, "name", "invalid"},
      {R"({"name":")" + long_name + R"(","bytes":5})", 400, "name", "invalid"},
      {R"({"name":"a.pdf","bytes":true})", 400, "bytes", "invalid"},
      {R"({"name":"a.pdf","bytes":0})", 400, "bytes", "invalid"},
      {R"({"name":"a.pdf","bytes":-3})", 400, "bytes", "invalid"},
      {R"({"name":"a.pdf","bytes":10.0})", 400, "bytes", "invalid"},
      {R"({"name":"a.pdf","bytes":"10"})", 400, "bytes", "invalid"},
      {R"({"name":"a.pdf","bytes":4294967297})", 413, "bytes", "too_large"},
  };
  for (const auto& c : cases) {
    auto r = call("POST", "/api/designer/uploads", c.body);
    EXPECT_EQ(r.status, c.status) << c.body << " " << r.raw;
    EXPECT_EQ(r.body.value("field", ""), c.field) << c.body;
    EXPECT_EQ(r.body.value("code", ""), c.code) << c.body;
  }
  auto big = call("POST", "/api/designer/uploads", R"({"name":"a.pdf","bytes":4294967297})");
  EXPECT_EQ(big.body.value("limit", ""), "up to 4 GB");
  // Nothing was made for a refused start.
  std::error_code ec;
  EXPECT_TRUE(!fs::exists(data_root() / "uploads", ec) || fs::is_empty(data_root() / "uploads"));
}

TEST_F(UploadsTest, StartRecordsTheUploadWithItsChunksAndCleanedName) {
  struct Case {
    std::string name;
    uint64_t bytes;
    std::string stored;
    uint64_t chunks;
  };
  const std::vector<Case> cases = {
      {"  art.pdf ", 1, "art.pdf", 1},
      {std::string(200, 'a'), CHUNK, std::string(200, 'a'), 1},
      {"C:\\Users\\me\\logo.png", CHUNK + 1, "logo.png", 2},
      {"folder/sub/", 3 * CHUNK, "upload", 3},
  };
  for (const auto& c : cases) {
    auto r = call("POST", "/api/designer/uploads", Json{{"name", c.name}, {"bytes", c.bytes}}.dump());
    ASSERT_EQ(r.status, 201) << r.raw;
    const std::string id = r.body.value("id", "");
    EXPECT_TRUE(designer::place_hex_id(id));
    EXPECT_EQ(r.body["name"], c.stored);
    EXPECT_EQ(r.body["chunks"], c.chunks);
    EXPECT_EQ(r.body["chunk_bytes"], CHUNK);
    EXPECT_EQ(r.body["received"], Json::array());
    EXPECT_EQ(r.body["state"], "open");
    EXPECT_EQ(fs::file_size(upload_folder(id) / "data"), c.bytes);
    const Json meta = Json::parse(file_bytes(upload_folder(id) / "meta.json"));
    std::vector<std::string> keys;
    for (auto it = meta.begin(); it != meta.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "bytes", "chunk_bytes", "chunks", "received", "state", "created_at", "device"}));
    EXPECT_EQ(meta["device"], "127.0.0.1");
  }
}

TEST_F(UploadsTest, FreeSpaceMustHoldTwiceTheFileAndTheMargin) {
  const uint64_t bytes = 1000;
  set_free_bytes(2 * bytes + designer::UPLOAD_DISK_MARGIN);
  EXPECT_EQ(call("POST", "/api/designer/uploads", Json{{"name", "a.pdf"}, {"bytes", bytes}}.dump()).status, 201);
  set_free_bytes(2 * bytes + designer::UPLOAD_DISK_MARGIN - 1);
  auto r = call("POST", "/api/designer/uploads", Json{{"name", "a.pdf"}, {"bytes", bytes}}.dump());
  EXPECT_EQ(r.status, 507);
  EXPECT_EQ(r.body["field"], "bytes");
  EXPECT_EQ(r.body["code"], "disk_full");
  // The largest upload passes the size test and meets the disk rule.
  auto largest = call("POST", "/api/designer/uploads", Json{{"name", "a.pdf"}, {"bytes", designer::UPLOAD_MAX_BYTES}}.dump());
  EXPECT_EQ(largest.status, 507);
}

// A disk that fills after the start (a real small file system under the uploads folder): the chunk
// is refused with 507 and the disk-full sentence, is not counted, and sent again once there is room
// it completes the upload whole. The start's own disk refusal says the same.
TEST_F(UploadsTest, AChunkOnAFullDiskIsA507AndCanBeSentAgain) {
  SmallDisk disk(data_root() / "uploads", 24u << 20);
  if (!disk.available()) GTEST_SKIP() << disk.reason();
  const std::string sentence = app().i18n.t(web::DISK_FULL_KEY);
  const std::string content = pdf_bytes(data_root().parent_path()) + std::string(CHUNK, '\n');
  const std::string id = start_upload(content.size());
  ASSERT_EQ(put_chunk(id, 0, content.substr(0, CHUNK)).status, 200);
  disk.fill();
  auto r = put_chunk(id, 1, content.substr(CHUNK));
  EXPECT_EQ(r.status, 507) << r.raw;
  EXPECT_EQ(r.body["code"], "disk_full");
  EXPECT_EQ(r.body["field"], "chunk");
  EXPECT_EQ(r.body["error"], sentence);
  EXPECT_EQ(finish(id).status, 409) << "the refused chunk is not counted";

  set_free_bytes(0);
  auto start = call("POST", "/api/designer/uploads", Json{{"name", "b.pdf"}, {"bytes", 10}}.dump());
  EXPECT_EQ(start.status, 507);
  EXPECT_EQ(start.body["error"], sentence);
  set_free_bytes(uint64_t{1} << 50);

  disk.free_up();
  ASSERT_EQ(put_chunk(id, 1, content.substr(CHUNK)).status, 200);
  auto done = finish(id);
  ASSERT_EQ(done.status, 200) << done.raw;
  EXPECT_EQ(file_bytes(upload_folder(id) / "original.pdf"), content);
}

// A chunk whose write fails is told by the failure's kind: a full disk as 507, a read-only or
// failing disk as 500 saying what was not saved; no reply names a path, and the chunk is not
// counted, so that sent again it completes the upload.
TEST_F(UploadsTest, AChunkWhoseWriteFailsIsToldByItsKindAndNotCounted) {
  const struct {
    int error;
    int status;
    const char* code;
  } cases[] = {{ENOSPC, 507, "disk_full"}, {EROFS, 500, "not_saved"}, {EIO, 500, "not_saved"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const std::string content = std::string(CHUNK, 'a') + "tail";
    const std::string id = start_upload(content.size());
    ASSERT_EQ(put_chunk(id, 0, content.substr(0, CHUNK)).status, 200);
    ta_.faults().fail_writes_under(upload_folder(id), c.error);
    auto r = put_chunk(id, 1, content.substr(CHUNK));
    ta_.faults().stop_failing();
    EXPECT_EQ(r.status, c.status) << r.raw;
    EXPECT_EQ(r.body["code"], c.code);
    EXPECT_EQ(r.raw.find(data_root().string()), std::string::npos) << r.raw;
    EXPECT_EQ(file_bytes(upload_folder(id) / "data").substr(CHUNK), std::string(4, '\0'))
        << "the chunk's own write is the one that failed";
    EXPECT_EQ(finish(id).status, 409) << "the refused chunk is not counted";
    ASSERT_EQ(put_chunk(id, 1, content.substr(CHUNK)).status, 200);
    EXPECT_EQ(file_bytes(upload_folder(id) / "data"), content);
  }
}

TEST_F(UploadsTest, ChunksLandAtTheirOffsetsInAnyOrderAndAreCountedOnce) {
  const std::string content = std::string(CHUNK, 'a') + std::string(CHUNK, 'b') + "ccc";
  const std::string id = start_upload(content.size());
  for (uint64_t n : {2, 0, 1, 0}) {
    auto r = put_chunk(id, n, content.substr(n * CHUNK, CHUNK));
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body["n"], n);
    EXPECT_EQ(r.body["chunks"], 3);
  }
  EXPECT_EQ(put_chunk(id, 1, content.substr(CHUNK, CHUNK)).body["received"], 3);
  auto view = call("GET", "/api/designer/uploads/" + id);
  EXPECT_EQ(view.body["received"], Json::array({0, 1, 2}));
  EXPECT_EQ(Json::parse(file_bytes(upload_folder(id) / "meta.json"))["received"], Json::array({2, 0, 1}));
  EXPECT_EQ(file_bytes(upload_folder(id) / "data"), content);
}

// A chunk goes into the upload's file as its body arrives, not once the body is whole: with half
// of it sent, that half is in the file; the rest completes the chunk as usual.
TEST_F(UploadsTest, AChunkIsWrittenAsItsBodyArrives) {
  std::string content(CHUNK, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23);
  const std::string id = start_upload(CHUNK + 10);
  RawConnection conn(ta_.port());
  const size_t half = CHUNK / 2;
  ASSERT_TRUE(conn.send(chunk_request_head(id, 0, CHUNK) + content.substr(0, half)));
  const fs::path data = upload_folder(id) / "data";
  EXPECT_TRUE(eventually([&] {
    std::ifstream in(data, std::ios::binary);
    std::string start(half, '\0');
    in.read(start.data(), static_cast<std::streamsize>(half));
    return in && start == content.substr(0, half);
  })) << "the first half of the chunk did not reach the file while the rest was on its way";
  ASSERT_TRUE(conn.send(content.substr(half)));
  const auto reply = conn.reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(status_of(*reply), 200) << *reply;
  EXPECT_EQ(Json::parse(body_of(*reply))["received"], 1);
  EXPECT_EQ(file_bytes(data).substr(0, CHUNK), content);
}

TEST_F(UploadsTest, ChunkBodiesOfTheWrongLengthAreRefused) {
  const std::string id = start_upload(CHUNK + 10);
  // The last chunk holds 10 bytes.
  auto longer = put_chunk(id, 1, std::string(11, 'x'));
  EXPECT_EQ(longer.status, 413);
  EXPECT_EQ(longer.body["field"], "chunk");
  EXPECT_EQ(longer.body["code"], "too_large");
  auto shorter = put_chunk(id, 1, std::string(9, 'x'));
  EXPECT_EQ(shorter.status, 400);
  EXPECT_EQ(shorter.body["code"], "invalid");
  EXPECT_EQ(shorter.body["expected"], 10);
  // Without a declared length, a body one byte too long is noticed and its excess not written.
  const std::string head = "PUT /api/designer/uploads/" + id + "/1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                           "Transfer-Encoding: chunked\r\nContent-Type: application/octet-stream\r\n\r\n"
                           "b\r\nyyyyyyyyyyy\r\n0\r\n\r\n";
  auto [status, body] = raw_request(ta_.port(), head);
  EXPECT_EQ(status, 400) << body;
  EXPECT_EQ(Json::parse(body)["expected"], 10);
  const std::string data = file_bytes(upload_folder(id) / "data");
  EXPECT_EQ(data.find('y'), std::string::npos);
  EXPECT_EQ(call("GET", "/api/designer/uploads/" + id).body["received"], Json::array());
  // A declared body far above a chunk is refused before it is read.
  auto [huge, huge_body] = raw_request(ta_.port(), "PUT /api/designer/uploads/" + id + "/0 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                  "Connection: close\r\nContent-Length: 100000000\r\n\r\n");
  EXPECT_EQ(huge, 413) << huge_body;
  EXPECT_EQ(Json::parse(huge_body, nullptr, false).value("code", ""), "too_large");
}

TEST_F(UploadsTest, UnknownUploadsAndChunksOutOfRangeAreNotFound) {
  const std::string id = start_upload(5);
  std::string upper = id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"PUT", "/api/designer/uploads/" + id + "/1"},
      {"PUT", "/api/designer/uploads/" + id + "/99999999999999999999999"},
      {"PUT", "/api/designer/uploads/" + upper + "/0"},
      {"GET", "/api/designer/uploads/" + upper},
      {"GET", "/api/designer/uploads/" + std::string(32, '0')},
      {"GET", "/api/designer/uploads/..%2f..%2fdesigner-data"},
      {"POST", "/api/designer/uploads/" + std::string(32, 'a') + "/finish"},
      {"DELETE", "/api/designer/uploads/" + std::string(31, 'a')},
  };
  for (const auto& [method, path] : cases) EXPECT_EQ(call(method, path, "12345").status, 404) << method << " " << path;
  EXPECT_EQ(app().service<designer::UploadLocks>()->size(), 0u);
}

TEST_F(UploadsTest, FinishRefusesMissingChunksAndUnknownOrBrokenFiles) {
  const std::string id = start_upload(2 * CHUNK + 1);
  put_chunk(id, 1, std::string(CHUNK, 'x'));
  auto missing = finish(id);
  EXPECT_EQ(missing.status, 409);
  EXPECT_EQ(missing.body["field"], "chunks");
  EXPECT_EQ(missing.body["missing"], Json::array({0, 2}));

  struct Case {
    std::string content;
    int status;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"GIF89a-not-ours", 415, "unsupported"},
      {" %PDF-1.7 leading space", 415, "unsupported"},
      {"%PDF-1.7 broken beyond repair", 422, "unreadable"},
      {std::string("\x89PNG\r\n\x1a\n", 8) + "broken", 422, "unreadable"},
  };
  for (const auto& c : cases) {
    const std::string up = start_upload(c.content.size());
    put_chunk(up, 0, c.content);
    auto r = finish(up);
    EXPECT_EQ(r.status, c.status) << c.content << " " << r.raw;
    EXPECT_EQ(r.body["field"], "file");
    EXPECT_EQ(r.body["code"], c.code);
    // A refused finish leaves the upload open and whole, to be mended and finished again.
    EXPECT_EQ(call("GET", "/api/designer/uploads/" + up).body["state"], "open");
    EXPECT_TRUE(fs::exists(upload_folder(up) / "data"));
  }
}

TEST_F(UploadsTest, AFinishWhoseFileCannotBeReadFailsAndLeavesTheUploadOpen) {
  const std::string png = png_bytes(40, 30);
  const std::string id = start_upload(png.size(), "art.png");
  ASSERT_EQ(put_chunk(id, 0, png).status, 200);
  ta_.faults().fail_reads_under(upload_folder(id) / "data", EIO);
  // Neither "unsupported" nor "done": the file was never read.
  auto failed = finish(id);
  EXPECT_EQ(failed.status, 500) << failed.raw;
  EXPECT_EQ(call("GET", "/api/designer/uploads/" + id).body["state"], "open");
  ta_.faults().stop_failing();
  auto done = finish(id);
  EXPECT_EQ(done.status, 200) << done.raw;
  EXPECT_EQ(done.body["pixels"], Json::array({40, 30}));
}

TEST_F(UploadsTest, FinishedImagesAndPdfsAreMeasuredAndListedOnce) {
  auto png = upload_whole(png_bytes(30, 20, 11811), "shot.png");  // 11811 px/m = 300 ppi
  ASSERT_EQ(png.status, 200) << png.raw;
  EXPECT_EQ(png.body["source"], "upload");
  EXPECT_EQ(png.body["kind"], "image");
  EXPECT_EQ(png.body["pixels"], Json::array({30, 20}));
  EXPECT_NEAR(png.body["ppi"].get<double>(), 299.99, 0.02);
  EXPECT_EQ(png.body["pages"], nullptr);
  const std::string id = png.body["id"].get<std::string>().substr(2);
  EXPECT_TRUE(fs::is_regular_file(upload_folder(id) / "original.png"));
  EXPECT_FALSE(fs::exists(upload_folder(id) / "data"));
  const Json meta = Json::parse(file_bytes(upload_folder(id) / "meta.json"));
  EXPECT_EQ(meta["state"], "done");
  EXPECT_EQ(meta["file"], "original.png");
  EXPECT_EQ(png.body["modified"], meta["finished_at"]);

  auto plain = upload_whole(png_bytes(4, 4), "plain.png");
  EXPECT_EQ(plain.body["ppi"], nullptr);

  if (app().rasteriser_available) {
    auto pdf = upload_whole(pdf_bytes(ta_.base_dir(), 3), "three.pdf");
    ASSERT_EQ(pdf.status, 200) << pdf.raw;
    EXPECT_EQ(pdf.body["kind"], "pdf");
    EXPECT_EQ(pdf.body["pages"], 3);
    EXPECT_EQ(pdf.body["pixels"], nullptr);
    const Json pdf_meta = Json::parse(file_bytes(upload_folder(pdf.body["id"].get<std::string>().substr(2)) / "meta.json"));
    EXPECT_FALSE(pdf_meta.contains("pixels"));
    EXPECT_FALSE(pdf_meta.contains("ppi"));
  }

  // Finishing again answers the same item and queues no second proxy.
  const size_t jobs = app().service<designer::DesignerJobs>()->size();
  auto again = finish(id);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body["id"], png.body["id"]);
  EXPECT_EQ(app().service<designer::DesignerJobs>()->size(), jobs);
  // A done upload takes no chunks: the designer's own answer says it is finished.
  auto late = put_chunk(id, 0, "x");
  EXPECT_EQ(late.status, 404);
  ASSERT_TRUE(late.body.is_object()) << late.raw;
  EXPECT_EQ(late.body.value("code", ""), "finished");
  EXPECT_EQ(late.body.value("field", ""), "chunk");
}

TEST_F(UploadsTest, FinishWithoutTheRasteriserRefusesPdfs) {
  app().rasteriser_available = false;
  auto r = upload_whole(pdf_bytes(ta_.base_dir()), "a.pdf");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body["code"], "unreadable");
}

TEST_F(UploadsTest, DeleteRemovesTheUploadInAnyState) {
  const std::string open = start_upload(10);
  auto r = call("DELETE", "/api/designer/uploads/" + open);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, (Json{{"deleted", true}, {"id", open}}));
  EXPECT_FALSE(fs::exists(upload_folder(open)));
  EXPECT_EQ(call("DELETE", "/api/designer/uploads/" + open).status, 404);
  EXPECT_EQ(put_chunk(open, 0, std::string(10, 'x')).status, 404);
  EXPECT_EQ(finish(open).status, 404);

  auto done = upload_whole(png_bytes(2, 2), "a.png");
  const std::string id = done.body["id"].get<std::string>().substr(2);
  EXPECT_EQ(call("DELETE", "/api/designer/uploads/" + id).status, 200);
  EXPECT_EQ(call("GET", "/api/designer/uploads/" + id).status, 404);
  // The locks of deleted uploads are forgotten.
  EXPECT_EQ(app().service<designer::UploadLocks>()->size(), 0u);
}

// A delete the disk refuses (read-only, failing) is answered as such, and the upload stays as it
// was: its record, its bytes and its lock, to be deleted again. A full disk takes a delete.
TEST_F(UploadsTest, ADeleteTheDiskRefusesKeepsTheUpload) {
  const struct {
    int error;
    int status;
  } cases[] = {{ENOSPC, 200}, {EROFS, 500}, {EIO, 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const std::string id = start_upload(CHUNK + 3);
    ASSERT_EQ(put_chunk(id, 1, "abc").status, 200);
    const std::string before = call("GET", "/api/designer/uploads/" + id).raw;
    ta_.faults().fail_writes_under(data_root(), c.error);
    auto r = call("DELETE", "/api/designer/uploads/" + id);
    ta_.faults().stop_failing();
    EXPECT_EQ(r.status, c.status) << r.raw;
    EXPECT_EQ(r.raw.find(ta_.base_dir().string()), std::string::npos) << r.raw;
    if (c.status == 200) {
      EXPECT_FALSE(fs::exists(upload_folder(id)));
      continue;
    }
    EXPECT_EQ(r.body.value("code", ""), "not_saved") << r.raw;
    EXPECT_FALSE(r.body.value("error", "").empty()) << r.raw;
    EXPECT_EQ(call("GET", "/api/designer/uploads/" + id).raw, before);
    EXPECT_EQ(file_bytes(upload_folder(id) / "data").substr(CHUNK), "abc");
    EXPECT_EQ(call("DELETE", "/api/designer/uploads/" + id).status, 200);
    EXPECT_EQ(call("GET", "/api/designer/uploads/" + id).status, 404);
  }
  EXPECT_EQ(app().service<designer::UploadLocks>()->size(), 0u);
}

TEST_F(UploadsTest, ChunksRacingAFinishOrADeleteNeverCorruptTheFile) {
  const std::string content = png_bytes(64, 64);
  const size_t chunks = (content.size() + CHUNK - 1) / CHUNK;
  for (int round = 0; round < 4; ++round) {
    const std::string id = start_upload(content.size(), "race.png");
    for (size_t n = 0; n < chunks; ++n) put_chunk(id, n, content.substr(n * CHUNK, CHUNK));
    std::atomic<bool> go{false};
    std::vector<std::thread> senders;
    std::vector<int> statuses(6);
    for (int t = 0; t < 6; ++t)
      senders.emplace_back([&, t] {
        while (!go) std::this_thread::yield();
        statuses[t] = put_chunk(id, 0, content.substr(0, CHUNK)).status;
      });
    go = true;
    auto r = round % 2 == 0 ? finish(id) : call("DELETE", "/api/designer/uploads/" + id);
    for (auto& s : senders) s.join();
    ASSERT_EQ(r.status, 200) << r.raw;
    for (int s : statuses) EXPECT_TRUE(s == 200 || s == 404) << s;
    if (round % 2 == 0) {
      EXPECT_EQ(file_bytes(upload_folder(id) / "original.png"), content);
      EXPECT_EQ(call("GET", "/api/designer/uploads/" + id).body["state"], "done");
      EXPECT_FALSE(fs::exists(upload_folder(id) / "data"));
    } else {
      EXPECT_FALSE(fs::exists(upload_folder(id)));
    }
  }
}

// A chunk sent again while the upload is finished: its first half is in the file, the rest on its
// way. The finish neither takes the half old, half new bytes nor answers before the chunk has come:
// it waits for the chunk, and a chunk that never comes whole leaves the upload to be finished
// again (409, the chunk missing) once it has been sent whole.
TEST_F(UploadsTest, AFinishDuringAChunkSentAgainTakesOnlyWholeChunks) {
  const std::string image = png_bytes(16, 16);
  const size_t tail = 4096;  // after the picture's end, which readers of it pass over
  const std::string first = image + std::string(tail, 'a');
  const std::string again = image + std::string(tail, 'b');
  const size_t half = image.size() + tail / 2;
  const auto resend = [&](const std::string& id, RawConnection& conn) {
    ASSERT_TRUE(conn.send(chunk_request_head(id, 0, again.size()) + again.substr(0, half)));
    ASSERT_TRUE(eventually([&] { return file_bytes(upload_folder(id) / "data").substr(0, half) == again.substr(0, half); }))
        << "the first half of the chunk did not reach the file";
  };
  {
    SCOPED_TRACE("the rest of the chunk comes while the finish waits");
    const std::string id = start_upload(first.size(), "again.png");
    ASSERT_EQ(put_chunk(id, 0, first).status, 200);
    RawConnection conn(ta_.port());
    resend(id, conn);
    JsonReply finished;
    std::thread finishing([&] { finished = finish(id); });
    ASSERT_TRUE(conn.send(again.substr(half)));
    const auto chunk = conn.reply();
    finishing.join();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(status_of(*chunk), 200) << *chunk;
    ASSERT_EQ(finished.status, 200) << finished.raw;
    EXPECT_EQ(file_bytes(upload_folder(id) / "original.png"), again);
  }
  {
    SCOPED_TRACE("the chunk stops halfway");
    const std::string id = start_upload(first.size(), "again.png");
    ASSERT_EQ(put_chunk(id, 0, first).status, 200);
    auto conn = std::make_unique<RawConnection>(ta_.port());
    resend(id, *conn);
    auto refused = finish(id);
    EXPECT_EQ(refused.status, 409) << refused.raw;
    EXPECT_EQ(refused.body["missing"], Json::array({0}));
    conn.reset();
    EXPECT_EQ(finish(id).status, 409);
    ASSERT_EQ(put_chunk(id, 0, again).status, 200);
    ASSERT_EQ(finish(id).status, 200);
    EXPECT_EQ(file_bytes(upload_folder(id) / "original.png"), again);
  }
}

// Two sends of one chunk at once, with different bytes: the first is slow, dribbled above the
// body's least pace, when the second comes. The second waits for it and, the first still on its
// way, is refused (409) without writing a byte; the kept file is the first send whole.
TEST_F(UploadsTest, AChunkSentTwiceAtOnceKeepsOneSendWhole) {
  const std::string image = png_bytes(16, 16);
  const size_t tail = 256 * 1024;  // after the picture's end, which readers of it pass over
  const std::string first = image + std::string(tail, 'a');
  const std::string second = image + std::string(tail, 'b');
  const std::string id = start_upload(first.size(), "twice.png");
  RawConnection slow(ta_.port());
  size_t sent = image.size() + 4096;
  ASSERT_TRUE(slow.send(chunk_request_head(id, 0, first.size()) + first.substr(0, sent)));
  ASSERT_TRUE(eventually([&] { return file_bytes(upload_folder(id) / "data").substr(0, sent) == first.substr(0, sent); }))
      << "the start of the slow send did not reach the file";

  std::atomic<bool> answered{false};
  JsonReply again;
  std::thread other([&] {
    again = put_chunk(id, 0, second);
    answered = true;
  });
  // 2 KiB every 0.25 s (8 KiB/s) while the other send is being answered.
  const size_t step = 2048;
  while (!answered && sent + step < first.size()) {
    ASSERT_TRUE(slow.send(first.substr(sent, step)));
    sent += step;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  other.join();
  EXPECT_EQ(again.status, 409) << again.raw;
  EXPECT_EQ(again.body.value("code", ""), "busy");
  EXPECT_EQ(again.body.value("field", ""), "chunk");

  ASSERT_TRUE(slow.send(first.substr(sent)));
  const auto reply = slow.reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(status_of(*reply), 200) << *reply;
  const auto done = finish(id);
  ASSERT_EQ(done.status, 200) << done.raw;
  EXPECT_EQ(file_bytes(upload_folder(id) / "original.png"), first);
}

TEST_F(UploadsTest, TheRoutesAreHiddenWhileTheDesignerIsOff) {
  const std::string id = start_upload(5);
  app().settings.set("dev_features", Json::array());
  EXPECT_EQ(call("POST", "/api/designer/uploads", R"({"name":"a","bytes":1})").status, 404);
  EXPECT_EQ(call("GET", "/api/designer/uploads/" + id).status, 404);
  EXPECT_EQ(put_chunk(id, 0, "12345").status, 404);
  EXPECT_EQ(finish(id).status, 404);
  EXPECT_EQ(call("DELETE", "/api/designer/uploads/" + id).status, 404);
  EXPECT_TRUE(fs::exists(upload_folder(id)));
}

}  // namespace
}  // namespace tollmark::test
