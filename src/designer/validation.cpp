/*
 * Checks a posted design document before it is used. read_doc_body applies the size limit and
 * parses the body, check_doc_body tests the required members, and bad_field then walks the whole
 * document for strings that look like file paths or cannot serve as ids. The first failure ends
 * the check and names the field, written as a path from "doc". The text helpers work on UTF-8 by
 * code point, so trimming and length limits count characters and not bytes.
 */
#include "designer/validation.hpp"

#include <utility>
#include <vector>

#include "designer/shell.hpp"

namespace tollmark::designer {
namespace {

// Decodes one UTF-8 code point at `i` (a malformed byte reads as itself) and moves `i` past it.
uint32_t next_cp(std::string_view s, size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes, and C3 A9 decodes to (3 << 6) |
  // 0x29 = 0xE9.
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the text is read as a single byte, so `i` never passes the
  // end. It still moves by at least one, which the callers' loops need to finish.
  if (i + static_cast<size_t>(len) > s.size()) len = 1;
  uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0x3F);
  i += static_cast<size_t>(len);
  return cp;
}

// White space as Unicode (and Python's str.strip) has it.
bool is_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string_view unicode_trim(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t i = start;
    if (!is_space(next_cp(s, i))) break;
    start = i;
  }
  // The end is found by scanning forward, since code points are decoded from their lead byte. It
  // starts at `start`, so text of nothing but spaces gives an empty view.
  size_t end = start;  // end of the last non-space code point
  size_t i = start;
  while (i < s.size()) {
    const uint32_t cp = next_cp(s, i);
    if (!is_space(cp)) end = i;
  }
  return s.substr(start, end - start);
}

size_t code_points(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    next_cp(s, i);
    ++n;
  }
  return n;
}

// Only `s` is folded, and only its ASCII letters, so `prefix` must be given in lower case.
bool istarts_with(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool refused_id_value(std::string_view v) {
  // An id may not hold a separator or colon anywhere, which is stricter than path_like: "a/b" is
  // refused as an id but passes as ordinary text.
  return code_points(v) > 128 || v.find_first_of("/\\:") != std::string_view::npos || v == "." || v == "..";
}

}  // namespace

bool path_like(std::string_view text) {
  // Tested on the untrimmed text, so a NUL counts wherever it stands.
  if (text.find('\0') != std::string_view::npos) return true;
  const std::string_view t = unicode_trim(text);
  if (t.empty()) return false;
  if (t[0] == '/' || t[0] == '\\' || t[0] == '~') return true;
  const bool letter = (t[0] >= 'a' && t[0] <= 'z') || (t[0] >= 'A' && t[0] <= 'Z');
  // A drive needs the slash after its colon: "C:/x" is a path, while a label such as "A: front" is
  // not.
  if (t.size() >= 3 && letter && t[1] == ':' && (t[2] == '/' || t[2] == '\\')) return true;
  if (istarts_with(t, "file:")) return true;
  if (t == "..") return true;
  if (t.find("../") != std::string_view::npos || t.find("..\\") != std::string_view::npos) return true;
  return ends_with(t, "/..") || ends_with(t, "\\..");
}

bool id_key(std::string_view key) {
  // The suffixes are case-sensitive, so "partId" and "doc_id" are id keys and "grid" is not.
  return key == "id" || key == "parent" || ends_with(key, "Id") || ends_with(key, "_id");
}

std::optional<std::string> bad_field(const Json& value) {
  // An explicit stack replaces recursion, so deep nesting does not use up the call stack. The
  // pointers lead into `value`, which must stay unchanged during the walk.
  std::vector<std::pair<std::string, const Json*>> stack;
  stack.emplace_back("", &value);
  while (!stack.empty()) {
    // The entry is moved out before the pop, because pushing children may reuse or reallocate its
    // slot.
    auto [path, v] = std::move(stack.back());
    stack.pop_back();
    if (v->is_object()) {
      for (auto it = v->begin(); it != v->end(); ++it) {
        const std::string& key = it.key();
        // Paths grow on the way down: in {"layers":[{"src":"/x"}]} the answer is "layers[0].src".
        std::string p = path.empty() ? key : path + "." + key;
        if (path_like(key)) return p;
        const Json& member = it.value();
        if (member.is_string()) {
          // These hold free text and may look like a path, but the key itself has already been
          // tested above, and a non-string value under them is still walked.
          if (key == "text" || key == "name") continue;
          const std::string& s = member.get_ref<const std::string&>();
          if (path_like(s) || (id_key(key) && refused_id_value(s))) return p;
        } else if (member.is_structured()) {
          stack.emplace_back(std::move(p), &member);
        }
      }
    } else if (v->is_array()) {
      for (size_t i = 0; i < v->size(); ++i) {
        const Json& element = (*v)[i];
        std::string p = path + "[" + std::to_string(i) + "]";
        if (element.is_string()) {
          if (path_like(element.get_ref<const std::string&>())) return p;
        } else if (element.is_structured()) {
          stack.emplace_back(std::move(p), &element);
        }
      }
    }
  }
  return std::nullopt;
}

std::variant<Json, DocRefusal> check_doc_body(const std::optional<Json>& body) {
  if (!body || !body->is_object() || !body->contains("doc") || !(*body)["doc"].is_object())
    return DocRefusal{"doc", "invalid"};
  const Json& doc = (*body)["doc"];
  // Only a JSON integer passes, so 1 is accepted and 1.0 is not.
  if (!doc.contains("schemaVersion") || !(doc["schemaVersion"].is_number_integer() || doc["schemaVersion"].is_number_unsigned()))
    return DocRefusal{"doc.schemaVersion", "invalid"};
  for (const char* key : {"name", "partId"})
    if (doc.contains(key) && !doc[key].is_string()) return DocRefusal{std::string("doc.") + key, "invalid"};
  if (auto field = bad_field(doc)) return DocRefusal{"doc." + *field, "path_refused"};
  return doc;
}

std::variant<Json, web::Response> read_doc_body(core::App& app, const web::Request& req) {
  // Both sizes are tested because declared_length gives 0 when the header is missing or unusable.
  if (declared_length(req) > DESIGNER_DOC_MAX_BYTES || req.body.size() > DESIGNER_DOC_MAX_BYTES)
    return designer_error(app, req, 413, "err_invalid_field", "doc", Json{{"code", "too_large"}});
  std::optional<Json> body;
  if (req.declares_json()) {
    try {
      body = util::parse_json(req.body);
    } catch (const std::exception&) {
      // A body that does not parse is left empty, like one not declared as JSON, so check_doc_body
      // refuses both as an invalid "doc".
      body.reset();
    }
  }
  auto checked = check_doc_body(body);
  if (auto* refusal = std::get_if<DocRefusal>(&checked))
    return designer_error(app, req, 400, "err_invalid_field", refusal->field, Json{{"code", refusal->code}});
  return std::move(std::get<Json>(checked));
}

}  // namespace tollmark::designer
