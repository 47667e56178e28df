/*
 * Splits a multipart body that arrives in pieces of any size into handler calls: on_part for a
 * head, then on_data as often as needed, then on_part_end. feed() sends a piece to run(), which
 * works over the bytes gathered in pending_, or, inside content, to feed_content(), which passes
 * most bytes on without gathering them. Both share state_ and pending_ and hold back up to one
 * byte less than a delimiter, because a delimiter may be split between two pieces. A non-zero
 * status, from the framing or the handler, puts the reader into Failed for good.
 */
#include "web/multipart_reader.hpp"

#include <algorithm>
#include <cstring>

#include "util/text.hpp"

namespace tollmark::web {
namespace {

constexpr size_t MAX_PADDING_BYTES = 1024;  // white space allowed after a delimiter

// The value of parameter `key` in a header value such as `form-data; name="a"; filename="b.pdf"`.
std::optional<std::string> header_param(std::string_view value, std::string_view key) {
  // Starting at the first ';' skips the leading value, such as `form-data`.
  size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    const size_t eq = value.find('=', i);
    const size_t semi = value.find(';', i);
    // A stretch with no '=' before its ';' is no parameter and is passed over. When no ';' is left
    // either, i becomes npos and the loop ends.
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      i = semi;
      continue;
    }
    const std::string name = util::to_lower(util::trim(std::string(value.substr(i, eq - i))));
    size_t v = eq + 1;
    while (v < value.size() && (value[v] == ' ' || value[v] == '\t')) ++v;
    size_t next;
    if (v < value.size() && value[v] == '"') {
      // Browsers write a quote inside a name as %22 and a backslash as it is, so a backslash
      // escapes nothing here.
      const size_t close = std::min(value.find('"', v + 1), value.size());
      if (name == key) return std::string(value.substr(v + 1, close - v - 1));
      // The search goes on from the closing quote, so a ';' inside quotes stays in the value:
      // `filename="a;b.pdf"` gives a;b.pdf.
      next = value.find(';', close);
    } else {
      next = value.find(';', v);
      if (name == key) return util::trim(std::string(value.substr(v, next == std::string_view::npos ? next : next - v)));
    }
    i = next;
  }
  return std::nullopt;
}

}  // namespace

// A delimiter begins with CRLF, but the first one may stand at the very start of the body with no
// line before it. The CRLF put into pending_ here lets it match like the others.
MultipartReader::MultipartReader(const std::string& boundary, MultipartHandler& handler)
    : delimiter_("\r\n--" + boundary), handler_(handler), pending_("\r\n") {}

int MultipartReader::feed(std::string_view data) {
  if (state_ == State::Failed) return 400;
  if (state_ == State::Epilogue) return 0;
  int status;
  // feed_content() relies on the held-back bytes being too few to contain a whole delimiter, which
  // is how run() leaves them inside content.
  if (state_ == State::Content && pending_.size() < delimiter_.size()) {
    status = feed_content(data);
  } else {
    pending_.append(data.data(), data.size());
    status = run();
  }
  if (status) {
    state_ = State::Failed;
    pending_.clear();
  }
  return status;
}

// Content read straight from the bytes that came, without gathering them first: only the last
// bytes, where a delimiter may begin, are held back.
int MultipartReader::feed_content(std::string_view data) {
  const size_t d = delimiter_.size();
  if (!pending_.empty()) {
    // A delimiter may begin in the held-back bytes: look at them together with the first new ones.
    const size_t held = pending_.size();
    // A delimiter that begins in the held-back bytes ends at most d - 1 bytes into the new data,
    // so no more than that needs to be copied to find it.
    const size_t k = std::min(data.size(), d - 1);
    pending_.append(data.data(), k);
    if (k == data.size() || pending_.find(delimiter_) != std::string::npos) {
      pending_.append(data.data() + k, data.size() - k);
      return run();
    }
    // No delimiter begins in the held-back bytes, so they are content. The k copied bytes are not
    // sent here: they are still at the front of `data` and are handled from there below.
    if (int status = handler_.on_data(std::string_view(pending_).substr(0, held))) return status;
    pending_.clear();
  }
  const void* found = ::memmem(data.data(), data.size(), delimiter_.data(), d);
  if (found) {
    const size_t p = static_cast<size_t>(static_cast<const char*>(found) - data.data());
    if (p > 0)
      if (int status = handler_.on_data(data.substr(0, p))) return status;
    if (int status = handler_.on_part_end()) return status;
    pending_.assign(data.substr(p + d));
    state_ = State::AfterDelimiter;
    return run();
  }
  // With boundary "X" the delimiter has 5 bytes, so 4 are held back: of 10 new bytes without a
  // delimiter, 6 go to the handler now.
  const size_t keep = std::min(data.size(), d - 1);
  if (data.size() > keep)
    if (int status = handler_.on_data(data.substr(0, data.size() - keep))) return status;
  pending_.assign(data.substr(data.size() - keep));
  return 0;
}

int MultipartReader::finish() {
  if (state_ == State::Failed) return 400;
  return state_ == State::Epilogue ? 0 : 400;
}

