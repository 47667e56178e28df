/*
 * Prepares a small shop on disk and starts the App on it. The settings are first written through
 * one App and saved, then t.restart() is called and the App fetched again loads them from the
 * file, as a real start would. Translations, settings, secret key and database are set up before
 * the caller's hook runs, and serving starts last.
 */
#include "support/shop_program.hpp"

#include <gtest/gtest.h>

#include "app/settings_load.hpp"
#include "core/services.hpp"
#include "db/schema.hpp"
#include "preview/rasteriser.hpp"
#include "rip/submit/upload_route.hpp"
#include "support/pdf_builder.hpp"
#include "support/setup_done.hpp"
#include "web/languages.hpp"

namespace tollmark::test {

namespace fs = std::filesystem;

ShopFolders start_shop_program(TestApp& t, const fs::path& shop, const std::function<void(core::App&)>& before_serving) {
  ShopFolders out{shop / "rip" / "Mugs_998", shop / "art"};
  fs::create_directories(out.hot);
  fs::create_directories(out.art);
  PageDef p;
  // In PDF points, 72 to the inch: a page 4 by 2 inches.
  p.media = Rect{0, 0, 288, 144};
  p.content = fill_rect_gray(10, 10, 100, 100);
  one_page_pdf(out.art / "Mug.pdf", p);
  core::App& app = t.app();
  mark_setup_done(app);
  app.settings.update([&](Json& d) {
    // Replaces the placeholder from mark_setup_done() with the shop's own folder.
    d["onyx_root"] = (shop / "rip").string();
    d["dev_features"] = Json::array({"designer", "prepress", "queue"});
    d["presets"] = Json::array({Json{{"id", "p1"}, {"name", "Mugs 998"}, {"resolution", "998x750"},
                                     {"folder", out.hot.string()}, {"assigned_categories", Json::array({"Mugs"})}}});
    d["media_printer_folders"] = Json{{"Mugs", (t.base_dir() / "printer").string()}};
    d["isi_output_folder"] = (t.base_dir() / "rip_out").string();
    d["art_folders"] = Json::array({out.art.string()});
  });
  app.settings.set_path(t.base_dir() / "tollmark_config.json");
  EXPECT_FALSE(app.settings.save());
  t.restart();
  core::App& fresh = t.app();
  fresh.shipped_build = false;
  fresh.settings.set_path(t.base_dir() / "tollmark_config.json");
  web::load_translations(fresh);
  app::load_config(fresh);
  web::ensure_secret_key(fresh);
  db::init_db(fresh);
  if (before_serving) before_serving(fresh);
  // Set after the hook, so these two values override whatever the hook gave them.
  fresh.service<rip::UploadOptions>()->prepare.split.page_pause_s = 0;
  fresh.rasteriser_available = preview::rasteriser_usable();
  t.start();
  return out;
}

}  // namespace tollmark::test
