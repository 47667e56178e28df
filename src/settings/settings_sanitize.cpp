#include "settings/settings_sanitize.hpp"

#include <algorithm>
#include <cmath>

#include "settings/settings_defaults.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::settings {
namespace {

constexpr const char* NON_FINITE_REPAIR = "non-finite numbers";

bool is_non_finite(const Json& v) { return v.is_number_float() && !std::isfinite(v.get<double>()); }

// The kept maps that have no default value: each is an object when there.
constexpr const char* MAPS_WITHOUT_DEFAULT[] = {"media_rotations", "designer_pass_through"};

// The maps of part names whose entries the settings routes take only of one kind: texts (folders,
// colours, part names), or numbers (turns).
constexpr const char* TEXT_MAPS[] = {"media_printer_folders", "media_colors", "scan_code_part_map"};
constexpr const char* NUMBER_MAPS[] = {"media_rotations"};

// The members of a preset record that its readers take as texts only (or as none, null).
constexpr const char* PRESET_TEXTS[] = {"name", "resolution", "folder", "category"};

// The file's own version is the migration's to read, whatever it holds.
constexpr const char* KIND_UNCHECKED = "config_version";

// `value` is of the kind of `def`: a list, an object, a text, a yes/no or a number.
bool same_kind(const Json& def, const Json& value) {
  if (def.is_array()) return value.is_array();
  if (def.is_object()) return value.is_object();
  if (def.is_string()) return value.is_string();
  if (def.is_boolean()) return value.is_boolean();
  if (def.is_number()) return value.is_number();
  return true;
}

}  // namespace

bool has_non_finite(const Json& value) {
  if (is_non_finite(value)) return true;
  if (value.is_object() || value.is_array()) {
    for (const auto& v : value) {
      if (has_non_finite(v)) return true;
    }
  }
  return false;
}

bool drop_non_finite(Json& value) {
  bool dropped = false;
  if (value.is_object()) {
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    for (const auto& k : keys) {
      Json& v = value[k];
      if (is_non_finite(v)) {
        value.erase(k);
        dropped = true;
      } else if (drop_non_finite(v)) {
        dropped = true;
      }
    }
  } else if (value.is_array()) {
    Json keep = Json::array();
    for (auto& v : value) {
      if (!is_non_finite(v)) keep.push_back(std::move(v));
    }
    if (keep.size() < value.size()) dropped = true;
    value = std::move(keep);
    for (auto& v : value) {
      if (drop_non_finite(v)) dropped = true;
    }
  }
  return dropped;
}