int MultipartReader::run() {
  // The bytes of pending_ before `at` are taken apart already: they go at once on the way out, not
  // part by part, so that a read of many small parts moves its rest once.
  size_t at = 0;
  const int status = run_from(at);
  pending_.erase(0, std::min(at, pending_.size()));
  return status;
}

int MultipartReader::run_from(size_t& at) {
  const size_t d = delimiter_.size();
  for (;;) {
    const size_t left = pending_.size() - at;
    switch (state_) {
      case State::Preamble: {
        const size_t p = pending_.find(delimiter_, at);
        if (p == std::string::npos) {
          // Text before the first delimiter is dropped, except for the last d - 1 bytes, which may
          // be the start of one.
          if (left >= d) at = pending_.size() - d + 1;
          return 0;
        }
        at = p + d;
        state_ = State::AfterDelimiter;
        break;
      }
      case State::AfterDelimiter: {
        // Two bytes are needed to tell the closing "--" from the line end of a further part.
        if (left < 2) return 0;
        if (pending_.compare(at, 2, "--") == 0) {
          state_ = State::Epilogue;
          at = pending_.size();
          return 0;
        }
        const size_t eol = pending_.find("\r\n", at);
        if (eol == std::string::npos) {
          // No line end yet: blanks, or a CR whose LF is still to come, may wait for more data, up
          // to the padding limit.
          if (pending_.find_first_not_of(" \t\r", at) != std::string::npos || left > MAX_PADDING_BYTES) return 400;
          return 0;
        }
        // Only blanks may follow the delimiter on its line. With boundary "X" a line "--XY" also
        // matches the delimiter and is refused here.
        if (pending_.find_first_not_of(" \t", at) < eol) return 400;
        at = eol + 2;
        state_ = State::Head;
        break;
      }
      case State::Head: {
        size_t head_len;
        // A part without head lines has its blank line right here; the search for a double CRLF
        // below would miss it.
        if (left >= 2 && pending_.compare(at, 2, "\r\n") == 0) {
          head_len = 0;
        } else {
          const size_t end = pending_.find("\r\n\r\n", at);
          // A head whose end does not come is given up past the limit; otherwise pending_ would go
          // on growing.
          if (end == std::string::npos) return left > MAX_PART_HEAD_BYTES ? 400 : 0;
          if (end - at + 2 > MAX_PART_HEAD_BYTES) return 400;
          // The length includes the last line's CRLF, and the blank line's two bytes are added
          // when `at` moves on. For "A: b" followed by the blank line, end - at is 4, head_len is
          // 6 and `at` moves by 8.
          head_len = end - at + 2;
        }
        if (int status = parse_head(std::string_view(pending_).substr(at, head_len))) return status;
        at += head_len + 2;
        state_ = State::Content;
        break;
      }
      case State::Content: {
        const size_t p = pending_.find(delimiter_, at);
        if (p == std::string::npos) {
          // Everything but a possible start of the delimiter is content.
          if (left >= d) {
            const size_t n = left - d + 1;
            if (int status = handler_.on_data(std::string_view(pending_).substr(at, n))) return status;
            at += n;
          }
          return 0;
        }
        // An empty part has its delimiter right here (p == at): on_data is left out, but
        // on_part_end still comes.
        if (p > at)
          if (int status = handler_.on_data(std::string_view(pending_).substr(at, p - at))) return status;
        if (int status = handler_.on_part_end()) return status;
        at = p + d;
        state_ = State::AfterDelimiter;
        break;
      }
      case State::Epilogue:
        at = pending_.size();
        return 0;
      case State::Failed:
        return 400;
    }
  }
}

int MultipartReader::parse_head(std::string_view head) {
  MultipartPart part;
  part.head_bytes = head.size();
  size_t start = 0;
  while (start < head.size()) {
    const size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end - start);
    start = end == std::string_view::npos ? head.size() : end + 2;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return 400;
    const std::string name = std::string(line.substr(0, colon));
    const std::string value = util::trim(std::string(line.substr(colon + 1)));
    if (util::iequals(name, "Content-Disposition")) {
      const std::string type = util::to_lower(util::trim(value.substr(0, value.find(';'))));
      if (type != "form-data") return 400;
      part.name = header_param(value, "name").value_or("");
      part.filename = header_param(value, "filename").value_or("");
    } else if (util::iequals(name, "Content-Type")) {
      part.content_type = value;
    }
  }
  // A part without Content-Disposition, or without a name in it, is not refused here: the handler
  // gets it with an empty name and decides by its status.
  return handler_.on_part(part);
}

std::optional<std::string> form_data_boundary(const std::string& content_type) {
  const std::string type = util::to_lower(util::trim(content_type.substr(0, content_type.find(';'))));
  if (type != "multipart/form-data") return std::nullopt;
  // The parameter's name matches in any case, but the boundary keeps its own case, because the
  // body has to repeat it byte for byte.
  auto boundary = header_param(content_type, "boundary");
  if (!boundary || boundary->empty() || boundary->size() > 70) return std::nullopt;
  return boundary;
}

}  // namespace tollmark::web
