// Finding a job's ripped files in the printer folders, and collecting them for removal.
#include "parts/printer_isi_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "db/records_fixture.hpp"
#include "isi/isi_naming.hpp"
#include "isi/rip_tokens.hpp"
#include "parts/printer_folders.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::parts {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;

// Lays out real folders under one temporary root and names some of them in the settings: out for
// ripped files, and mugs, other and third as printer folders, while outside is never configured.
// The search takes a job as JSON and answers the paths found together with a text for why there
// are none. Collecting files answers a set and follows stricter rules, tying a file to the job by
// its token or by a copy record. Where such a record matters, the test inserts an artifact row
// first.
class PrinterIsiFiles : public test::RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    for (auto* d : {"out", "mugs", "other", "third", "codes", "outside"}) fs::create_directories(root_ / d);
    app().settings.set("isi_output_folder", dir("out"));
    app().settings.set("media_printer_folders",
                       Json{{"Mugs", dir("mugs")}, {"Other", dir("other")}, {"Third", dir("third")}});
  }
  std::string dir(const std::string& name) { return (root_ / name).string(); }
  // The content repeats the relative path, so files of one name in different folders still differ.
  std::string file(const std::string& rel) { return test::write_file(root_ / rel, "isi " + rel).string(); }
  std::pair<std::vector<std::string>, std::string> search(const Json& job) {
    return resolve_job_printer_isi_paths(app(), job);
  }

  // Must stay above root_: members are initialised in the order they are declared, and root_ is
  // taken from this one.
  test::TempDir tmp_;
  fs::path root_ = tmp_.path();
};

TEST_F(PrinterIsiFiles, SearchAnswersWhyNothingWasFound) {
  insert_artifact({{"job_id", "j"},
                   {"role", "hmi_copy"},
                   {"page_num", 1},
                   {"status", "copied"},
                   {"actual_path", file("mugs/copy.isi")}});
  // The copy exists and has its artifact row, yet the job itself names no ISI file. A copy record
  // alone does not start a search.
  EXPECT_EQ(search(Json{{"id", "j"}, {"category", "Mugs"}}),
            (std::pair<std::vector<std::string>, std::string>{{}, "No ISI file is recorded for this job yet"}));
  // The recorded path lies in a printer folder, but no such file was written, so being recorded is
  // not enough.
  EXPECT_EQ(search(Json{{"id", "k"}, {"category", "Mugs"}, {"isi_path", dir("mugs") + "/gone.isi"}}).second,
            "No matching ISI file was found in the configured printer/parts folders");
  // A part with an empty folder counts as none configured, and that reason is given even though
  // copy.isi is still on disk.
  app().settings.set("media_printer_folders", Json{{"Mugs", ""}});
  EXPECT_EQ(search(Json{{"id", "j"}, {"isi_path", dir("mugs") + "/copy.isi"}}).second,
            "No ISI printer/parts folder is configured");
}

TEST_F(PrinterIsiFiles, SearchFindsCopiesUnderEveryNameInFolderOrder) {
  // Recorded in the RIP's output folder: only the template-named copy in the part folder counts.
  const std::string ripped = file("out/Mug__tmjob1.isi");
  // Rendered from the same resolution and part as the job below, since the search has to arrive at
  // this name from the job's own fields.
  const std::string templated =
      isi::render_isi_target_name(isi::DEFAULT_ISI_NAMING_TEMPLATE, "Mug__tmjob1.isi", "360x720", "Mugs");
  const std::string copy = file("mugs/" + templated);
  Json job{{"id", "job1"}, {"category", "Mugs"}, {"resolution", "360x720"}, {"isi_path", ripped}};
  EXPECT_EQ(search(job).first, std::vector<std::string>{copy});

  // Recorded in one printer folder, present under the same name in the part folder and another.
  const std::string recorded = file("other/Cup.ISI");
  const std::string in_part = file("mugs/Cup.ISI");
  const std::string in_third = file("third/Cup.ISI");
  file("outside/Cup.ISI");
  // Named among the split paths below and present on disk, but left out because it does not end in
  // .isi. Cup.ISI shows that the case of the ending does not matter.
  file("mugs/Cup.isi.bak");
  Json cup{{"id", "job2"},
           {"category", "Mugs"},
           {"isi_path", recorded},
           {"split_isi_paths", Json::array({dir("mugs") + "/Cup.isi.bak", recorded}).dump()}};
  insert_artifact({{"job_id", "job2"}, {"role", "hmi_copy"}, {"page_num", 1}, {"actual_path", in_part}});
  // The recorded file leads although Other comes after Mugs in the settings, then the job's own
  // part, then the rest. The recorded path is also among the split paths, and in_part has an
  // artifact row besides its matching name, yet each is listed once.
  EXPECT_EQ(search(cup).first, (std::vector<std::string>{recorded, in_part, in_third}));
}

