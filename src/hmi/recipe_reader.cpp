/*
 * Turns a recipe XML file into JSON with use_part_default and a values object. read_hmi_recipe
 * reads the file, checks that it did not change meanwhile, and tries again when the read or the
 * parse fails; recipe_from_xml does the same conversion once on text already in memory. Both need
 * a PrintRecipe root and hand it to extract, which walks RECIPE_FIELD_MAP and converts each field
 * by its kind.
 */
#include "hmi/recipe_reader.hpp"

#include <cerrno>

#include "hmi/hmi_files.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::hmi {

namespace {

// The setting's element: the first direct child `tag` of the first `section`, else the first
// `tag` anywhere in the document.
std::optional<std::string> recipe_text(const pugi::xml_node& root, const char* section, const char* tag) {
  pugi::xml_node el;
  if (pugi::xml_node sec = first_named(root, section)) el = sec.child(tag);
  if (!el) el = first_named(root, tag);
  if (!el) return std::nullopt;
  return element_text(el);
}

Json extract(const pugi::xml_node& root) {
  Json out = Json::object();
  const pugi::xml_node upd = first_named(root, "UsePartDefault");
  const auto flag = upd ? recipe_bool(element_text(upd)) : std::nullopt;
  out["use_part_default"] = flag ? Json(*flag) : Json(nullptr);
  Json values = Json::object();
  // Each mapped key is written, with null when the element is missing or its text does not
  // convert, so a reader of values finds one fixed set of keys.
  for (const auto& f : RECIPE_FIELD_MAP) {
    const auto raw = recipe_text(root, f.section, f.tag);
    Json v = nullptr;
    if (f.kind == RecipeKind::flag) {
      if (auto b = recipe_bool(raw)) v = *b;
    } else if (f.kind == RecipeKind::number) {
      if (auto n = recipe_num(raw)) v = *n;
    } else if (raw) {
      if (std::string t = util::trim(*raw); !t.empty()) v = t;
    }
    values[f.key] = v;
  }
  out["values"] = values;
  return out;
}

// Both codes mean that the path names nothing, so read_hmi_recipe returns at once instead of
// retrying.
bool is_missing(int err) { return err == ENOENT || err == ENOTDIR; }

}  // namespace

std::optional<bool> recipe_bool(const std::optional<std::string>& text) { return xml_flag(text); }

std::optional<double> recipe_num(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string t = util::trim(*text);
  // Plain decimal notation only: sign, digits with an optional point, optional exponent.
  size_t i = 0, digits = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
  }
  // A digit is needed on at least one side of the point: .5 and 5. pass this test, a lone point or
  // sign does not.
  if (digits == 0) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    size_t j = i + 1, exp_digits = 0;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) ++j, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
    i = j;
  }
  // Text left over rejects the whole value, so 12mm, 1,5 and 0x10 give nothing rather than 12, 1
  // or 0.
  if (i != t.size()) return std::nullopt;
  return util::parse_double(t);
}

std::optional<Json> recipe_from_xml(const std::string& data) {
  auto doc = parse_xml(data);
  if (!doc || std::string_view(doc->root().name()) != "PrintRecipe") return std::nullopt;
  return extract(doc->root());
}

std::optional<Json> read_hmi_recipe(platform::FileSystem& files, const std::string& path, const RetryWait& wait) {
  const std::filesystem::path local = platform::local_path(path);
  for (int n = 0; n < RECIPE_READ_TRIES; ++n) {
    std::string kind, message;
    platform::FileStatus before, after;
    std::string data;
    if (const std::error_code ec = files.status(local, before)) {
      if (is_missing(ec.value())) return std::nullopt;
      kind = "OSError", message = ec.message();
    } else if (const std::error_code rec = platform::read_whole_file(files, local, data)) {
      if (is_missing(rec.value())) return std::nullopt;
      kind = "OSError", message = rec.message();
    } else if (const std::error_code aec = files.status(local, after)) {
      if (is_missing(aec.value())) return std::nullopt;
      kind = "OSError", message = aec.message();
    } else if (before.size != after.size || before.write_time != after.write_time || data.size() != after.size) {
      // The size or write time moved between the two status calls, or the bytes read do not add up
      // to the size. With 400 bytes read and 900 on disk afterwards, the data may be half a file,
      // so it is read again.
      kind = "RecipeChanged", message = "changed while being read";
    } else {
      std::string perr;
      auto doc = parse_xml(data, &perr);
      if (doc) {
        // Another root is a final answer for a well-formed file. A parse error is retried instead,
        // since a file caught half written can cause one.
        if (std::string_view(doc->root().name()) != "PrintRecipe") return std::nullopt;
        return extract(doc->root());
      }
      kind = "ParseError", message = perr;
    }
    if (n == RECIPE_READ_TRIES - 1) {
      log::info("Recipe " + path + " not readable (" + kind + ": " + message + ")");
      return std::nullopt;
    }
    // The wait grows with the tries: 0.1 after the first, 0.2 after the second. The last try
    // returns above without waiting.
    wait_before_retry(wait, (n + 1) / 10.0);
  }
  return std::nullopt;
}

}  // namespace tollmark::hmi
