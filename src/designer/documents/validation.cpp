#include "designer/documents/validation.hpp"

#include <utility>
#include <vector>

#include "designer/json_body.hpp"
#include "designer/shell.hpp"

namespace tollmark::designer {
namespace {

// Decodes one UTF-8 code point at `i` (a malformed byte reads as itself) and moves `i` past it.
uint32_t next_cp(std::string_view s, size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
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

// Decodes the code point that ends just before `end` (a malformed byte reads as itself) and moves
// `end` to its first byte.
uint32_t prev_cp(std::string_view s, size_t& end) {
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  size_t i = start;
  const uint32_t cp = next_cp(s, i);
  if (i != end) {  // not one well-formed sequence: the last byte alone
    end -= 1;
    return static_cast<unsigned char>(s[end]);
  }
  end = start;
  return cp;
}

}  // namespace

std::string_view unicode_trim(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t i = start;
    if (!is_space(next_cp(s, i))) break;
    start = i;
  }
  size_t end = s.size();
  while (end > start) {
    size_t j = end;
    if (!is_space(prev_cp(s, j))) break;
    end = j;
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

namespace {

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
  return code_points(v) > 128 || v.find_first_of("/\\:") != std::string_view::npos || v == "." || v == "..";
}

}  // namespace

bool path_like(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return true;
  const std::string_view t = unicode_trim(text);
  if (t.empty()) return false;
  if (t[0] == '/' || t[0] == '\\' || t[0] == '~') return true;
  const bool letter = (t[0] >= 'a' && t[0] <= 'z') || (t[0] >= 'A' && t[0] <= 'Z');
  if (t.size() >= 3 && letter && t[1] == ':' && (t[2] == '/' || t[2] == '\\')) return true;
  if (istarts_with(t, "file:")) return true;
  if (t == "..") return true;
  if (t.find("../") != std::string_view::npos || t.find("..\\") != std::string_view::npos) return true;
  return ends_with(t, "/..") || ends_with(t, "\\..");
}

bool id_key(std::string_view key) {
  return key == "id" || key == "parent" || ends_with(key, "Id") || ends_with(key, "_id");
}

std::optional<std::string> bad_field(const Json& value) {
  // Each structured value waiting on the stack knows its parent and its key or index; the text of
  // a field path is only built for the one refused.
  struct Step {
    size_t parent;            // index in `steps`, or npos for the top
    const std::string* key;   // member key, or null for a list element
    size_t index;
  };
  constexpr size_t none = static_cast<size_t>(-1);
  std::vector<Step> steps;
  auto path_of = [&steps](size_t at, const std::string* key, size_t index) {
    std::vector<const Step*> chain;
    for (size_t i = at; i != none; i = steps[i].parent) chain.push_back(&steps[i]);
    std::string p;
    auto append = [&p](const std::string* k, size_t idx) {
      if (k) {
        if (!p.empty()) p += '.';
        p += *k;
      } else {
        p += "[" + std::to_string(idx) + "]";
      }
    };
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
      if ((*it)->parent != none || (*it)->key || (*it)->index != none) append((*it)->key, (*it)->index);
    append(key, index);
    return p;
  };
  std::vector<std::pair<size_t, const Json*>> stack;
  steps.push_back({none, nullptr, none});
  stack.emplace_back(0, &value);
  while (!stack.empty()) {
    auto [at, v] = stack.back();
    stack.pop_back();
    if (v->is_object()) {
      for (auto it = v->begin(); it != v->end(); ++it) {
        const std::string& key = it.key();
        if (path_like(key)) return path_of(at, &key, 0);
        const Json& member = it.value();
        if (member.is_string()) {
          if (key == "text" || key == "name") continue;
          const std::string& s = member.get_ref<const std::string&>();
          if (path_like(s) || (id_key(key) && refused_id_value(s))) return path_of(at, &key, 0);
        } else if (member.is_structured()) {
          steps.push_back({at, &key, 0});
          stack.emplace_back(steps.size() - 1, &member);
        }
      }
    } else if (v->is_array()) {
      for (size_t i = 0; i < v->size(); ++i) {
        const Json& element = (*v)[i];
        if (element.is_string()) {
          if (path_like(element.get_ref<const std::string&>())) return path_of(at, nullptr, i);
        } else if (element.is_structured()) {
          steps.push_back({at, nullptr, i});
          stack.emplace_back(steps.size() - 1, &element);
        }
      }
    }
  }
  return std::nullopt;
}

std::optional<DocRefusal> check_doc_body(const std::optional<Json>& body) {
  if (!body || !body->is_object() || !body->contains("doc") || !(*body)["doc"].is_object())
    return DocRefusal{"doc", "invalid"};
  const Json& doc = (*body)["doc"];
  if (!doc.contains("schemaVersion") || !(doc["schemaVersion"].is_number_integer() || doc["schemaVersion"].is_number_unsigned()))
    return DocRefusal{"doc.schemaVersion", "invalid"};
  for (const char* key : {"name", "partId"})
    if (doc.contains(key) && !doc[key].is_string()) return DocRefusal{std::string("doc.") + key, "invalid"};
  if (auto field = bad_field(doc)) return DocRefusal{"doc." + *field, "path_refused"};
  return std::nullopt;
}

std::variant<Json, core::Response> read_doc_body(core::App& app, const core::Request& req) {
  if (declared_length(req) > DESIGNER_DOC_MAX_BYTES || req.body.size() > DESIGNER_DOC_MAX_BYTES)
    return designer_error(app, req, 413, "err_invalid_field", "doc", Json{{"code", "too_large"}});
  std::optional<Json> body;
  if (req.declares_json()) {
    auto read = read_designer_json(req.body);
    if (auto* refused = std::get_if<JsonFieldRefusal>(&read)) {
      if (refused->code == "too_large")
        return designer_error(app, req, 413, "err_invalid_field", "doc", Json{{"code", "too_large"}});
      if (refused->field != "body")
        return designer_error(app, req, 400, "err_invalid_field", refused->field, Json{{"code", refused->code}});
    }
    if (auto* doc = std::get_if<Json>(&read)) body = std::move(*doc);
  }
  if (auto refusal = check_doc_body(body))
    return designer_error(app, req, 400, "err_invalid_field", refusal->field, Json{{"code", refusal->code}});
  return std::move((*body)["doc"]);
}

}  // namespace tollmark::designer
