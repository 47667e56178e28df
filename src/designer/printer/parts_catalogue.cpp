/*
 * Builds the JSON entries that describe printable parts and templates, and checks the bodies from
 * which their records are made. A part is a visible folder directly under the resolved parts root;
 * its entry joins measurements read from a file in that folder with the stored record of the same
 * name. Its sizes count as confirmed only while the measurements kept in the record equal a fresh
 * snapshot, so both must be rounded alike. A template entry comes from its record alone. Catalogue
 * files are read and written whole, so a change means loading, editing and saving the full object.
 */
#include "designer/printer/parts_catalogue.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/app.hpp"
#include "designer/colour/preset_profiles.hpp"
#include "designer/documents/validation.hpp"
#include "isi/media_types.hpp"
#include "isi/printer_models.hpp"
#include "net/folder_check.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "prep/parts_root.hpp"
#include "rip/presets/onyx_presets.hpp"
#include "util/ids.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"

namespace tollmark::designer {
namespace {

double round2(double v) { return isi::round_half_even(v, 2); }
double round3(double v) { return isi::round_half_even(v, 3); }

// JSON values equal as Python compares them: objects by their members whatever their order,
// numbers by value whatever their kind.
bool same_value(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    // With equal member counts, finding each key of a in b proves the key sets are the same, so no
    // second pass from b is needed.
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same_value(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!same_value(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

// A record that is no object and a key that is missing both read as null, which lets callers pass
// a null record without testing it.
Json member_or_null(const Json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? Json(nullptr) : *it;
}

// units, material and shape of a confirmed-part or template record (which may be null).
void put_extras(Json& entry, const Json& record) {
  const Json units = member_or_null(record, "units");
  // A missing, null or empty unit falls back to "mm", while material and shape stay null when
  // absent.
  entry["units"] = util::truthy(units) ? units : Json("mm");
  entry["material"] = member_or_null(record, "material");
  entry["shape"] = member_or_null(record, "shape");
}

Json preset_ids(core::App& app, const Json& part_name) {
  Json ids = Json::array();
  // A name that is no string has no presets; this test also guards the get below.
  if (!part_name.is_string()) return ids;
  for (const Json& p : designer_part_presets(app, part_name.get<std::string>())) ids.push_back(p.value("id", ""));
  return ids;
}

// The media types whose printer folder is this part's folder, sorted case-blind.
Json part_media_types(core::App& app, const std::string& folder_text) {
  const Json folders = app.settings.get("media_printer_folders");
  std::vector<std::pair<std::string, std::string>> found;  // lower-case name, name
  if (folders.is_object())
    for (auto it = folders.begin(); it != folders.end(); ++it)
      if (util::truthy(it.value()) && isi::same_folder_path(it.value(), Json(folder_text)))
        found.emplace_back(util::unicode_lower(it.key()), it.key());
  // Sorting is on the lower-case name alone. Being stable, it keeps names that differ just in case
  // in the order the settings gave them.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::array();
  for (auto& [lower, name] : found) out.push_back(name);
  return out;
}

// A size that is missing, null or 0 makes the whole set count as absent, so sizes are shown all
// together or not at all.
bool has_sizes(const Json& record) {
  for (const char* f : DESIGNER_SIZE_FIELDS)
    if (!util::truthy(member_or_null(record, f))) return false;
  return true;
}

}  // namespace

// Four characters of prefix and twelve lower-case hex digits make the 16. Upper-case digits are
// refused, so one id has one spelling.
bool is_template_id(std::string_view id) {
  if (id.size() != 16 || id.substr(0, 4) != "tpl:") return false;
  return std::all_of(id.begin() + 4, id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Must keep to the form is_template_id accepts, or a newly made id would not be recognised as a
// template's.
std::string new_template_id() { return "tpl:" + util::uuid4_hex().substr(0, 12); }

std::string designer_now_iso() { return util::now_utc_iso(); }

Json load_catalogue_file(platform::FileSystem& files, const fs::path& path) {
  std::string text;
  if (const std::error_code ec = platform::read_whole_file(files, path, text)) {
    // No file yet is an empty catalogue; one that cannot be read is no answer, since a save
    // after it would drop every stored entry.
    if (ec == std::errc::no_such_file_or_directory) return Json::object();
    throw fs::filesystem_error("cannot read", path, ec);
  }
  // A byte-order mark is not JSON here: such a file reads as empty, as one that is no JSON.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return Json::object();
  auto parsed = util::lenient_parse(text);
  // A list, string or number at the top level reads as empty too, so callers get an object
  // whenever this returns.
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

std::string catalogue_text(const Json& data) {
  util::DumpOptions o;
  o.indent = 2;
  // Sorted keys give the same text for the same data, whatever order the members were added in.
  o.sort_keys = true;
  o.ensure_ascii = true;
  o.newline = "\r\n";
  return util::py_dumps(data, o);
}

void save_catalogue_file(platform::FileSystem& files, const fs::path& path, const Json& data) {
  // The folder is made first, so that the first save works where none exists yet. Either failure
  // throws, so a normal return means the data was written.
  platform::throw_if_failed(platform::make_folders(files, path.parent_path()));
  const platform::WriteError err = platform::write_file_atomic(files, path, catalogue_text(data));
  platform::throw_if_failed(err);
}

std::vector<PartFolder> designer_part_dirs(core::App& app) {
  std::vector<PartFolder> parts;
  const auto root = prep::autoprep_resolve_parts_root(app);
  // No parts root, an empty one, or one that is not a folder gives an empty list and no error.
  if (!root || root->empty()) return parts;
  const fs::path local_root = platform::local_path(*root);
  platform::FileSystem& files = app.files();
  if (!platform::is_folder(files, local_root)) return parts;
  std::vector<std::pair<std::string, std::string>> names;  // lower-case name, name
  std::vector<platform::FolderEntry> entries;
  if (files.list_folder(local_root, entries)) return parts;  // a parts folder that cannot be listed lists no part
  for (const auto& e : entries) names.emplace_back(util::unicode_lower(e.name), e.name);
  std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The text path keeps the root's own spelling and serves to match media folder settings; the
  // local path is the one opened. A slash is added only where the root lacks an ending one, so
  // "D:/parts" and "D:/parts/" both give "D:/parts/name".
  std::string prefix = *root;
  if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\') prefix += '/';
  for (auto& [lower, name] : names) {
    const fs::path local = local_root / name;
    // Loose files and hidden folders beside the parts are not parts.
    if (!platform::is_folder(files, local) || rip::is_hidden_entry(local)) continue;
    parts.push_back({name, prefix + name, local});
  }
  return parts;
}

// Lists the parts folder again on each call and compares exact names, case included. The name is
// not joined to a path, so one that is no direct child of the root finds nothing.
std::optional<PartFolder> find_part_dir(core::App& app, const std::string& name) {
  for (auto& p : designer_part_dirs(app))
    if (p.name == name) return std::move(p);
  return std::nullopt;
}

Json designer_ksj_info(platform::FileSystem& files, const fs::path& part_dir) {
  std::error_code ec;
  auto file = net::find_part_file(files, part_dir, ec);
  // Null stands for each way of having no usable measurements: a search error, no file, a file
  // that gave no facts, or a length or diameter not above 0.
  if (ec || !file) return nullptr;
  Json facts = net::parse_ksj(files, file->string());
  if (!facts.is_object()) return nullptr;
  // Written as a negated comparison so that a NaN is refused along with zero and negative values.
  if (!(facts["length_mm"].get<double>() > 0) || !(facts["max_diameter_mm"].get<double>() > 0)) return nullptr;
  return facts;
}

Json designer_ksj_snapshot(const Json& info) {
  // These are the values a confirmation is compared against. Rounding to two decimals hides tiny
  // differences: 254.004 and 254.0 give the same snapshot. Changing the rounding would turn stored
  // confirmations stale.
  if (!info.is_object()) return nullptr;
  return Json{{"length_mm", round2(info["length_mm"].get<double>())},
              {"max_diameter_mm", round2(info["max_diameter_mm"].get<double>())}};
}

Json designer_part_entry(core::App& app, const PartFolder& part, const Json& confirmed) {
  const Json info = designer_ksj_info(app.files(), part.local);
  Json ksj = nullptr;
  // From here on ksj is null exactly when the folder gave no usable measurements, and the source
  // and prefill below depend on that.
  if (info.is_object())
    ksj = Json{{"part_number", info["part_number"]},
               {"length_mm", round2(info["length_mm"].get<double>())},
               {"max_diameter_mm", round2(info["max_diameter_mm"].get<double>())},
               {"height_in", round3(info["height_in"].get<double>())},
               {"circumference_in", round3(info["circumference_in"].get<double>())}};
  Json record = member_or_null(confirmed, part.name.c_str());
  // A stored value of another kind is treated like no record at all.
  if (!record.is_object()) record = nullptr;

  Json e = Json::object();
  e["id"] = part.name;
  e["name"] = part.name;
  e["source"] = ksj.is_null() ? "typed" : "ksj";
  e["ksj"] = ksj;
  e["prefill"] = ksj.is_null() ? Json(nullptr)
                               : Json{{"max_diameter_mm", ksj["max_diameter_mm"]},
                                      {"total_height_mm", ksj["length_mm"]},
                                      {"print_height_mm", ksj["length_mm"]}};
  e["media_types"] = part_media_types(app, part.text);
  e["presets"] = preset_ids(app, Json(part.name));
  // Without a file both sides are null, so typed sizes stay confirmed until a usable file appears.
  // The test for an empty record is needed because its missing ksj also reads as null and would
  // match.
  e["sizes_confirmed"] =
      record.is_object() && !record.empty() && same_value(member_or_null(record, "ksj"), designer_ksj_snapshot(info));
  // Independent of the flag above: sizes whose confirmation has lapsed are still listed, with
  // sizes_confirmed false.
  if (has_sizes(record)) {
    Json sizes = Json::object();
    for (const char* f : DESIGNER_SIZE_FIELDS) sizes[f] = record[f];
    sizes["confirmed_at"] = member_or_null(record, "confirmed_at");
    e["sizes"] = sizes;
  } else {
    e["sizes"] = nullptr;
  }
  put_extras(e, record);
  return e;
}

Json designer_template_entry(core::App& app, const std::string& id, const Json& record) {
  // A missing key throws with the template's id, as a half-filled entry would be hard to trace. A
  // key that is present with null passes.
  auto need = [&record, &id](const char* key) -> const Json& {
    if (!record.is_object() || !record.contains(key))
      throw std::runtime_error("template " + id + " has no " + key);
    return record[key];
  };
  Json sizes = Json::object();
  for (const char* f : DESIGNER_SIZE_FIELDS) sizes[f] = need(f);
  // A template has no separate confirmation, so its last update stands in for the time.
  sizes["confirmed_at"] = need("updated_at");
  Json e = Json::object();
  e["id"] = id;
  e["name"] = need("name");
  e["source"] = "template";
  e["ksj"] = nullptr;
  e["prefill"] = nullptr;
  e["media_types"] = Json::array();
  e["presets"] = preset_ids(app, record["name"]);
  // There is no measured file a template could disagree with.
  e["sizes_confirmed"] = true;
  e["sizes"] = sizes;
  put_extras(e, record);
  return e;
}

std::optional<double> designer_size(const Json& value) {
  if (!value.is_number()) return std::nullopt;  // booleans are no numbers in JSON here
  const double v = value.get<double>();
  // The limit itself is allowed. The range is tested on the value as sent, and rounding comes
  // after.
  if (!std::isfinite(v) || v <= 0 || v > DESIGNER_SIZE_MAX_MM) return std::nullopt;
  return round2(v);
}

// Answers the cleaned fields or the first refusal, in the order body, unknown keys, sizes, name,
// units, material, shape.
std::variant<Json, PartBodyRefusal> designer_part_body(const Json& body, bool is_template) {
  auto invalid = [](std::string field) { return PartBodyRefusal{std::move(field), "invalid"}; };
  if (!body.is_object()) return invalid("body");

  std::vector<std::string> allowed = {"max_diameter_mm", "total_height_mm", "print_height_mm", "shape", "material",
                                      "units"};
  if (is_template) allowed.push_back("name");
  std::optional<std::string> stray;
  // Of several unknown keys the one lowest in byte order is named, so the answer does not depend
  // on the order of the members.
  for (auto it = body.begin(); it != body.end(); ++it)
    if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end() && (!stray || it.key() < *stray))
      stray = it.key();
  if (stray) return invalid(*stray);

  Json fields = Json::object();
  for (const char* f : DESIGNER_SIZE_FIELDS) {
    auto size = designer_size(member_or_null(body, f));
    // All sizes are required, as a missing one reads as null and is no number.
    if (!size) return invalid(f);
    fields[f] = *size;
  }
  // Compares the rounded values: a print height of 100.004 with a total of 100.001 passes, since
  // both are 100 by now. Equal heights are allowed.
  if (fields["print_height_mm"].get<double>() > fields["total_height_mm"].get<double>())
    return invalid("print_height_mm");

  if (is_template) {
    const Json name = member_or_null(body, "name");
    if (!name.is_string()) return invalid("name");
    const std::string& text = name.get_ref<const std::string&>();
    const std::string_view trimmed = unicode_trim(text);
    // The length limit applies to the name as sent, outer white space included, though the trimmed
    // name is what gets stored.
    if (trimmed.empty() || code_points(text) > DESIGNER_TEMPLATE_NAME_MAX) return invalid("name");
    fields["name"] = std::string(trimmed);
  }
  // Optional fields are copied only when the body has them, so the caller can tell a field left
  // out from one sent as null. Units may be left out but not null.
  if (body.contains("units")) {
    const Json& u = body["units"];
    if (!u.is_string() || std::none_of(std::begin(DESIGNER_UNITS), std::end(DESIGNER_UNITS),
                                       [&u](const char* x) { return u.get_ref<const std::string&>() == x; }))
      return invalid("units");
    fields["units"] = u;
  }
  if (body.contains("material")) {
    const Json& m = body["material"];
    // Null is accepted and kept, which lets a caller clear the material; shape works the same way.
    if (!m.is_null() && (!m.is_string() || std::none_of(std::begin(DESIGNER_MATERIALS), std::end(DESIGNER_MATERIALS),
                                                        [&m](const char* x) { return m.get_ref<const std::string&>() == x; })))
      return invalid("material");
    fields["material"] = m;
  }
  if (body.contains("shape")) {
    const Json& s = body["shape"];
    if (!s.is_null()) {
      // Measured as the standard writer puts it: ", " and ": ", every non-ASCII character escaped.
      if (!s.is_object() || util::py_dumps(s).size() > DESIGNER_SHAPE_MAX) return invalid("shape");
      // The refused place is named from the body's root, so a fault at "a" inside the shape is
      // reported as "shape.a".
      if (auto bad = bad_field(s)) return PartBodyRefusal{"shape." + *bad, "path_refused"};
    }
    fields["shape"] = s;
  }
  return fields;
}

}  // namespace tollmark::designer
