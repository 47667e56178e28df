// What a LAN device's body may make the program hold while its parser waits and once it is parsed,
// through the real program in a network of the test's own: a chunk-size line and trailer lines
// that never end are answered (400, 431) once past their bounds instead of being kept whole, and a
// JSON body is refused 413 naming the bound it goes past (the elements of one array, the keys of
// one object, the memory its tree would take of the caller's budget), while one within them is
// served.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "support/eventually.hpp"
#include "support/isolated_network.hpp"
#include "support/raw_connection.hpp"
#include "support/server_process.hpp"
#include "support/setup_done.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"
#include "web/request_parser.hpp"

namespace tollmark::test {
namespace {

constexpr const char* DEVICE = "10.74.0.2";

class LanParserBounds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    net_ = IsolatedNetwork::create({}, &why, {DEVICE}).release();
    if (!net_) {
      why_ = new std::string(why);
      return;
    }
    dir_ = new TempDir();
    write_setup_done_settings(dir_->path());
    {  // the designer (a development feature) on, for its documents
      const auto path = dir_->path() / "tollmark_config.json";
      auto settings = util::try_parse_json(read_file(path).value_or("")).value_or(Json::object());
      settings["dev_features"] = Json::array({"designer"});
      write_file(path, settings.dump());
    }
    server_ = new ServerProcess(dir_->path(), {"--port", std::to_string(PORT), "--no-browser"}, {}, net_->pid());
    const bool up = eventually([&] {
      return exchange(net_->client_socket("127.0.0.1"), PORT, request_text("GET", "/api/ping", PORT)).status == 200 || !server_->running();
    }, 60.0) && server_->running();
    if (!up) why_ = new std::string("the program did not start: " + server_->output());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
    delete net_;
    delete why_;
    server_ = nullptr, dir_ = nullptr, net_ = nullptr, why_ = nullptr;
  }
  void SetUp() override {
    if (why_) GTEST_SKIP() << *why_;
  }

  static std::string head(const std::string& framing, const std::string& request_line = "PUT /api/settings") {
    const std::string origin = "http://127.0.0.1:" + std::to_string(PORT);
    return request_line + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(PORT) + "\r\nOrigin: " + origin +
           "\r\nContent-Type: application/json\r\n" + framing + "\r\n";
  }
  // Sends `start` from the device, then `endless` `times` times; the answer (nullopt when none came).
  // `answer_within` seconds are allowed for the answer: a body of megabytes is read and parsed
  // before it is refused, which takes a sanitizer build on a busy machine many seconds.
  static std::optional<std::string> send_from_device(const std::string& start, const std::string& endless = "", int times = 0,
                                                     double answer_within = 10.0) {
    RawConnection conn(net_->client_socket(DEVICE), PORT);
    if (!conn.ok() || !conn.send(start)) return std::nullopt;
    for (int i = 0; i < times && conn.send(endless); ++i) {
    }
    return conn.reply(answer_within);
  }
  static std::optional<std::string> json_from_device(const std::string& body, const std::string& request_line = "PUT /api/settings") {
    return send_from_device(head("Content-Length: " + std::to_string(body.size()) + "\r\n", request_line) + body, "", 0, 120.0);
  }

  static IsolatedNetwork* net_;
  static TempDir* dir_;
  static ServerProcess* server_;
  static std::string* why_;
};
IsolatedNetwork* LanParserBounds::net_ = nullptr;
TempDir* LanParserBounds::dir_ = nullptr;
ServerProcess* LanParserBounds::server_ = nullptr;
std::string* LanParserBounds::why_ = nullptr;

