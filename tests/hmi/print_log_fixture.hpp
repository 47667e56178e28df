/*
 * Puts a shell script in a temporary folder as `wevtutil` and steers it through small files beside
 * it: the tests write `events`, `mode` and `release`, and the script appends each query it gets to
 * `queries`. QUARVEL_TOOL_DIR names that folder for as long as the fixture object lives. SetUp has
 * to run before the helpers, because it creates the part folders, the settings and the script they
 * rely on. The database helpers open a new connection on each call, so they see what other
 * connections have committed by then.
 */
#pragma once
// A job database with a fake `wevtutil` in QUARVEL_TOOL_DIR that prints the entries of a fixture
// above the record id of its query, and a part with a printer folder.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/services.hpp"
#include "db/artifacts.hpp"
#include "db/records_fixture.hpp"
#include "support/setup_done.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::hmi::test_support {

// Sets an environment variable and restores the earlier state on destruction, which means
// unsetting it if it did not exist. Only the pointer to the name is kept, so the name must outlive
// the guard, as a string literal does.
struct EnvGuard {
  EnvGuard(const char* name, const std::string& value) : name_(name) {
    // Copied before setenv, because the pointer from getenv may no longer be valid once the
    // variable changes.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvGuard() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

// One event of the fake log. The text goes into the XML unescaped, and a tab or newline in it
// would cut the entry short, since the script splits its input on both.
struct Entry {
  int64_t id;
  std::string time;  // SystemTime
  std::string text;
  int64_t pid = 420;
};

class PrintLogTest : public test::RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    app().shipped_build = false;
    test::mark_setup_done(app());
    parts_ = tools_.path() / "parts";
    std::filesystem::create_directories(parts_ / "Mugs");
    std::filesystem::create_directories(parts_ / "Tumblers");
    app().settings.set("media_printer_folders",
                       Json{{"Mugs", (parts_ / "Mugs").string()}, {"Tumblers", (parts_ / "Tumblers").string()}});
    app().settings.set("lab_hmi_paths", Json{{"settings", (tools_.path() / "settings.xml").string()}});
    // The third argument is the query, and it is logged before the mode is looked at, so failed
    // and hanging runs count as well. With `EventRecordID > 103` in the query, sed yields 103 and
    // awk prints the entries from 104 on. `exec sleep` replaces the shell, so killing the process
    // leaves no child behind, and a blocked script also ends when its folder disappears.
    test::write_file(tools_.path() / "wevtutil",
                     "#!/bin/sh\n"
                     "d=$(dirname \"$0\")\n"
                     "printf '%s\\n' \"$3\" >> \"$d/queries\"\n"
                     "mode=$(cat \"$d/mode\" 2>/dev/null)\n"
                     "[ \"$mode\" = fail ] && exit 5\n"
                     "[ \"$mode\" = hang ] && exec sleep 30\n"
                     "if [ \"$mode\" = block ]; then while [ -d \"$d\" ] && [ ! -e \"$d/release\" ]; do sleep 0.02; done; fi\n"
                     "after=$(printf '%s' \"$3\" | sed 's/.*EventRecordID > \\([0-9-]*\\).*/\\1/')\n"
                     "out=$(awk -F'\\t' -v a=\"$after\" '$1 > a+0 { print $2 }' \"$d/events\" 2>/dev/null)\n"
                     "if [ \"$mode\" = utf16 ]; then printf '\\377\\376'; printf '%s' \"$out\" | iconv -f UTF-8 -t UTF-16LE;"
                     " else printf '%s' \"$out\"; fi\n");
    ::chmod((tools_.path() / "wevtutil").c_str(), 0755);
    set_log({});
  }

  void set_log(const std::vector<Entry>& entries) {
    std::string text;
    // The id before the tab is there for the script's filter only; what the tool prints is the XML
    // after it.
    for (const auto& e : entries)
      text += std::to_string(e.id) + "\t<Event><System><Provider Name='Tarnel'/><EventID>1</EventID><TimeCreated SystemTime='" +
              e.time + "'/><EventRecordID>" + std::to_string(e.id) + "</EventRecordID><Execution ProcessID='" +
              std::to_string(e.pid) + "'/></System><EventData><Data>" + e.text + "</Data></EventData></Event>\n";
    test::write_file(tools_.path() / "events", text);
  }
  // "fail" (exit 5), "hang", "block" (until release_tool()), "utf16", or "" (plain output).
  void set_mode(const std::string& mode) { test::write_file(tools_.path() / "mode", mode); }
  // The file stays once written, so later runs in "block" mode pass straight through.
  void release_tool() { test::write_file(tools_.path() / "release", ""); }
  int tool_runs() {
    const auto text = test::read_file(tools_.path() / "queries");
    return text ? static_cast<int>(std::count(text->begin(), text->end(), '\n')) : 0;
  }
  void set_loaded_part(const std::string& part) {
    test::write_file(tools_.path() / "settings.xml", "<Settings><LastPartSize> " + part + " </LastPartSize></Settings>");
  }

  // A job whose copy `name`.isi lies in the part's printer folder, copied at `copied_at` (local).
  void add_copy(const std::string& job_id, const std::string& part, const std::string& name, const std::string& copied_at) {
    insert_job({{"id", job_id}, {"category", part}, {"filename", name + ".pdf"}});
    const auto path = parts_ / part / (name + ".isi");
    test::write_file(path, "isi");
    insert_artifact({{"job_id", job_id}, {"role", "hmi_copy"}, {"status", "copied"}, {"page_num", 1},
                     {"actual_path", path.string()}, {"copied_at", copied_at}});
  }

  Json print_row(int64_t start_record_id) {
    auto conn = app().db.connect();
    return conn.query_one("SELECT * FROM hmi_prints WHERE start_record_id = ?", {start_record_id}).value_or(Json());
  }
  std::optional<Json> meta_value(const std::string& key) {
    auto conn = app().db.connect();
    return conn.scalar("SELECT value FROM db_meta WHERE key = ?", {key});
  }
  int64_t count(const std::string& table) {
    auto conn = app().db.connect();
    return conn.scalar("SELECT COUNT(*) FROM " + table)->get<int64_t>();
  }

  // Declared before the guard, whose initializer reads its path; in reverse order, the variable is
  // restored before the folder goes away.
  test::TempDir tools_;
  EnvGuard tool_dir_{"QUARVEL_TOOL_DIR", tools_.path().string()};
  std::filesystem::path parts_;
};

}  // namespace tollmark::hmi::test_support
