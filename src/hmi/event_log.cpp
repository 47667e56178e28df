/*
 * Turns the Application log into a sorted list of EventRecord values. event_log_xml gets the raw
 * bytes from the tool or a saved file, decode_event_bytes makes them UTF-8 and wrap_events gives
 * them a single root; parse_events then takes such a text, walks its tree and keeps the records of
 * HMI_EVENT_PROVIDER above the bookmark. A failed tool run or malformed XML is reported through an
 * error text, while a single record with unusable fields is skipped in silence.
 */
#include "hmi/event_log.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <tuple>

#include <pugixml.hpp>

#include "core/app.hpp"
#include "hmi/hmi_files.hpp"
#include "hmi/hmi_paths.hpp"
#include "platform/process.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace tollmark::hmi {

namespace {

// A name is looked up without its ampersand but with its semicolon, so a form allowed without one
// needs a row of its own.
struct Entity {
  const char* name;
  const char* text;
};
constexpr Entity HTML_ENTITIES[] = {
#include "hmi/html_entities.inc"
};

// This is a binary search, so html_entities.inc must stay sorted by byte value; a row out of order
// can make other names impossible to find. Upper and lower case differ.
const char* find_entity(std::string_view name) {
  auto it = std::lower_bound(std::begin(HTML_ENTITIES), std::end(HTML_ENTITIES), name,
                             [](const Entity& e, std::string_view n) { return std::string_view(e.name) < n; });
  if (it != std::end(HTML_ENTITIES) && std::string_view(it->name) == name) return it->text;
  return nullptr;
}

// Code points that a numeric reference may not produce and that browsers drop.
bool dropped_code_point(uint32_t cp) {
  if ((cp >= 0x1 && cp <= 0x8) || cp == 0xB || (cp >= 0xE && cp <= 0x1F) || (cp >= 0x7F && cp <= 0x9F)) return true;
  if (cp >= 0xFDD0 && cp <= 0xFDEF) return true;
  // The mask ignores the lowest bit, so the last two code points of every plane match: 0x1FFFE and
  // 0x1FFFF both give 0xFFFE.
  return (cp & 0xFFFE) == 0xFFFE;
}

std::string numeric_reference(uint32_t cp, bool overflow) {
  std::string out;
  if (overflow || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0) {
    util::append_utf8(out, 0xFFFD);
    return out;
  }
  if (cp == 0x0D) return "\r";
  // Browsers read 0x80 to 0x9F as Windows-1252 bytes, so 0x80 gives the euro sign. The five bytes
  // with no character in that code page are excluded here, fall through to dropped_code_point and
  // yield nothing.
  if (cp >= 0x80 && cp <= 0x9F) {
    const char byte = static_cast<char>(cp);
    if (auto mapped = util::decode_cp1252(std::string_view(&byte, 1)); mapped && *mapped != "\xC2\x81" &&
        *mapped != "\xC2\x8D" && *mapped != "\xC2\x8F" && *mapped != "\xC2\x90" && *mapped != "\xC2\x9D")
      return *mapped;
  }
  if (dropped_code_point(cp)) return "";
  util::append_utf8(out, cp);
  return out;
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool is_dec(char c) { return c >= '0' && c <= '9'; }

std::string_view local_name(std::string_view tag) {
  const auto p = tag.rfind(':');
  return p == std::string_view::npos ? tag : tag.substr(p + 1);
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::optional<int64_t> int_text(std::string_view text) {
  std::string t = util::trim(text);
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  return util::parse_int(t);
}

}  // namespace

std::string trim_unicode(std::string_view s) {
  // Going backwards, i is one past the character to test, so the byte looked at is s[i - 1]. len
  // receives the character's length in bytes, by which the loops below move.
  auto space_at = [&](size_t i, bool backwards, size_t& len) -> bool {
    static constexpr const char* SPACES[] = {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                             "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    const auto c = static_cast<unsigned char>(backwards ? s[i - 1] : s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return len = 1, true;
    for (const char* sp : SPACES) {
      const size_t n = std::strlen(sp);
      if (backwards ? (i >= n && s.substr(i - n, n) == sp) : s.substr(i, n) == sp) return len = n, true;
    }
    // U+2000 to U+200A
    if (backwards ? (i >= 3 && s.substr(i - 3, 2) == "\xE2\x80" && static_cast<unsigned char>(s[i - 1]) >= 0x80 &&
                     static_cast<unsigned char>(s[i - 1]) <= 0x8A)
                  : (s.substr(i, 2) == "\xE2\x80" && i + 2 < s.size() && static_cast<unsigned char>(s[i + 2]) >= 0x80 &&
                     static_cast<unsigned char>(s[i + 2]) <= 0x8A))
      return len = 3, true;
    return false;
  };
  size_t b = 0, e = s.size(), n = 0;
  while (b < e && space_at(b, false, n)) b += n;
  while (e > b && space_at(e, true, n)) e -= n;
  return std::string(s.substr(b, e - b));
}

std::string decode_html_refs(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    const size_t start = i + 1;
    if (start < s.size() && s[start] == '#') {
      size_t j = start + 1;
      const bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
      if (hex) ++j;
      const size_t digits = j;
      uint64_t value = 0;
      bool overflow = false;
      while (j < s.size() && (hex ? is_hex(s[j]) : is_dec(s[j]))) {
        const int d = is_dec(s[j]) ? s[j] - '0' : (std::tolower(static_cast<unsigned char>(s[j])) - 'a' + 10);
        value = value * (hex ? 16 : 10) + static_cast<uint64_t>(d);
        // Clamping at 0x110000 keeps a long run of digits from wrapping round to a valid code
        // point; the flag stays set whatever digits follow.
        if (value > 0x10FFFF) overflow = true, value = 0x110000;
        ++j;
      }
      if (j == digits) {  // no digits: not a reference
        out += s[i++];
        continue;
      }
      // The semicolon is optional: "&#65;B" and "&#65B" both give "AB".
      if (j < s.size() && s[j] == ';') ++j;
      out += numeric_reference(static_cast<uint32_t>(value), overflow);
      i = j;
      continue;
    }
    // A name: up to 32 characters other than tab, line feed, form feed, space, <, &, # and ;.
    size_t j = start;
    while (j < s.size() && j - start < 32 && !std::strchr("\t\n\f <&#;", s[j])) ++j;
    if (j == start) {
      out += s[i++];
      continue;
    }
    const bool semi = j < s.size() && s[j] == ';';
    const std::string_view name = s.substr(start, j - start + (semi ? 1 : 0));
    if (const char* text = find_entity(name)) {
      out += text;
      i = start + name.size();
      continue;
    }
    // The legacy names that may stand without a semicolon: the longest one that begins the name.
    bool found = false;
    // "&notit;" is looked up as "notit;" above, then here as "notit", "noti" and "not"; with a row
    // for "not" the result is the not sign followed by "it;". Prefixes of one character are not
    // tried.
    for (size_t len = name.size() - 1; len > 1 && !found; --len) {
      if (const char* text = find_entity(name.substr(0, len))) {
        out += text;
        i = start + len;
        found = true;
      }
    }
    if (!found) {
      out += '&';
      i = start;
    }
  }
  return out;
}

std::string decode_event_bytes(std::string_view raw) {
  const bool bom_le = raw.size() >= 2 && raw[0] == '\xFF' && raw[1] == '\xFE';
  const bool bom_be = raw.size() >= 2 && raw[0] == '\xFE' && raw[1] == '\xFF';
  if (bom_le || bom_be) return util::decode_utf16(raw.substr(2), bom_be);
  // ASCII in UTF-16 has a zero in every second byte, so markup shows one at once. This test comes
  // before the UTF-8 one because a zero byte is valid UTF-8 too.
  if (raw.substr(0, 64).find('\0') != std::string_view::npos) return util::decode_utf16(raw, false);
  if (util::is_strict_utf8(raw)) return std::string(raw);
  return *util::decode_cp1252(raw, true);
}

std::string wrap_events(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t at = text.find("<?xml", i);
    if (at == std::string_view::npos) break;
    const size_t gt = text.find('>', at + 5);
    // The declaration must close with a question mark and ">" behind the five characters found.
    // When the first ">" closes something else, only those five characters are copied and the
    // search goes on after them.
    if (gt != std::string_view::npos && text[gt - 1] == '?' && gt - 1 >= at + 5) {
      clean.append(text.substr(i, at - i));
      i = gt + 1;
    } else {
      clean.append(text.substr(i, at + 5 - i));
      i = at + 5;
    }
  }
  clean.append(text.substr(i));
  std::string body = util::trim(clean);
  // The tool prints a run of Event elements with no common root, which is not one XML document.
  // Empty text becomes an empty Events element and so parses to no records rather than to an
  // error.
  if (body.rfind("<Events", 0) == 0) return body;
  return "<Events>" + body + "</Events>";
}

std::optional<std::string> utc_iso(std::string_view t) {
  auto digits = [&](size_t from, size_t n) {
    if (t.size() < from + n) return false;
    for (size_t k = from; k < from + n; ++k)
      if (!is_dec(t[k])) return false;
    return true;
  };
  if (!(digits(0, 4) && t[4] == '-' && digits(5, 2) && t[7] == '-' && digits(8, 2) && t[10] == 'T' &&
        digits(11, 2) && t[13] == ':' && digits(14, 2) && t[16] == ':' && digits(17, 2)))
    return std::nullopt;
  std::string frac;
  if (t.size() > 20 && t[19] == '.' && is_dec(t[20])) {
    size_t k = 20;
    while (k < t.size() && is_dec(t[k])) frac += t[k++];
  }
  if (frac.empty()) frac = "0";
  // Padding and cutting to six digits gives each result the same width, which lets parse_events
  // compare times as text. A fraction of ".5" becomes ".500000", and a time without one ends in
  // ".000000Z".
  frac = (frac + "000000").substr(0, 6);
  return std::string(t.substr(0, 19)) + "." + frac + "Z";
}

std::vector<EventRecord> parse_events(std::string_view text, int64_t after, std::optional<std::string>* error) {
  std::vector<EventRecord> out;
  std::string perr;
  auto doc = parse_xml(text, &perr);
  if (!doc) {
    if (error) *error = "event log XML: " + perr;
    return out;
  }
  // Iterative walk in document order: a deep document cannot exhaust the stack.
  std::vector<pugi::xml_node> stack{doc->root()};
  while (!stack.empty()) {
    pugi::xml_node ev = stack.back();
    stack.pop_back();
    std::vector<pugi::xml_node> kids;
    for (pugi::xml_node c = ev.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) kids.push_back(c);
    // Pushing the children last to first makes the first one the next to be popped. They are
    // pushed before the checks below, so events nested in an element that is skipped are still
    // visited.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    if (!ends_with(ev.name(), "Event")) continue;

    pugi::xml_node system;
    for (const auto& c : kids)
      if (ends_with(c.name(), "System")) {
        system = c;
        break;
      }
    if (!system) continue;
    std::map<std::string_view, pugi::xml_node> by_name;
    // Among children with the same local name the last one wins. The keys are views into names
    // owned by doc, which outlives the map.
    for (pugi::xml_node c = system.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) by_name[local_name(c.name())] = c;
    auto child = [&](std::string_view n) {
      auto it = by_name.find(n);
      return it == by_name.end() ? pugi::xml_node() : it->second;
    };
    const pugi::xml_node provider = child("Provider");
    if (!provider || std::string_view(provider.attribute("Name").value()) != HMI_EVENT_PROVIDER) continue;
    const pugi::xml_node rid = child("EventRecordID"), eid = child("EventID");
    if (!rid || !eid) continue;
    EventRecord rec;
    const auto r = int_text(rid.text().get()), e = int_text(eid.text().get());
    if (!r || !e) continue;
    rec.record_id = *r;
    rec.event_id = *e;
    // A missing Execution element or an empty ProcessID leaves pid at 0, but a ProcessID that is
    // not a number drops the record.
    if (const pugi::xml_node exec = child("Execution")) {
      const std::string p = exec.attribute("ProcessID").value();
      if (!p.empty()) {
        const auto pid = int_text(p);
        if (!pid) continue;
        rec.pid = *pid;
      }
    }
    const pugi::xml_node created = child("TimeCreated");
    const auto time = utc_iso(created ? created.attribute("SystemTime").value() : "");
    // The tool's query already leaves out old records, but a saved file is read whole, so the
    // bookmark is applied here as well.
    if (rec.record_id <= after || !time) continue;
    rec.time_utc = *time;
    std::string joined;
    for (const auto& c : kids) {
      if (!ends_with(c.name(), "EventData")) continue;
      bool first = true;
      for (pugi::xml_node d = c.first_child(); d; d = d.next_sibling()) {
        if (d.type() != pugi::node_element) continue;
        if (!first) joined += ' ';
        first = false;
        joined += element_text(d).value_or("");
      }
      break;
    }
    // parse_xml has expanded one level of escapes, so a message stored as "&amp;eacute;" now reads
    // "&eacute;" and is decoded here. Trimming comes second so that an edge space written as
    // "&nbsp;" goes too.
    rec.text = trim_unicode(decode_html_refs(joined));
    out.push_back(std::move(rec));
  }
  // Every field takes part in the comparison, so the result does not depend on the order in the
  // document. Equal records are all kept.
  std::stable_sort(out.begin(), out.end(), [](const EventRecord& a, const EventRecord& b) {
    return std::tie(a.record_id, a.time_utc, a.event_id, a.pid, a.text) <
           std::tie(b.record_id, b.time_utc, b.event_id, b.pid, b.text);
  });
  return out;
}

std::optional<std::string> event_log_xml(core::App& app, int64_t after, double timeout_s,
                                         std::optional<std::string>& error) {
  const std::string source = hmi_event_log(app);
  if (source.empty()) return std::nullopt;
  std::string text;
  if (source == HMI_EVENT_LOG_TOOL) {
    // The query is built from the integer bookmark only.
    const std::string query = std::string("*[System[Provider[@Name='") + HMI_EVENT_PROVIDER +
                              "'] and (EventRecordID > " + std::to_string(after) + ")]]";
    platform::RunOptions opts;
    opts.timeout_s = timeout_s;
    const auto res = platform::run_tool(HMI_EVENT_LOG_TOOL, {"qe", "Application", "/q:" + query, "/f:xml"}, opts);
    // A tool that did not start or ran out of time is reported as such before its exit code is
    // looked at.
    if (!res.started) {
      error = std::string("wevtutil: ") + res.error;
      return std::nullopt;
    }
    if (res.timed_out) {
      error = "wevtutil: timed out after " + util::format_fixed(timeout_s, 0) + " s";
      return std::nullopt;
    }
    if (res.exit_code != 0) {
      error = "wevtutil exit " + std::to_string(res.exit_code);
      return std::nullopt;
    }
    text = decode_event_bytes(res.out);
  } else {
    const auto bytes = read_stable(app.files(), source);
    if (!bytes) return std::nullopt;
    text = decode_event_bytes(*bytes);
  }
  return wrap_events(text);
}

}  // namespace tollmark::hmi
