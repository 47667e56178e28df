// Printer folders of parts: the configured list, the two containment tests and the send guard.
#include "parts/printer_folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/app.hpp"
#include "core/services.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "core/i18n.hpp"

namespace tollmark::parts {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;

// Checks two ways of asking whether a path lies in a folder, then the folder list built from the
// settings, then the guard that can block a send. The first containment check gets nothing but two
// strings, so Windows paths can be judged on any platform. The second is handed a file system and
// works on a real tree with a link in it. The settings tests write the part folders first and then
// compare the returned list, part or error text.
TEST(PrinterFolders, LexicalContainmentOfWindowsPaths) {
  struct Case {
    const char* path;
    const char* folder;
    bool inside;
  } cases[] = {
      {"C:\\Parts\\A\\..\\B\\x.isi", "C:\\Parts\\B", true},
      {"C:\\Parts\\A", "C:\\Parts\\A", true},
      {"C:\\Parts\\A\\x.isi", "C:\\Parts\\A\\", true},
      {"C:/Parts//A/./x.isi", "C:\\Parts\\A", true},
      {"C:\\Parts\\A10\\x.isi", "C:\\Parts\\A1", false},
      {"D:\\Parts\\A\\x.isi", "C:\\Parts\\A", false},
      {"c:\\Parts\\A\\x.isi", "C:\\Parts\\A", false},  // the path's own spelling is compared
      {"C:\\parts\\a\\x.isi", "C:\\Parts\\A", false},  // the folder's own spelling does
      {"C:\\Parts\\A\\x.isi", "c:\\parts\\a", false},
      {"C:\\Parts", "C:\\Parts\\A", false},
      {"\\\\hmi\\parts\\Mugs\\x.isi", "\\\\HMI\\Parts\\Mugs", false},
      {"\\\\hmi\\parts\\Mugs\\x.isi", "\\\\hmi\\parts\\Mugs", true},
      {"\\\\hmi\\parts\\Mugs\\x.isi", "\\\\hmi\\other\\Mugs", false},
      {"\\\\hmi\\parts\\Mugs\\x.isi", "\\\\hmi\\parts", true},
      {"", "C:\\Parts", false},
      {"C:\\Parts\\x.isi", "", false},
  };
  // Dot parts are worked out first: A\..\B\x.isi under C:\Parts becomes C:\Parts\B\x.isi and so
  // lies in B. Whole path parts are compared, not leading text, or A10 would count as inside A1. A
  // folder is inside itself, and an empty path or folder gives false.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + c.folder);
    EXPECT_EQ(path_is_inside_folder(c.path, c.folder), c.inside);
  }
}

TEST(PrinterFolders, ResolvingContainmentIgnoresCaseAndFollowsLinks) {
  test::TempDir dir;
  fs::create_directories(dir / "Parts/Mugs");
  fs::create_directories(dir / "elsewhere");
  // The same folder now has a second spelling, so a path under elsewhere can still end in Mugs.
  fs::create_directory_symlink(dir / "Parts/Mugs", dir / "elsewhere/link");
  test::write_file(dir / "Parts/Mugs/a.isi", "x");
  const std::string mugs = (dir / "Parts/Mugs").string();
  struct Case {
    std::string path;
    std::vector<std::string> folders;
    bool inside;
  } cases[] = {
      {(dir / "Parts/Mugs/a.isi").string(), {mugs}, true},
      {(dir / "PARTS/mugs/A.ISI").string(), {mugs}, true},
      {(dir / "elsewhere/link/a.isi").string(), {mugs}, true},
      {(dir / "elsewhere/a.isi").string(), {mugs}, false},
      {(dir / "Parts/Mugs/a.isi").string(), {"", (dir / "nothing").string(), mugs}, true},
      {(dir / "Parts/Mugs/a.isi").string(), {}, false},
      {(dir / "Parts/Mugs2/a.isi").string(), {mugs}, false},
  };
  // PARTS/mugs/A.ISI passes though the tree was made as Parts/Mugs/a.isi. An empty or missing
  // folder in the list is passed over and does not end the search, so mugs after them is still
  // reached. An empty list holds nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(resolved_path_in_folders(*platform::local_file_system(), c.path, c.folders), c.inside);
  }
}

