/*
 * Reads the ink-supply and head XML files into slot and head records. ink_channels removes
 * password elements from the bytes before parsing and then maps each channel element to a slot,
 * while read_heads walks the `add` elements and uses head_ink and nozzle_list to normalise their
 * attributes. Both return nullopt for bytes that do not parse, which callers must keep apart from
 * an empty result. primer_state then weighs a slot's flag against the number of channels that
 * heads really use.
 */
#include "hmi/ink_files.hpp"

#include <algorithm>
#include <cctype>
#include <set>

#include "hmi/hmi_files.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::hmi {

namespace {

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Case-insensitive find of `needle` (lower case) in `hay` from `from`.
size_t ifind(const std::string& hay, const std::string& needle, size_t from) {
  // The needle is compared as given, so an upper-case letter in it would not match anything. An
  // offset past the last possible start simply gives npos.
  if (needle.empty() || hay.size() < needle.size()) return std::string::npos;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && std::tolower(static_cast<unsigned char>(hay[i + k])) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string::npos;
}

// Only spaces inside the text are removed, so "Light Cyan" becomes "lightcyan", the spelling the
// table in head_ink uses.
std::string head_colour_key(const std::string& raw) {
  std::string t = util::to_lower(util::trim(raw));
  t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
  return t;
}

std::optional<std::string> head_ink(const std::string& raw) {
  static const std::map<std::string, std::string> HEAD_COLOR{
      {"primer", "primer"}, {"spot3", "primer"}, {"white", "white"},     {"yellow", "yellow"},
      {"cyan", "cyan"},     {"magenta", "magenta"}, {"black", "black"},   {"clear", "clear"},
      {"lightcyan", "light_cyan"}, {"lightmagenta", "light_magenta"}};
  const std::string key = head_colour_key(raw);
  if (key.empty()) return std::nullopt;
  const auto it = HEAD_COLOR.find(key);
  // A colour outside the table is kept as its normalised key instead of being dropped; only blank
  // text gives nullopt.
  return it == HEAD_COLOR.end() ? key : it->second;
}

// Empty text and signs are refused, so a text that passes can only fail to parse by being too
// large.
bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Works on the raw text, before any XML parser sees it. Each pass copies the text up to the next
// password element and moves `i` behind that element, so what follows the last one is appended at
// the end.
std::string cut_passwords(const std::string& data) {
  std::string out;
  size_t i = 0;
  while (true) {
    // The 9 is the length of the opening bracket plus "password". A word character right after it
    // means a longer element name, such as "passwords", which is left in place.
    size_t at = ifind(data, "<password", i);
    while (at != std::string::npos && at + 9 < data.size() && word_char(data[at + 9])) at = ifind(data, "<password", at + 1);
    if (at == std::string::npos || at + 9 > data.size()) break;
    const size_t gt = data.find('>', at + 9);
    size_t end = std::string::npos;
    if (gt != std::string::npos && data[gt - 1] == '/' && gt - 1 >= at + 9) {
      end = gt + 1;
    } else if (gt != std::string::npos) {
      // The element ends at the first closing tag after the opening one, found in any letter case;
      // the 11 below is that tag's length.
      const size_t close = ifind(data, "</password>", gt + 1);
      if (close != std::string::npos) end = close + 11;
    }
    if (end == std::string::npos) {
      // With no end found, one character is copied and the search resumes behind it, which
      // guarantees progress and keeps the text.
      out.append(data, i, at + 1 - i);
      i = at + 1;
      continue;
    }
    out.append(data, i, at - i);
    i = end;
  }
  out.append(data, i, std::string::npos);
  return out;
}

std::optional<int64_t> int_value(const std::string& text) {
  std::string t = util::trim(text);
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  return util::parse_int(t);
}

std::optional<std::map<int, InkChannel>> ink_channels(const std::string& data) {
  const auto doc = parse_xml(cut_passwords(data));
  if (!doc) return std::nullopt;
  std::map<int, InkChannel> out;
  int position = 0;
  for_each_named(doc->root(), "InkChannel", [&](const pugi::xml_node& n) {
    const auto attrs = xml_attrs(n);
    auto get = [&](const char* k) -> std::optional<std::string> {
      auto it = attrs.find(k);
      return it == attrs.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    const std::string name = util::trim(get("name").value_or(""));
    int64_t slot = position;
    // A name of digits is the slot number itself; other elements take their position. Ten or more
    // digits become 1000, which the range test drops, so parse_int is dereferenced only for values
    // that fit.
    if (all_digits(name)) slot = name.size() > 9 ? 1000 : *util::parse_int(name);
    // The position advances for named and dropped elements too. Three elements named "", "5" and
    // "" therefore land in slots 0, 5 and 2.
    ++position;
    if (slot < 0 || slot >= static_cast<int64_t>(INK_SLOTS.size())) return;
    InkChannel ch;
    ch.enabled = xml_flag(get("enable"));
    if (auto c = get("color"); c && !c->empty()) ch.color = *c;
    // A later element for the same slot replaces the earlier one.
    out[static_cast<int>(slot)] = ch;
  });
  return out;
}

// The set removes duplicates and gives the ascending order. `skipped` is only ever set to true,
// not cleared, so one flag can serve several calls.
std::vector<int64_t> nozzle_list(const std::optional<std::string>& text, bool* skipped) {
  std::set<int64_t> out;
  const std::string t = util::trim(text.value_or(""));
  std::string token;
  auto flush = [&] {
    if (token.empty()) return;
    const auto dash = token.find('-');
    // A range needs digits on both sides of its first dash. Tokens such as "-5" or "a7" fit
    // neither form and are dropped without setting `skipped`.
    if (dash != std::string::npos && dash > 0 && all_digits(token.substr(0, dash)) && all_digits(token.substr(dash + 1))) {
      // Within 19 characters each side has at most 17 digits, so both fit int64_t and the width
      // below cannot overflow. A longer token counts as too wide.
      const auto a = token.size() <= 19 ? util::parse_int(token.substr(0, dash)) : std::nullopt;
      const auto b = token.size() <= 19 ? util::parse_int(token.substr(dash + 1)) : std::nullopt;
      if (!a || !b || std::max(*a, *b) - std::min(*a, *b) + 1 > NOZZLE_RANGE_MAX) {
        if (skipped) *skipped = true;
      } else {
        // The ends may come in either order: "9-7" adds 7, 8 and 9, just as "7-9" does.
        for (int64_t n = std::min(*a, *b); n <= std::max(*a, *b); ++n) out.insert(n);
      }
    } else if (all_digits(token)) {
      if (auto n = util::parse_int(token)) out.insert(*n);
    }
    token.clear();
  };
  for (char c : t) {
    if (c == ',' || c == ';' || std::isspace(static_cast<unsigned char>(c))) flush();
    else token += c;
  }
  // The last token has no separator behind it and would be lost without this call.
  flush();
  return {out.begin(), out.end()};
}

std::optional<std::vector<HeadRecord>> read_heads(const std::string& data, const std::string& engine) {
  const auto doc = parse_xml(data);
  if (!doc) return std::nullopt;
  std::vector<HeadRecord> out;
  pugi::xml_node scope = doc->root();
  if (!engine.empty()) {
    scope = first_named(doc->root(), engine.c_str());
    // A missing engine element gives an empty list, not nullopt, because the file itself was
    // readable.
    if (!scope) return out;
  }
  bool skipped = false;
  for_each_named(scope, "add", [&](const pugi::xml_node& n) {
    const auto attrs = xml_attrs(n);
    auto get = [&](const char* k) -> std::optional<std::string> {
      auto it = attrs.find(k);
      return it == attrs.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    HeadRecord h;
    h.id = get("id").value_or("");
    h.color = head_ink(get("color").value_or(""));
    // `canaddress` wins whenever it is present, even when empty; `can` is read only in its
    // absence.
    if (auto can = get("canaddress")) h.can = *can;
    else h.can = get("can").value_or("");
    h.address = get("headaddress").value_or("");
    h.nozzle_replacement = nozzle_list(get("badnozzles"), &skipped);
    out.push_back(std::move(h));
  });
  if (skipped) log::warning("HMI head file: a bad-nozzle range wider than " + std::to_string(NOZZLE_RANGE_MAX) +
                            " nozzles was ignored");
  return out;
}

// Without a flag the heads alone decide. With one, flag and heads must agree: enabled with 0
// active channels, or disabled with 2, is "misconfigured".
std::string primer_state(std::optional<bool> enabled, int64_t active) {
  if (!enabled) return active > 0 ? "on" : "off";
  if (*enabled) return active > 0 ? "on" : "misconfigured";
  return active > 0 ? "misconfigured" : "off";
}

}  // namespace tollmark::hmi
