// Print documents above the plain body cap of 16 MiB, through HTTP: the compile and send routes
// take documents up to their own cap (one long path is allowed 20,000,000 characters), and a body
// declared above that cap is refused from its head.
#include "designer/print_doc/print_json.hpp"
#include "designer/send/send_routes.hpp"
#include "send_fixture.hpp"

namespace tollmark::test {
namespace {

// A print document of `path_chars` characters of path data in one vector item, beside the raster
// layer of the fixture's design; `extra` goes into the document's top level.
std::string long_path_doc(size_t path_chars, const std::string& extra = "") {
  std::string d = "M0 0";
  d.reserve(path_chars);
  while (d.size() + 5 <= path_chars) d += " L1 1";
  d.append(path_chars - d.size(), ' ');
  return R"({"format":"quarvel-designer-print","version":3,"width_in":2,"height_in":1,"layers":[)"
         R"({"id":"r","kind":"raster","layer":"t","pixels":[4,4],"x_in":0.5,"y_in":0.25,"width_in":0.5,"height_in":0.5},)"
         R"({"id":"v","kind":"vector","items":[{"d":")" + d + R"(","fill":{"c":0,"m":0,"y":0,"k":100}}]}],)"
         R"("plates":{})" + extra + "}";
}

TEST_F(SendTest, PrintDocumentsAboveSixteenMegabytesReachTheCheckAndCompile) {
  start();
  const std::string id = design();
  const size_t chars = 17000000;  // the body is above 16 MiB (16,777,216 bytes)
  const std::string doc = long_path_doc(chars);
  ASSERT_GT(doc.size(), size_t{16777216});

  auto accepted = call("POST", "/api/designer/docs/" + id + "/compile", R"({"print_doc":)" + doc + "}");
  ASSERT_EQ(accepted.status, 202) << accepted.raw.substr(0, 500);
  Json job = wait_job(accepted.body.value("job", ""));
  EXPECT_EQ(job["state"], "done") << job.dump().substr(0, 500);

  // The send route reads such a body too and checks it: here it names the field it refuses.
  auto refused = call("POST", "/api/designer/docs/" + id + "/send", send_body(long_path_doc(chars, R"(,"seam_offset_in":"x")")));
  EXPECT_EQ(refused.status, 400) << refused.raw.substr(0, 500);
  EXPECT_EQ(refused.body.value("field", ""), "print_doc.seam_offset_in");
}

// A print document is read into a tree of its values, about a hundred bytes each: more values than
// the reader takes are refused as too large before the tree grows past them (two bytes a value
// here), on both routes.
TEST_F(SendTest, APrintDocumentOfMoreValuesThanTheReaderTakesIsTooLarge) {
  start();
  const std::string id = design();
  auto ones = [](size_t n) {
    std::string text = R"({"print_doc":[)";
    text.reserve(text.size() + 2 * n + 2);
    for (size_t i = 0; i < n; ++i) text += i ? ",1" : "1";
    return text + "]}";
  };
  // The body and the list are two values.
  const size_t room = designer::PRINT_JSON_MAX_VALUES - 2;
  for (const char* route : {"/compile", "/send"}) {
    auto over = call("POST", "/api/designer/docs/" + id + route, ones(room + 1));
    EXPECT_EQ(over.status, 413) << route << " " << over.raw.substr(0, 300);
    EXPECT_EQ(over.body.value("field", ""), "print_doc") << route;
    EXPECT_EQ(over.body.value("code", ""), "too_large") << route;
  }
  // Within the bound it is read, and the check names what is wrong with it.
  auto within = call("POST", "/api/designer/docs/" + id + "/compile", ones(room));
  EXPECT_EQ(within.status, 400) << within.raw.substr(0, 300);
  EXPECT_EQ(within.body.value("field", ""), "print_doc.") << within.raw.substr(0, 300);
}

TEST_F(SendTest, APrintDocumentBodyAboveItsCapIsRefusedFromTheHead) {
  start();
  const std::string id = design();
  const std::string over = std::to_string(designer::DESIGNER_PRINT_BODY_MAX_BYTES + 1);
  for (const char* route : {"/compile", "/send"}) {
    // Only the head is sent: the reply comes without a body byte read.
    const std::string head = "POST /api/designer/docs/" + id + route + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                             "Content-Type: application/json\r\nContent-Length: " + over + "\r\n\r\n";
    auto [status, body] = raw_request(ta_.port(), head);
    EXPECT_EQ(status, 413) << route << " " << body;
    const Json reply = Json::parse(body, nullptr, false);
    EXPECT_EQ(reply.value("field", ""), "print_doc") << route;
    EXPECT_EQ(reply.value("code", ""), "too_large") << route;
    EXPECT_EQ(reply.value("limit", ""), "up to 64 MB") << route;
  }
}

}  // namespace
}  // namespace tollmark::test
