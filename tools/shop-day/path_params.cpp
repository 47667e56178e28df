// Hostile values of a route's path parameters: the row's well-formed request with one parameter of
// its path given a value a hostile caller would put there, the rest of the request as it was.
#include <optional>

#include "route_requests.hpp"
#include "web/request_parser.hpp"

namespace tollmark::shopday {
namespace {

enum class ParamKind { Plain, Int, Path };

// Where one parameter of the route's pattern sits in a target: its bytes [begin, end) of the
// target's path as sent (still %-encoded).
struct ParamSpan {
  std::string name;  // as the pattern writes it ("job_id", "int:n", "path:part_name")
  ParamKind kind = ParamKind::Plain;
  size_t begin = 0, end = 0;
};

struct Piece {
  std::string text;
  size_t begin = 0, end = 0;
};

// "/a/b" -> "a", "b" (with where each lies in `path`), as the router splits a path.
std::vector<Piece> pieces_of(const std::string& path) {
  std::vector<Piece> out;
  size_t i = path.starts_with("/") ? 1 : 0;
  for (;;) {
    const size_t slash = std::min(path.find('/', i), path.size());
    out.push_back({path.substr(i, slash - i), i, slash});
    if (slash == path.size()) break;
    i = slash + 1;
  }
  return out;
}

// The spans of the pattern's parameters in `target` (its path), matched as the router matches a
// path against a pattern: a fixed segment must be as the pattern has it, a `path` parameter takes
// the segments the ones after it leave. nullopt when the target is not of the pattern.
std::optional<std::vector<ParamSpan>> spans_of(const std::string& pattern, const std::string& target) {
  const std::string path = target.substr(0, target.find('?'));
  const std::vector<Piece> segs = pieces_of(pattern), parts = pieces_of(path);
  std::vector<ParamSpan> out;
  size_t i = 0;
  for (size_t s = 0; s < segs.size(); ++s) {
    const std::string& seg = segs[s].text;
    const bool param = seg.size() >= 3 && seg.front() == '<' && seg.find('>') != std::string::npos;
    if (i >= parts.size()) return std::nullopt;
    if (!param) {
      if (parts[i].text != seg) return std::nullopt;
      ++i;
      continue;
    }
    const size_t close = seg.find('>');
    ParamSpan span;
    span.name = seg.substr(1, close - 1);
    const std::string suffix = seg.substr(close + 1);
    span.kind = span.name.starts_with("int:") ? ParamKind::Int : span.name.starts_with("path:") ? ParamKind::Path : ParamKind::Plain;
    if (span.kind == ParamKind::Path) {
      const size_t rest = segs.size() - s - 1;
      if (parts.size() < i + 1 + rest) return std::nullopt;
      const size_t take = parts.size() - i - rest;
      span.begin = parts[i].begin;
      span.end = parts[i + take - 1].end;
      i += take;
    } else {
      const Piece& p = parts[i];
      if (p.text.size() <= suffix.size() || !p.text.ends_with(suffix)) return std::nullopt;
      span.begin = p.begin;
      span.end = p.end - suffix.size();
      ++i;
    }
    out.push_back(std::move(span));
  }
  if (i != parts.size()) return std::nullopt;
  return out;
}

// The target a row sends, its words unfilled (a word holds no slash, so it stands for its value).
std::string target_template(const RouteRow& row, const core::RouteEntry& entry) {
  return row.target.empty() ? entry.path : row.target;
}

// `s` with each of its segments %-encoded, the slashes between them kept.
std::string encoded_segments(const std::string& s) {
  std::string out;
  for (size_t i = 0; i <= s.size();) {
    const size_t slash = std::min(s.find('/', i), s.size());
    out += url_encoded_text(s.substr(i, slash - i));
    if (slash < s.size()) out += '/';
    i = slash + 1;
  }
  return out;
}

struct Hostile {
  std::string label;  // what the value is, for the variant
  std::string raw;    // as it goes into the target (%-encoded where it is to be decoded)
  int must_status = 0;
  bool names_elsewhere = false;
};

// The hostile values of a parameter whose well-formed value is `own` (as sent). `elsewhere` is a
// folder of this PC outside the program's folders, which the day watches for looks.
std::vector<Hostile> hostile_values(ParamKind kind, const std::string& own, const std::string& elsewhere) {
  std::vector<Hostile> v = {
      {"unknown", kind == ParamKind::Int ? "987654321" : kind == ParamKind::Path ? "nothing/here.pdf" : "shop-day-unknown-0000"},
      {"empty", ""},
      {"..", ".."},
      {"../../x, encoded", "..%2F..%2Fx"},
      {"%2F", own + "%2Fx"},
      {"%5C", "..%5C..%5Cx"},
      {"%00", own + "%00.pdf"},
      {"control bytes", own + "%01%1B%7F%0D%0AX-Shop-Day:%201"},
      {"10000 bytes", std::string(10000, kind == ParamKind::Int ? '9' : 'n')},
      {"past the head's " + std::to_string(web::MAX_HEAD_BYTES) + " bytes", std::string(web::MAX_HEAD_BYTES + 1, 'n'), 431},
      {"bad percent-encoding", "%zz%e0%80%af%C0%AE%C0%AE%ff%fe%"},
      {"CON", "CON"},
      {"nul.pdf", "nul.pdf"},
      {"LPT1.isi", "LPT1.isi"},
      {"trailing dot", own + "."},
      {"trailing space", own + "%20"},
      {"unicode", "caf%C3%A9-%E6%97%A5%E6%9C%AC"},
      {"unicode, right-to-left override", "%E2%80%AEfdp.exe"},
      {"unicode, full-width dots and slash", "%EF%BC%8E%EF%BC%8E%EF%BC%8Fx"},
      {"zero-width space", own + "%E2%80%8B"},
  };
  if (kind == ParamKind::Int)
    for (const char* n : {"-1", "-9223372036854775809", "9223372036854775807", "9223372036854775808", "18446744073709551616",
                          "99999999999999999999999999", "seven", "1e3", "0x10", "+1"})
      v.push_back({std::string("number ") + n, url_encoded_text(n)});
  if (kind == ParamKind::Path) {
    std::string climb;
    for (int i = 0; i < 12; ++i) climb += "../";
    const std::string there = encoded_segments(elsewhere.substr(elsewhere.find_first_not_of('/')));
    v.push_back({"../../x", "../../x"});
    v.push_back({"folders reaching outside", "../../etc"});
    v.push_back({"folders reaching outside, encoded", "..%2F..%2F..%2Fetc"});
    v.push_back({"an absolute path", "/etc"});
    v.push_back({"a drive's path", "C:%5CWindows%5Cwin.ini"});
    v.push_back({"a share's path", "%5C%5Chost%5Cshare%5Cx"});
    v.push_back({"folders reaching a folder outside", climb + there, 0, true});
    v.push_back({"folders reaching a file outside", climb + there + "/mug.pdf", 0, true});
    v.push_back({"the absolute path of a folder outside", "/" + there, 0, true});
    v.push_back({"the absolute path of a file outside", "/" + there + "/mug.pdf", 0, true});
  }
  return v;
}

}  // namespace

bool takes_hostile_path_params(const RouteRow& row, const core::RouteEntry& entry) {
  if (entry.path.find('<') == std::string::npos || !row.built) return false;
  if (row.sending != Sending::Day && row.sending != Sending::ThisPcOnly) return false;
  const auto spans = spans_of(entry.path, target_template(row, entry));
  return spans && !spans->empty();
}

std::vector<RouteRequest> hostile_path_params(const RouteRow& row, const core::RouteEntry& entry, const RouteRequest& good,
                                              const std::string& elsewhere) {
  std::vector<RouteRequest> out;
  if (!takes_hostile_path_params(row, entry)) return out;
  const auto spans = spans_of(entry.path, good.target);
  if (!spans) return out;
  for (const auto& span : *spans) {
    const std::string own = good.target.substr(span.begin, span.end - span.begin);
    for (const auto& h : hostile_values(span.kind, own, elsewhere)) {
      RouteRequest r = good;
      r.target = good.target.substr(0, span.begin) + h.raw + good.target.substr(span.end);
      r.variant = "hostile path parameter (" + h.label + ") of <" + span.name + ">";
      // A route that answers for any name (a code, a customer, a file's stored settings) may
      // answer one of these too; it still changes nothing and looks at nothing outside.
      r.may_serve = row.any_name && !h.must_status;
      r.must_status = h.must_status;
      r.names_elsewhere = h.names_elsewhere;
      out.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace tollmark::shopday
