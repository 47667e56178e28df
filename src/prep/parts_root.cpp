#include "prep/parts_root.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/app.hpp"
#include "core/services.hpp"
#include "net/net_hooks.hpp"
#include "platform/paths.hpp"
#include "isi/media_types.hpp"
#include "isi/printer_models.hpp"
#include "util/text.hpp"
#include "platform/file_reads.hpp"

namespace tollmark::prep {

namespace {

// The fixed roots looked in after the model table, whatever the table holds.
constexpr const char* FIXED_PARTS_ROOTS[] = {"C:/TarnelPart", "C:/OsvikPart", "C:/Brenmar360MPart"};

// Every source in the order it is tried, repeats and blanks included.
std::vector<std::string> raw_candidates(core::App& app) {
  std::vector<std::string> out;
  out.push_back(util::trim(app.settings.get_text("autoprep_parts_root")));
  const auto* model = isi::machine_model(app.settings.get_text("machine"));
  out.push_back(model && model->parts_root ? model->parts_root : "");
  for (const auto& m : isi::MACHINE_MODELS) out.push_back(m.parts_root ? m.parts_root : "");
  for (const char* root : FIXED_PARTS_ROOTS) out.push_back(root);
  return out;
}

}  // namespace

std::vector<std::string> parts_root_candidates(core::App& app) {
  std::vector<std::string> out;
  for (const auto& raw : raw_candidates(app)) {
    const std::string p = util::trim(raw);
    if (p.empty()) continue;
    if (std::any_of(out.begin(), out.end(), [&](const std::string& kept) { return isi::same_folder_path(Json(p), Json(kept)); }))
      continue;
    out.push_back(p);
  }
  return out;
}

std::optional<std::string> autoprep_resolve_parts_root(core::App& app) {
  // Each source on its own text: a repeat in other letters may name another folder here.
  for (const auto& c : raw_candidates(app)) {
    if (c.empty()) continue;
    if (platform::is_folder(app.files(), platform::local_path(c))) return c;
  }
  return std::nullopt;
}

void install_parts_root_hook(core::App& app) {
  app.service<net::NetHooks>()->set(&net::NetHooks::parts_root, std::function<std::string()>([&app] {
                                      return autoprep_resolve_parts_root(app).value_or("");
                                    }));
}

}  // namespace tollmark::prep
