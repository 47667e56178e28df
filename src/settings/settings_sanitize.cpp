#include "settings/settings_sanitize.hpp"

#include <algorithm>
#include <cmath>

#include "settings/settings_defaults.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::web {
namespace {

constexpr const char* NON_FINITE_REPAIR = "non-finite numbers";

bool is_non_finite(const Json& v) { return v.is_number_float() && !std::isfinite(v.get<double>()); }

// The kept maps that have no default value: each is an object when there.
constexpr const char* MAPS_WITHOUT_DEFAULT[] = {"media_rotations", "designer_pass_through"};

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

  if (auto p = cfg.find("presets"); p != cfg.end() && p->is_array()) {
    Json records = Json::array();
    for (const auto& r : *p) {
      if (r.is_object()) records.push_back(r);
    }
    if (records.size() != p->size()) {
      *p = std::move(records);
      fixed.push_back("presets");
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

}  // namespace tollmark::web