namespace {

// The repairs of sanitize_config_values, made without a log line.
std::vector<std::string> repair_config_values(Json& cfg) {
  std::vector<std::string> fixed;
  if (!cfg.is_object()) return fixed;
  const Json defaults = default_config();
  for (auto it = defaults.begin(); it != defaults.end(); ++it) {
    auto found = cfg.find(it.key());
    if (found == cfg.end() || it.key() == KIND_UNCHECKED || same_kind(it.value(), *found)) continue;
    *found = util::parse_json(it.value().dump());  // a fresh copy that shares nothing with the defaults
    fixed.push_back(it.key());
  }
  for (const char* key : MAPS_WITHOUT_DEFAULT) {
    auto found = cfg.find(key);
    if (found == cfg.end() || found->is_object()) continue;
    *found = Json::object();
    fixed.push_back(key);
  }

  // An entry of the wrong kind inside a map goes, named with its map: "media_colors.Mugs".
  const auto drop_entries = [&fixed, &cfg](const char* key, bool (*kind_ok)(const Json&)) {
    auto map = cfg.find(key);
    if (map == cfg.end() || !map->is_object()) return;
    std::vector<std::string> wrong;
    for (auto it = map->begin(); it != map->end(); ++it)
      if (!kind_ok(it.value())) wrong.push_back(it.key());
    for (const auto& entry : wrong) {
      map->erase(entry);
      fixed.push_back(std::string(key) + "." + entry);
    }
  };
  for (const char* key : TEXT_MAPS) drop_entries(key, [](const Json& v) { return v.is_string(); });
  for (const char* key : NUMBER_MAPS) drop_entries(key, [](const Json& v) { return v.is_number(); });
  // The ink prices: a map of currencies, each a map of inks to numbers. A currency or a price of
  // another kind goes, named "ink_prices.usd" or "ink_prices.usd.black".
  if (auto prices = cfg.find("ink_prices"); prices != cfg.end() && prices->is_object()) {
    std::vector<std::string> wrong_currencies;
    for (auto currency = prices->begin(); currency != prices->end(); ++currency) {
      if (!currency.value().is_object()) {
        wrong_currencies.push_back(currency.key());
        continue;
      }
      std::vector<std::string> wrong;
      for (auto ink = currency.value().begin(); ink != currency.value().end(); ++ink)
        if (!ink.value().is_number()) wrong.push_back(ink.key());
      for (const auto& ink : wrong) {
        currency.value().erase(ink);
        fixed.push_back("ink_prices." + currency.key() + "." + ink);
      }
    }
    for (const auto& currency : wrong_currencies) {
      prices->erase(currency);
      fixed.push_back("ink_prices." + currency);
    }
  }

  if (auto p = cfg.find("presets"); p != cfg.end() && p->is_array()) {
    Json records = Json::array();
    bool dropped = false;
    std::vector<std::string> members;
    for (size_t i = 0; i < p->size(); ++i) {
      Json r = (*p)[i];
      // A record without a text id cannot be told from another: it goes whole.
      if (!r.is_object() || (r.contains("id") && !r["id"].is_string())) {
        if (r.is_object()) members.push_back("presets." + std::to_string(i) + ".id");
        else dropped = true;
        continue;
      }
      const std::string name = r.contains("id") ? r["id"].get<std::string>() : std::to_string(i);
      for (const char* member : PRESET_TEXTS)
        if (r.contains(member) && !r[member].is_string() && !r[member].is_null()) {
          r.erase(member);
          members.push_back("presets." + name + "." + member);
        }
      if (auto a = r.find("assigned_categories"); a != r.end()) {
        const bool texts = a->is_string() || a->is_null() || (a->is_array() && std::all_of(a->begin(), a->end(), [](const Json& e) { return e.is_string(); }));
        if (!texts) {
          r.erase("assigned_categories");
          members.push_back("presets." + name + ".assigned_categories");
        }
      }
      records.push_back(std::move(r));
    }
    if (dropped || !members.empty()) {
      *p = std::move(records);
      if (dropped) fixed.push_back("presets");
      fixed.insert(fixed.end(), members.begin(), members.end());
    }
  }

  if (auto t = cfg.find("tab_order"); t != cfg.end()) {
    Json clean = Json::array();
    if (t->is_array()) {
      for (const auto& e : *t) {
        if (e.is_string()) clean.push_back(e);
      }
    }
    if (clean != *t) {
      *t = std::move(clean);
      fixed.push_back("tab_order");
    }
  }

  if (drop_non_finite(cfg)) fixed.push_back(NON_FINITE_REPAIR);
  return fixed;
}

}  // namespace

std::vector<std::string> sanitize_config_values(Json& cfg) {
  std::vector<std::string> fixed = repair_config_values(cfg);
  if (!fixed.empty()) log::error("Config values of the wrong shape were reset: " + util::join(fixed, ", "));
  return fixed;
}

std::vector<std::string> config_type_faults(const Json& cfg) {
  Json copy = cfg;
  std::vector<std::string> faults = repair_config_values(copy);
  faults.erase(std::remove(faults.begin(), faults.end(), NON_FINITE_REPAIR), faults.end());
  return faults;
}

}  // namespace tollmark::settings
