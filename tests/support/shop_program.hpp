#pragma once
// A program of a print shop, served by a TestApp: one preset ("Mugs 998", its hot folder beside the
// art) for the part Mugs, an art folder holding Mug.pdf, the designer, prepress and queue on; set
// up as a start does (settings, translations, the secret key, the job database), then serving.
#include <filesystem>
#include <functional>

#include "core/app.hpp"
#include "support/test_app.hpp"

namespace tollmark::test {

struct ShopFolders {
  std::filesystem::path hot, art;
};

// Sets the program of `t` up on the shop folder `shop` and starts it; `before_serving` runs the
// start's own steps that a test needs beside those (after the database is there).
ShopFolders start_shop_program(TestApp& t, const std::filesystem::path& shop,
                               const std::function<void(core::App&)>& before_serving = {});

}  // namespace tollmark::test