// gtest builds the fixture anew for each test, and the app with it.
class PrinterFolderSettings : public ::testing::Test {
 protected:
  // The expected errors are looked up through i18n, so the texts must be loaded before a test body
  // runs.
  void SetUp() override { web::load_translations(app()); }
  core::App& app() { return ta_.app(); }
  test::TestApp ta_;
};

TEST_F(PrinterFolderSettings, ConfiguredFoldersInOrderWithoutRepeatsAndScanCodeFolderLast) {
  app().settings.set("media_printer_folders", Json{{"A", "C:\\Parts\\A"},
                                                   {"Empty", ""},
                                                   {"Same", "C:\\Parts\\A\\"},
                                                   {"Lower", "c:\\parts\\a"},
                                                   {"B", "\\\\hmi\\share\\B"}});
  // The codes folder is expected in the list even with scan codes switched off.
  app().settings.set("scan_code_enabled", false);
  app().settings.set("scan_code_folder", "D:\\Codes");
  // "Same" differs from "A" only by the closing backslash and is dropped as a repeat, while
  // "Lower" differs in case and stays. The order is that of the setting, not of the part names,
  // which would put B before Lower.
  EXPECT_EQ(configured_isi_printer_folders(app()),
            (std::vector<std::string>{"C:\\Parts\\A", "c:\\parts\\a", "\\\\hmi\\share\\B", "D:\\Codes"}));
  // A null setting reads as no parts at all, and an empty codes folder adds no entry.
  app().settings.set("media_printer_folders", nullptr);
  app().settings.set("scan_code_folder", "");
  EXPECT_TRUE(configured_isi_printer_folders(app()).empty());
}

TEST_F(PrinterFolderSettings, SendGuardNamesThePartOrRefusesAnUndecidedOne) {
  app().settings.set("media_printer_folders",
                     Json{{"Mugs", "\\\\offline-host\\parts\\Mugs"}, {"Pens", ""}, {"Caps", "C:\\Caps"}});
  // Expected where no single part can be decided, so the text has no part to name.
  const std::string no_folder = app().i18n.t("err_no_printer_folder_for_media");
  struct Case {
    Json preset;
    std::string requested;
    std::string part;
    std::optional<std::string> error;
  } cases[] = {
      {Json{{"assigned_categories", Json::array({"Mugs"})}}, "", "Mugs", std::nullopt},  // unreachable passes
      {Json{{"assigned_categories", Json::array({"Mugs"})}}, "Pens", "Pens",
       core::fill(app().i18n.t("err_part_no_printer_folder"), Json{{"part", "Pens"}})},
      {Json{{"assigned_categories", Json::array({"Pens"})}}, "Caps", "Caps", std::nullopt},  // not compared
      {Json{{"assigned_categories", Json::array({"Mugs", "Caps"})}}, "", "", no_folder},
      {Json::object(), "", "", no_folder},
      {Json{{"category", "Caps"}}, "", "Caps", std::nullopt},
  };
  // A requested part wins over the preset: Pens is asked for, so Pens is checked although the
  // preset says Mugs. Without a request a single assigned part is taken, then the preset's
  // category. Two assigned parts decide nothing and give an empty part.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset.dump() + " / " + c.requested);
    // Made anew for each row, so a line logged for an earlier row cannot satisfy this one.
    test::LogCapture log;
    EXPECT_EQ(send_category(c.preset, c.requested), c.part);
    EXPECT_EQ(missing_part_folder_error(app(), c.preset, c.requested), c.error);
    // The log line must appear exactly when an error is returned. For an undecided part the quotes
    // in it are empty.
    EXPECT_EQ(log.contains("Send blocked: part '" + c.part + "' has no printer folder"), c.error.has_value());
  }
}

}  // namespace
}  // namespace tollmark::parts