TEST_F(PrinterIsiFiles, ScanCodeCopiesAreFoundOnlyForMappedParts) {
  app().settings.set("scan_code_folder", dir("codes"));
  const std::string code_copy = file("codes/ABC123-MUG-1.isi");
  Json job{{"id", "j"}, {"category", "Mugs"}, {"scan_code", "ABC123"}};
  // The file is already there, but without a mapped name for Mugs it cannot be matched. The reason
  // is not the one for a job without a recorded file: a scan code is enough to search by.
  EXPECT_EQ(search(job).second, "No matching ISI file was found in the configured printer/parts folders");
  app().settings.set("scan_code_part_map", Json{{"Mugs", "MUG"}});
  EXPECT_EQ(search(job).first, std::vector<std::string>{code_copy});

  struct Case {
    Json raw;
    std::vector<std::string> codes;
  } cases[] = {
      {"ABC", {"ABC"}},
      {"  ", {}},
      {"", {}},
      {Json::array({Json{{"page", 1}, {"code", "P1"}}, "  P2 ", "  ", Json{{"code", ""}}, 5}).dump(), {"P1", "P2"}},
      {"[not json", {"[not json"}},
  };
  // Plain text is one code. In an array, both objects with a code and bare strings count, trimmed,
  // so "  P2 " gives P2, while blanks, an empty code and the number 5 are skipped. Text that
  // starts like an array but does not parse is kept whole as a code.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw.dump());
    std::vector<std::string> codes;
    for (const auto& e : parse_scan_code_entries(c.raw)) codes.push_back(e["code"].get<std::string>());
    EXPECT_EQ(codes, c.codes);
  }
}

TEST_F(PrinterIsiFiles, CollectionTakesOnlyFilesThatCarryTheJobsToken) {
  const std::string token = isi::rip_token("job1");
  const std::string recorded = file("out/Mug__" + token + ".isi");
  // No row or record mentions this one; it is found by having the recorded file's name in a
  // printer folder.
  const std::string same_name_in_part = file("mugs/Mug__" + token + ".isi");
  const std::string split_page = file("out/Mug_pg2.isi");  // recorded, but without the token
  const std::string copied_inside = file("other/Printer copy.isi");
  const std::string copied_outside = file("outside/Printer copy.isi");
  // Both copies have the same name without the token and the same kind of record, so only their
  // folders can decide between them.
  for (const auto& [page, path] : {std::pair{1, copied_inside}, std::pair{2, copied_outside}})
    insert_artifact(
        {{"job_id", "job1"}, {"role", "hmi_copy"}, {"page_num", page}, {"status", "copied"}, {"actual_path", path}});
  Json row{{"id", "job1"}, {"isi_path", recorded}, {"split_isi_paths", Json::array({split_page})}};
  // The copy in Other is taken on its record and its printer folder, without a token. The split
  // page is recorded on the job but has no token and lies in the output folder, so it stays out.
  EXPECT_EQ(job_isi_files(app(), row), (std::set<std::string>{recorded, same_name_in_part, copied_inside}));
  // A row without an id has a random token and no artifacts.
  EXPECT_TRUE(job_isi_files(app(), Json{{"isi_path", recorded}}).empty());
}

}  // namespace
}  // namespace tollmark::parts
