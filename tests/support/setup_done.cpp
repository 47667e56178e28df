/*
 * Marks setup as done in a live App or in a settings file, using the same folder for both.
 */
#include "support/setup_done.hpp"

#include "core/app.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {

// Goes into the settings file's JSON text unescaped, so it must hold no quotes or backslashes.
constexpr const char* TEST_RIP_FOLDER = "/srv/onyx";

void mark_setup_done(core::App& app) { app.settings.set("onyx_root", TEST_RIP_FOLDER); }

void set_as_stored(core::App& app, const std::string& key, Json value) {
  Json doc = app.settings.snapshot();
  doc[key] = std::move(value);
  app.settings.replace(std::move(doc));
}

void write_setup_done_settings(const std::filesystem::path& base_dir) {
  write_file(base_dir / "tollmark_config.json", std::string("{\"onyx_root\": \"") + TEST_RIP_FOLDER + "\"}\n");
}

}  // namespace tollmark::test
