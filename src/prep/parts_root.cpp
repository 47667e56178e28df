#include "prep/parts_root.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/app.hpp"
#include "core/services.hpp"
#include "net/net_hooks.hpp"
#include "platform/paths.hpp"
#include "isi/printer_models.hpp"
#include "util/text.hpp"

namespace tollmark::prep {

std::vector<std::string> parts_root_candidates(core::App& app) {
  std::vector<std::string> out;
  auto add = [&out](const std::string& p) {
    if (!p.empty() && std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  };
  add(util::trim(app.settings.get_text("autoprep_parts_root")));
  if (const auto* model = rip::machine_model(app.settings.get_text("machine")); model && model->parts_root)
    add(model->parts_root);
  for (const auto& m : rip::MACHINE_MODELS)
    if (m.parts_root) add(m.parts_root);
  return out;
}

std::optional<std::string> autoprep_resolve_parts_root(core::App& app) {
  for (const auto& c : parts_root_candidates(app)) {
    std::error_code ec;
    if (std::filesystem::is_directory(platform::local_path(c), ec)) return c;
  }
  return std::nullopt;
}

void install_parts_root_hook(core::App& app) {
  app.service<net::NetHooks>()->set(&net::NetHooks::parts_root, std::function<std::string()>([&app] {
                                      return autoprep_resolve_parts_root(app).value_or("");
                                    }));
}

}  // namespace tollmark::prep
