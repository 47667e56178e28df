// The streaming multipart/form-data reader: the same form read in pieces of every size gives the
// same parts (delimiters split across pieces, content that almost is one), and broken framing is a
// 400.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/multipart_reader.hpp"

namespace tollmark::web {
namespace {

// Each part as "name|filename|type=content".
struct Collect : MultipartHandler {
  // One string per part, in the order the parts begin. on_part opens an entry and on_data extends
  // it, so nothing of where the pieces were cut stays in the result and runs with different piece
  // sizes compare equal.
  std::vector<std::string> parts;
  int on_part(const MultipartPart& p) override {
    parts.push_back(p.name + "|" + p.filename + "|" + p.content_type + "=");
    return 0;
  }
  int on_data(std::string_view d) override {
    // back() needs an open entry: content handed over before the first on_part would be undefined
    // behaviour here.
    parts.back().append(d);
    return 0;
  }
  int on_part_end() override { return 0; }
};

int read_in_pieces(const std::string& body, size_t piece, std::vector<std::string>& parts) {
  Collect c;
  MultipartReader r("xyz", c);
  int status = 0;
  // substr shortens the last piece to what is left. The piece size must not be zero, or off would
  // never advance. An empty body skips the loop, and finish alone decides.
  for (size_t off = 0; off < body.size() && !status; off += piece)
    status = r.feed(std::string_view(body).substr(off, piece));
  // The first refusal wins: finish is asked only when each feed returned 0.
  if (!status) status = r.finish();
  parts = c.parts;
  return status;
}

TEST(MultipartReader, PiecesOfAnySizeGiveTheSameParts) {
  // Near misses of the delimiter CRLF--xyz: one letter short, a lone dash, a wrong last letter.
  // The content ends in CRLF--x with the real delimiter right behind it, so a half match has to be
  // given back as content and matching begun again.
  const std::string tricky = "a\r\n--xy\r\n-\r\n--xyq" + std::string(3000, 'b') + "\r\n--x";
  const std::string body = "preamble\r\n--xyz\r\nContent-Disposition: form-data; name=\"preset_id\"\r\n\r\np1\r\n"
                           "--xyz \t\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a b.pdf\"\r\n"
                           "Content-Type: application/pdf\r\n\r\n" + tricky + "\r\n"
                           "--xyz\r\n\r\n\r\n--xyz--\r\nepilogue --xyz";
  const std::vector<std::string> expected = {"preset_id||=p1", "file|a b.pdf|application/pdf=" + tricky, "||="};
  // The delimiter with its leading CRLF is 7 bytes, so the small sizes cut it at varying places.
  // The last two sizes both hold the whole body in one piece.
  for (size_t piece : {size_t{1}, size_t{2}, size_t{5}, size_t{8}, size_t{9}, size_t{10}, size_t{64}, size_t{4096}, body.size()}) {
    SCOPED_TRACE(piece);
    std::vector<std::string> parts;
    EXPECT_EQ(read_in_pieces(body, piece, parts), 0);
    EXPECT_EQ(parts, expected);
  }
}

TEST(MultipartReader, BrokenFramingIsABadRequest) {
  const std::vector<std::string> bodies = {
      "--xyz\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end",       // no closing delimiter
      "--xyz\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--xyz--",  // not form-data
      "--xyz\r\nno colon here\r\n\r\nx\r\n--xyz--",                               // a head line without a name
      "--xyzjunk\r\n\r\nx\r\n--xyz--",                                          // text after the delimiter
      "--xyz\r\nX-A: " + std::string(MAX_PART_HEAD_BYTES, 'a') + "\r\n\r\nx\r\n--xyz--",
      "",
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body.substr(0, 60));
    std::vector<std::string> parts;
    EXPECT_EQ(read_in_pieces(body, 7, parts), 400);
  }
  EXPECT_EQ(form_data_boundary("multipart/form-data; boundary=\"a;b\""), "a;b");
  EXPECT_EQ(form_data_boundary("Multipart/Form-Data;boundary=xyz"), "xyz");
  EXPECT_FALSE(form_data_boundary("multipart/mixed; boundary=xyz"));
  EXPECT_FALSE(form_data_boundary("multipart/form-data"));
  // 71 characters is one more than the 70 that MIME allows a boundary.
  EXPECT_FALSE(form_data_boundary("multipart/form-data; boundary=" + std::string(71, 'a')));
}

}  // namespace
}  // namespace tollmark::web
