// Where the HMI's and the ink system's files are looked for, with the development override.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/app.hpp"
#include "hmi/hmi_paths.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace tollmark::hmi {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the life of the object and puts the old value back.
class EnvVar {
 public:
  // A value of nullopt removes the variable, which differs from setting it to an empty text. Only
  // the pointer to the name is kept, so the name must outlive the object; the string literals used
  // here do.
  EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The old value is copied before setenv or unsetenv runs, since either may invalidate the
    // pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  // Objects for the same variable may be nested: the inner one ends first and puts back what the
  // outer one had set.
  ~EnvVar() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  // A copy would restore the variable a second time, possibly over a value set in between.
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  // Empty when the variable was not set, so that the destructor removes it instead of leaving an
  // empty one.
  std::optional<std::string> old_;
};

// The member order matters. The folder exists before drive_env_ names it, and both variables are
// in place before the app is built; destruction runs the other way, so the app is gone before the
// environment is put back.
class HmiPaths : public ::testing::Test {
 protected:
  HmiPaths() : drives_("hmi-drives"), drive_env_("QUARVEL_DRIVE_ROOT", drives_.path().string()) {}
  core::App& app() { return ta_.app(); }
  // A folder under the mapped C: drive.
  void make_c_folder(const std::string& name) { fs::create_directories(drives_.path() / "C" / name); }

  test::TempDir drives_;
  EnvVar drive_env_;
  // Unset for each test, so that a value from the machine running the tests cannot replace the
  // C:\ProgramData default the checks expect.
  EnvVar program_data_{"PROGRAMDATA", std::nullopt};
  test::TestApp ta_;
};

// A separator is added only when the first part does not already end in a backslash or a slash,
// and the added one is a backslash even after a path with slashes: "/srv/lab" gives
// "/srv/lab\Osvik". An empty first part gives the second part alone.
TEST(WinJoin, Cases) {
  struct Case {
    const char* a;
    const char* b;
    const char* expected;
  };
  const Case cases[] = {{"C:\\", "Tarnel", "C:\\Tarnel"},
                        {"C:\\ProgramData", "INX", "C:\\ProgramData\\INX"},
                        {"/srv/lab/", "Osvik", "/srv/lab/Osvik"},
                        {"/srv/lab", "Osvik", "/srv/lab\\Osvik"},
                        {"", "x", "x"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " + " + c.b);
    EXPECT_EQ(win_join(c.a, c.b), c.expected);
  }
}

// A configured machine that names Tarnel or Osvik decides by itself, whatever folders exist. For
// any other value in the table the folders decide: Osvik only when it is there and Tarnel is not,
// otherwise Tarnel.
TEST_F(HmiPaths, RootFolderChoice) {
  struct Case {
    const char* name;
    // Held as Json so that a row can also store null, the unset machine.
    Json machine;
    bool tarnel_exists;
    bool osvik_exists;
    const char* expected;
  };
  const Case cases[] = {
      {"Tarnel configured, no folder", "Tarnel", false, false, "Tarnel"},
      {"Osvik 360 configured, only Tarnel present", "Osvik 360", true, false, "Osvik"},
      {"Brenmar, both present", "Brenmar 360m", true, true, "Tarnel"},
      {"Brenmar, only Osvik", "Brenmar 360m", false, true, "Osvik"},
      {"Brenmar, neither", "Brenmar 360m", false, false, "Tarnel"},
      {"empty machine, only Osvik", "", false, true, "Osvik"},
      {"unset machine, only Osvik", nullptr, false, true, "Osvik"},
      {"unknown machine, only Osvik", "Zephyr 9", false, true, "Osvik"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one drive folder. Without this, the Tarnel folder of the "both present" row
    // would still be there for the "only Osvik" row and turn its result into Tarnel.
    fs::remove_all(drives_.path() / "C");
    if (c.tarnel_exists) make_c_folder("Tarnel");
    if (c.osvik_exists) make_c_folder("Osvik");
    app().settings.set("machine", c.machine);
    EXPECT_EQ(hmi_root_name(app(), HMI_SYSTEM_DRIVE), c.expected);
    // The chosen name must also reach the built paths, not only the result of hmi_root_name.
    const Json paths = hmi_paths(app());
    EXPECT_EQ(paths["head_omission"], std::string("C:\\") + c.expected + "\\HeadOmission.xml");
  }
}

TEST_F(HmiPaths, DefaultRecord) {
  app().settings.set("machine", "Osvik");
  const Json paths = hmi_paths(app());
  // In the raw string the doubled backslashes reach the JSON parser, which makes each pair a
  // single one.
  const Json expected = Json::parse(R"({
    "ink_system": "C:\\ProgramData\\INX\\JetINX End Shooter Ink System\\inksystem.xml",
    "heads_config": "C:\\Osvik\\config_one\\HeadsConfiguration.xml",
    "head_omission": "C:\\Osvik\\HeadOmission.xml",
    "settings": "C:\\Osvik\\config_one\\settings.xml",
    "event_log": "wevtutil"})");
  EXPECT_EQ(paths, expected);  // ordered: key order counts too
}

