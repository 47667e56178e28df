/*
 * Looks the file up once, derives a tag and a date from its size and write time, then chooses
 * between 304, 416 and the file itself. The precondition headers are weighed before Range, so an
 * unchanged file answers 304 even to a range request. A satisfiable range changes nothing here;
 * single_range only has to tell it apart from one outside the file. http_date and parse_http_date
 * work in whole seconds, so dates are compared in seconds too.
 */
#include "web/conditional_file.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>

#include "util/text.hpp"

namespace tollmark::web {
namespace {

// Whether an If-None-Match list names `etag` (weak comparison, as RFC 9110 asks for this header).
bool etag_listed(const std::string& header, const std::string& etag) {
  // W/"a1" and "a1" both become "a1", quotes kept, so the weak and strong forms of a tag compare
  // equal.
  auto opaque = [](std::string t) {
    t = util::trim(t);
    if (t.rfind("W/", 0) == 0) t = t.substr(2);
    return t;
  };
  const std::string want = opaque(etag);
  size_t start = 0;
  // With no comma left, comma becomes the header's size and start ends at size + 1, which stops
  // the loop after the last item.
  while (start <= header.size()) {
    size_t comma = header.find(',', start);
    if (comma == std::string::npos) comma = header.size();
    const std::string item = opaque(header.substr(start, comma - start));
    if (item == "*" || item == want) return true;
    start = comma + 1;
  }
  return false;
}

// First and last byte of a single "bytes=" range over `size` bytes; nullopt when the header is
// not a single range we read (the whole file is sent), {-1,-1} when it lies outside the file.
std::optional<std::pair<int64_t, int64_t>> single_range(const std::string& header, int64_t size) {
  const std::string h = util::trim(header);
  if (h.rfind("bytes=", 0) != 0 || h.find(',') != std::string::npos) return std::nullopt;
  const std::string spec = util::trim(h.substr(6));
  const size_t dash = spec.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const std::string a = util::trim(spec.substr(0, dash)), b = util::trim(spec.substr(dash + 1));
  auto digits = [](const std::string& t) {
    // Eighteen digits always fit in int64_t, so std::stoll cannot throw below; a longer number
    // leaves the header unread.
    return !t.empty() && t.size() <= 18 && t.find_first_not_of("0123456789") == std::string::npos;
  };
  if ((!a.empty() && !digits(a)) || (!b.empty() && !digits(b)) || (a.empty() && b.empty())) return std::nullopt;
  if (a.empty()) {  // the last b bytes
    const int64_t n = std::stoll(b);
    if (n == 0 || size == 0) return std::make_pair(int64_t{-1}, int64_t{-1});
    // Of 1000 bytes, "bytes=-200" gives {800, 999}, and "bytes=-5000" is held at 0 and gives {0,
    // 999}.
    return std::make_pair(std::max<int64_t>(0, size - n), size - 1);
  }
  const int64_t first = std::stoll(a);
  // Tested before the order of the ends: of 1000 bytes, "bytes=2000-5" lies outside the file,
  // while "bytes=5-2" is merely unread.
  if (first >= size) return std::make_pair(int64_t{-1}, int64_t{-1});
  const int64_t last = b.empty() ? size - 1 : std::stoll(b);
  if (last < first) return std::nullopt;
  return std::make_pair(first, std::min(last, size - 1));
}

}  // namespace

std::string http_date(int64_t epoch) {
  const std::time_t t = static_cast<std::time_t>(epoch);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::optional<int64_t> parse_http_date(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // strptime stops where its pattern ends, so text left over has to be refused here.
  if (!end || *end != '\0') return std::nullopt;
  // timegm takes the fields as UTC; mktime would shift them by the local time zone.
  return static_cast<int64_t>(timegm(&tm));
}

std::optional<core::Response> send_file_conditional(platform::FileSystem& files, const core::Request& req,
                                                    const std::filesystem::path& path, const std::string& content_type) {
  platform::FileStatus st;
  if (files.status(path, st) || st.kind != platform::FileKind::file) return std::nullopt;
  const int64_t size = static_cast<int64_t>(st.size);
  const auto since_epoch = std::filesystem::file_time_type::clock::to_sys(st.write_time).time_since_epoch();
  const int64_t mtime_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // floor rounds times before 1970 down as well, where a duration_cast would round them towards
  // zero.
  const int64_t mtime_s = std::chrono::floor<std::chrono::seconds>(since_epoch).count();
  char tag[96];
  // Nanoseconds tell apart two writes within one second, which share a Last-Modified date. The
  // path's hash separates files of equal size and time.
  std::snprintf(tag, sizeof tag, "\"%llx-%llx-%zx\"", static_cast<unsigned long long>(mtime_ns),
                static_cast<unsigned long long>(size), std::hash<std::string>{}(path.string()));
  const std::string etag = tag;
  const std::string modified = http_date(mtime_s);

  auto headers_on = [&](core::Response& r) {
    r.set_header("ETag", etag);
    r.set_header("Last-Modified", modified);
    r.set_header("Accept-Ranges", "bytes");
  };
  bool not_modified = false;
  // If-None-Match, when present, decides alone: a tag that differs sends the file even if the date
  // would match.
  if (req.has_header("If-None-Match")) {
    not_modified = etag_listed(req.header("If-None-Match"), etag);
  } else if (req.has_header("If-Modified-Since")) {
    auto since = parse_http_date(util::trim(req.header("If-Modified-Since")));
    not_modified = since && mtime_s <= *since;
  }
  if (not_modified && (req.method == "GET" || req.method == "HEAD")) {
    core::Response r = core::Response::empty(304);
    headers_on(r);
    return r;
  }
  core::Response r = core::Response::send_file(path, content_type);
  headers_on(r);
  // A satisfiable single range is cut by the transport, which does so for every file reply of 200.
  if (req.has_header("Range") && req.method == "GET") {
    // Only {-1, -1} has a negative first byte; an unread header or a satisfiable range falls
    // through to the file reply.
    if (auto range = single_range(req.header("Range"), size); range && range->first < 0) {
      core::Response refused = core::Response::empty(416);
      headers_on(refused);
      refused.set_header("Content-Range", "bytes */" + std::to_string(size));
      return refused;
    }
  }
  return r;
}

}  // namespace tollmark::web
