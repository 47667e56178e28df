#pragma once
// A streaming reader of multipart/form-data bodies (the framing of RFC 7578 and RFC 2046 only:
// delimiters, part heads with Content-Disposition and Content-Type). Bytes go in as they arrive;
// each part's head and content come out through a handler, so no part is ever held whole.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tollmark::web {

struct MultipartPart {
  std::string name;          // Content-Disposition's name
  std::string filename;      // its filename, empty when the part is a text field
  std::string content_type;  // the part's Content-Type, empty when it has none
  size_t head_bytes = 0;     // the bytes of its head lines, as they came
};

class MultipartHandler {
 public:
  virtual ~MultipartHandler() = default;
  // Each returns 0 to go on, or the HTTP status that ends the body.
  virtual int on_part(const MultipartPart& part) = 0;
  virtual int on_data(std::string_view data) = 0;
  virtual int on_part_end() = 0;
};

constexpr size_t MAX_PART_HEAD_BYTES = 16384;  // one part's head lines together (400 above)

class MultipartReader {
 public:
  MultipartReader(const std::string& boundary, MultipartHandler& handler);

  // Takes the next bytes of the body; 0, or the status that ends it (400 for broken framing, or
  // the handler's own). After a non-zero answer the reader takes nothing more.
  int feed(std::string_view data);
  // The body ended: 0 when its closing delimiter came, else 400.
  int finish();

 private:
  enum class State { Preamble, AfterDelimiter, Head, Content, Epilogue, Failed };
  int run();
  // Takes apart pending_ from `at` on, moving `at` past what it took.
  int run_from(size_t& at);
  int feed_content(std::string_view data);
  int parse_head(std::string_view head);

  std::string delimiter_;  // CRLF "--" boundary
  MultipartHandler& handler_;
  std::string pending_;    // bytes not yet taken apart
  State state_ = State::Preamble;
};

// The boundary parameter of a multipart/form-data Content-Type; nullopt for another type or
// a boundary that is missing or not 1 to 70 characters.
std::optional<std::string> form_data_boundary(const std::string& content_type);

}  // namespace tollmark::web
