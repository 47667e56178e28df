#include "web/multipart_reader.hpp"

#include <cstring>

#include "util/text.hpp"

namespace tollmark::web {
namespace {

constexpr size_t MAX_PADDING_BYTES = 1024;  // white space allowed after a delimiter

// The value of parameter `key` in a header value such as `form-data; name="a"; filename="b.pdf"`.
std::optional<std::string> header_param(std::string_view value, std::string_view key) {
  size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    const size_t eq = value.find('=', i);
    const size_t semi = value.find(';', i);
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      i = semi;
      continue;
    }
    const std::string name = util::to_lower(util::trim(std::string(value.substr(i, eq - i))));
    size_t v = eq + 1;
    while (v < value.size() && (value[v] == ' ' || value[v] == '\t')) ++v;
    std::string text;
    size_t next;
    if (v < value.size() && value[v] == '"') {
      size_t j = v + 1;
      // Browsers write a quote inside a name as %22 and a backslash as it is, so a backslash
      // escapes nothing here.
      for (; j < value.size() && value[j] != '"'; ++j) text.push_back(value[j]);
      next = value.find(';', j);
    } else {
      next = value.find(';', v);
      text = util::trim(std::string(value.substr(v, next == std::string_view::npos ? std::string_view::npos : next - v)));
    }
    if (name == key) return text;
    i = next;
  }
  return std::nullopt;
}

}  // namespace

MultipartReader::MultipartReader(const std::string& boundary, MultipartHandler& handler)
    : delimiter_("\r\n--" + boundary), handler_(handler), pending_("\r\n") {}

int MultipartReader::feed(std::string_view data) {
  if (state_ == State::Failed) return 400;
  if (state_ == State::Epilogue) return 0;
  int status;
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
    const size_t k = std::min(data.size(), d - 1);
    pending_.append(data.data(), k);
    if (k == data.size() || pending_.find(delimiter_) != std::string::npos) {
      pending_.append(data.data() + k, data.size() - k);
      return run();
    }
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
  for (;;) {
    switch (state_) {
      case State::Preamble: {
        const size_t p = pending_.find(delimiter_);
        if (p == std::string::npos) {
          if (pending_.size() >= delimiter_.size()) pending_.erase(0, pending_.size() - delimiter_.size() + 1);
          return 0;
        }
        pending_.erase(0, p + delimiter_.size());
        state_ = State::AfterDelimiter;
        break;
      }
      case State::AfterDelimiter: {
        if (pending_.size() < 2) return 0;
        if (pending_.compare(0, 2, "--") == 0) {
          state_ = State::Epilogue;
          pending_.clear();
          return 0;
        }
        const size_t eol = pending_.find("\r\n");
        if (eol == std::string::npos) {
          if (pending_.find_first_not_of(" \t\r") != std::string::npos || pending_.size() > MAX_PADDING_BYTES) return 400;
          return 0;
        }
        if (pending_.find_first_not_of(" \t") < eol) return 400;
        pending_.erase(0, eol + 2);
        state_ = State::Head;
        break;
      }
      case State::Head: {
        size_t head_len;
        if (pending_.size() >= 2 && pending_.compare(0, 2, "\r\n") == 0) {
          head_len = 0;
        } else {
          const size_t end = pending_.find("\r\n\r\n");
          if (end == std::string::npos) return pending_.size() > MAX_PART_HEAD_BYTES ? 400 : 0;
          if (end + 2 > MAX_PART_HEAD_BYTES) return 400;
          head_len = end + 2;
        }
        if (int status = parse_head(std::string_view(pending_).substr(0, head_len))) return status;
        pending_.erase(0, head_len + 2);
        state_ = State::Content;
        break;
      }
      case State::Content: {
        const size_t p = pending_.find(delimiter_);
        if (p == std::string::npos) {
          // Everything but a possible start of the delimiter is content.
          if (pending_.size() >= delimiter_.size()) {
            const size_t n = pending_.size() - delimiter_.size() + 1;
            if (int status = handler_.on_data(std::string_view(pending_).substr(0, n))) return status;
            pending_.erase(0, n);
          }
          return 0;
        }
        if (p > 0)
          if (int status = handler_.on_data(std::string_view(pending_).substr(0, p))) return status;
        if (int status = handler_.on_part_end()) return status;
        pending_.erase(0, p + delimiter_.size());
        state_ = State::AfterDelimiter;
        break;
      }
      case State::Epilogue:
        pending_.clear();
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
  return handler_.on_part(part);
}

std::optional<std::string> form_data_boundary(const std::string& content_type) {
  const std::string type = util::to_lower(util::trim(content_type.substr(0, content_type.find(';'))));
  if (type != "multipart/form-data") return std::nullopt;
  auto boundary = header_param(content_type, "boundary");
  if (!boundary || boundary->empty() || boundary->size() > 70) return std::nullopt;
  return boundary;
}

}  // namespace tollmark::web
