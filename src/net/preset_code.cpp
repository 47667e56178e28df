#include "net/preset_code.hpp"

#include "core/app.hpp"
#include "net/net_hooks.hpp"
#include "util/text.hpp"

namespace tollmark::net {

std::string preset_code_for_job(core::App& app, const std::string& preset_name, const std::string& resolution) {
  std::string name = util::trim(preset_name);
  if (name.empty()) return "";
  Json presets = app.settings.get("presets");
  if (!presets.is_array() || presets.empty()) return "";
  auto code_of = [&](const Json& preset) {
    auto fn = app.service<NetHooks>()->get(&NetHooks::preset_code);
    return fn ? fn(preset) : std::string();
  };
  auto field = [](const Json& p, const char* key) {
    auto it = p.find(key);
    return (it != p.end() && it->is_string()) ? it->get<std::string>() : std::string();
  };
  if (!resolution.empty()) {
    for (const auto& p : presets)
      if (p.is_object() && field(p, "name") == name && field(p, "resolution") == resolution) return code_of(p);
  }
  for (const auto& p : presets)
    if (p.is_object() && field(p, "name") == name) return code_of(p);
  return "";
}

}  // namespace tollmark::net