// A chunk-size line or a trailer line that goes on (2 MiB of it, in 64 KiB pieces) is answered
// once past its bound; framing within the bounds is served.
TEST_F(LanParserBounds, ChunkFramingThatNeverEndsIsAnsweredPastItsBound) {
  const std::string piece(64 << 10, 'e');
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  struct Case {
    const char* what;
    std::string start;
    int endless_pieces;
    int status;
  };
  const std::string long_ext(web::MAX_CHUNK_LINE_BYTES + 16, 'e');
  const std::string long_trailer(web::MAX_TRAILER_LINE_BYTES + 16, 't');
  std::string many_lines;
  while (many_lines.size() <= web::MAX_TRAILER_BYTES) many_lines += "X-Line: " + std::string(100, 'v') + "\r\n";
  // A body of one-byte chunks ({"a": "xxx..."}): the framing is most of what is read.
  auto in_chunks_of = [](size_t bytes, size_t count) {
    std::string body = "{\"a\": \"" + std::string(bytes * count - 10, 'x') + "\"}";
    std::string framed;
    char size[16];
    for (size_t at = 0; at < body.size(); at += bytes) {
      const std::string part = body.substr(at, bytes);
      std::snprintf(size, sizeof size, "%zx\r\n", part.size());
      framed += size + part + "\r\n";
    }
    return framed + "0\r\n\r\n";
  };
  const std::vector<Case> cases = {
      {"a body of one-byte chunks", head(chunked) + in_chunks_of(1, 200000), 0, 400},
      {"a body in chunks of the least average", head(chunked) + in_chunks_of(web::MIN_CHUNK_AVERAGE_BYTES, 4000), 0, 200},
      {"a chunk extension with no line end", head(chunked) + "1;", 32, 400},
      {"a trailer line with no line end", head(chunked) + "2\r\n{}\r\n0\r\nX-T: ", 32, 431},
      {"trailer lines without the empty line", head(chunked) + "2\r\n{}\r\n0\r\n" + many_lines, 0, 431},
      {"a whole chunk extension past the bound", head(chunked) + "2;" + long_ext + "\r\n{}\r\n0\r\n\r\n", 0, 400},
      {"a whole trailer line past the bound", head(chunked) + "2\r\n{}\r\n0\r\nX-T: " + long_trailer + "\r\n\r\n", 0, 431},
      {"an extension and a trailer within the bounds", head(chunked) + "2;name=value\r\n{}\r\n0\r\nX-T: short\r\n\r\n", 0, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reply = send_from_device(c.start, piece, c.endless_pieces);
    ASSERT_TRUE(reply.has_value()) << "no answer";
    EXPECT_EQ(status_of(*reply), c.status) << *reply;
  }
}

// Bodies of empty arrays and of many keys: refused 413 naming the bound past which their tree
// would grow, before it is built whole; one of many keys within the bound is served.
TEST_F(LanParserBounds, AJsonBodyPastABoundOfItsTreeIsRefusedNamingIt) {
  auto empty_arrays = [](size_t n) {
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) s += i ? ",[]" : "[]";
    return s + "]";
  };
  auto many_keys = [](size_t n) {
    std::string s = "{";
    for (size_t i = 0; i < n; ++i) s += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return s + "}";
  };
  // Arrays each within the element bound, together past what the device may hold in memory.
  std::string wide = "{";
  for (int k = 0; wide.size() < (15u << 20); ++k) wide += (k ? ",\"a" : "\"a") + std::to_string(k) + "\":" + empty_arrays(200000);
  wide += "}";
  struct Case {
    const char* what;
    std::string body;
    int status;
    const char* limit;
  };
  const std::vector<Case> cases = {
      {"16 MiB of empty arrays in one array", "{\"x\": " + empty_arrays((16u << 20) / 3 - 16) + "}", 413, "json_array_elements"},
      {"empty arrays in many arrays", wide, 413, "json_memory"},
      {"an object of more keys than the bound", "{\"x\": " + many_keys(util::JSON_MAX_OBJECT_KEYS + 1) + "}", 413, "json_object_keys"},
      {"an object of many keys within the bound", "{\"x\": " + many_keys(util::JSON_MAX_OBJECT_KEYS) + "}", 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LE(c.body.size(), size_t{16} << 20);
    const auto reply = json_from_device(c.body);
    ASSERT_TRUE(reply.has_value()) << "no answer";
    EXPECT_EQ(status_of(*reply), c.status) << reply->substr(0, 400);
    if (*c.limit) {
      const auto answer = util::try_parse_json(body_of(*reply));
      ASSERT_TRUE(answer && answer->is_object()) << body_of(*reply);
      EXPECT_EQ(util::get_text(*answer, "limit"), c.limit) << body_of(*reply);
    }
  }
}

// A device that sends a body of a wide tree and leaves (closing its side, as a client does that
// gives up on its answer) makes the program read no further than it had when it went: nothing of
// the body is applied and nothing is answered, while the same body from a device that waits is.
TEST_F(LanParserBounds, ABodyWhoseCallerLeftIsReadNoFurther) {
  std::string body = "{\"alert_volume\": 37, \"x\": {";
  for (size_t i = 0; i < util::JSON_MAX_OBJECT_KEYS; ++i) body += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  body += "}}";
  const auto settings = dir_->path() / "tollmark_config.json";
  const auto before = read_file(settings);
  ASSERT_TRUE(before.has_value());
  {
    RawConnection conn(net_->client_socket(DEVICE), PORT);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn.send(head("Content-Length: " + std::to_string(body.size()) + "\r\n") + body));
    conn.end_sending();
    ASSERT_TRUE(conn.closed_by_server(120.0));
    EXPECT_EQ(conn.pending(), "") << "a caller that left was answered";
  }
  EXPECT_EQ(read_file(settings), before) << "a body whose caller left was applied";
  const auto served = json_from_device(body);
  ASSERT_TRUE(served.has_value()) << "no answer";
  EXPECT_EQ(status_of(*served), 200) << served->substr(0, 400);
  const auto after = util::try_parse_json(read_file(settings).value_or(""));
  ASSERT_TRUE(after && after->is_object());
  EXPECT_EQ(util::get_or(*after, "alert_volume"), 37);
}

// The designer reads its documents with a reader of its own (numbers kept as written): a document
// whose tree would take more than the device's memory is refused as every other body is, before
// it is built whole; one of the same shape and a small tree is stored.
TEST_F(LanParserBounds, ADesignerDocumentPastTheDevicesMemoryIsRefusedNamingIt) {
  auto doc_of_empty_layers = [](size_t n) {
    std::string s = R"({"doc": {"schemaVersion": 1, "name": "Bounds", "partId": "", "notes": [)";
    for (size_t i = 0; i < n; ++i) s += i ? ",[]" : "[]";
    return s + "]}}";
  };
  // 1.9 million empty lists: fewer values than the designer's own bound, a tree of about 150 MiB.
  const auto refused = json_from_device(doc_of_empty_layers(1900000), "POST /api/designer/docs");
  ASSERT_TRUE(refused.has_value()) << "no answer";
  EXPECT_EQ(status_of(*refused), 413) << refused->substr(0, 400);
  const auto answer = util::try_parse_json(body_of(*refused));
  ASSERT_TRUE(answer && answer->is_object()) << body_of(*refused);
  EXPECT_EQ(util::get_text(*answer, "limit"), "json_memory") << body_of(*refused);
  const auto stored = json_from_device(doc_of_empty_layers(100), "POST /api/designer/docs");
  ASSERT_TRUE(stored.has_value()) << "no answer";
  EXPECT_EQ(status_of(*stored), 201) << stored->substr(0, 400);
}

}  // namespace
}  // namespace tollmark::test
