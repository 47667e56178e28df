/*
 * Looks a preset up by name in one settings snapshot and has its code made by the installed hook
 * or, without one, by isi::preset_code.
 */
#include "net/preset_code.hpp"

#include "core/app.hpp"
#include "isi/profiles.hpp"
#include "net/net_hooks.hpp"
#include "util/text.hpp"

namespace tollmark::net {

std::string preset_code_for_job(core::App& app, const std::string& preset_name, const std::string& resolution) {
  std::string name = util::trim(preset_name);
  if (name.empty()) return "";
  Json cfg = app.settings.snapshot();
  auto it = cfg.find("presets");
  if (it == cfg.end() || !it->is_array() || it->empty()) return "";
  const Json& presets = *it;
  auto hook = app.service<NetHooks>()->get(&NetHooks::preset_code);
  auto code_of = [&](const Json& preset) { return hook ? hook(preset) : isi::preset_code(preset, cfg); };
  // A missing or non-text field reads as empty, which the non-empty name never equals.
  auto field = [](const Json& p, const char* key) {
    auto found = p.find(key);
    return (found != p.end() && found->is_string()) ? found->get<std::string>() : std::string();
  };
  // An exact pair beats record order: with A/200 before A/300, "300" gives the second, while "600"
  // falls through to the first.
  if (!resolution.empty()) {
    for (const auto& p : presets)
      if (p.is_object() && field(p, "name") == name && field(p, "resolution") == resolution) return code_of(p);
  }
  for (const auto& p : presets)
    if (p.is_object() && field(p, "name") == name) return code_of(p);
  return "";
}

}  // namespace tollmark::net