TEST_F(HmiPaths, ProgramDataFolder) {
  {
    // Set but empty counts like unset and gives the default folder. The block ends this object's
    // life before the next value is set.
    EnvVar pd("PROGRAMDATA", std::string());
    EXPECT_EQ(hmi_paths(app())["ink_system"], "C:\\ProgramData\\INX\\JetINX End Shooter Ink System\\inksystem.xml");
  }
  {
    // The trailing backslash must not be doubled in the joined path.
    EnvVar pd("PROGRAMDATA", std::string("D:\\Data\\"));
    EXPECT_EQ(hmi_paths(app())["ink_system"], "D:\\Data\\INX\\JetINX End Shooter Ink System\\inksystem.xml");
    EXPECT_EQ(drive_hmi_paths(app(), "E:\\", "E:\\PD")["ink_system"],
              "E:\\PD\\INX\\JetINX End Shooter Ink System\\inksystem.xml");
  }
}

TEST_F(HmiPaths, LabOverride) {
  const std::string lab = (drives_.path() / "lab").string();
  // Osvik is the only HMI folder under the lab root, and the expected lab paths below lie in it.
  fs::create_directories(fs::path(lab) / "Osvik");
  struct Case {
    const char* name;
    bool shipped;
    Json override_value;
    Json expected;  // the keys that differ from the default record
  };
  const Json lab_paths = {{"ink_system", lab + "\\ProgramData\\INX\\JetINX End Shooter Ink System\\inksystem.xml"},
                          {"heads_config", lab + "\\Osvik\\config_one\\HeadsConfiguration.xml"},
                          {"head_omission", lab + "\\Osvik\\HeadOmission.xml"},
                          {"settings", lab + "\\Osvik\\config_one\\settings.xml"}};
  Json root_and_heads = lab_paths;
  // A path given directly wins over the one derived from the root; the other keys still follow the
  // root.
  root_and_heads["heads_config"] = "/x/heads.xml";
  const Case cases[] = {
      {"shipped build ignores it", true, {{"root", lab}, {"event_log", "/x/events.xml"}}, Json::object()},
      {"not an object", false, Json::array({lab}), Json::object()},
      {"root only", false, {{"root", lab}}, lab_paths},
      {"root and a direct path", false, {{"root", lab}, {"heads_config", "/x/heads.xml"}}, root_and_heads},
      {"empty event log entry", false, {{"event_log", ""}, {"root", ""}}, Json::object()},
      {"saved event file", false, {{"event_log", "/x/events.xml"}}, {{"event_log", "/x/events.xml"}}},
      {"foreign key ignored", false, {{"printer", "/x/p"}, {"settings", "/x/s.xml"}}, {{"settings", "/x/s.xml"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The app is shared by the rows, so both the build flag and the override are set anew for
    // each.
    app().shipped_build = c.shipped;
    // With the override cleared, hmi_paths gives the default record; the row's differing keys are
    // then laid over it, which leaves their positions unchanged.
    app().settings.set("lab_hmi_paths", nullptr);
    Json expected = hmi_paths(app());
    for (auto& [k, v] : c.expected.items()) expected[k] = v;
    app().settings.set("lab_hmi_paths", c.override_value);
    const Json got = hmi_paths(app());
    EXPECT_EQ(got, expected) << got.dump(1);
    // This stops the test on a size mismatch, so the loop below cannot index past the end of
    // HMI_PATH_KEYS. It also shows that the foreign "printer" key adds no entry.
    ASSERT_EQ(got.size(), HMI_PATH_KEYS.size());
    size_t i = 0;
    for (auto it = got.begin(); it != got.end(); ++it, ++i) EXPECT_EQ(it.key(), HMI_PATH_KEYS[i]);
  }
}

}  // namespace
}  // namespace tollmark::hmi
