// The program's test-only clock, through the real program: while the control file says three days,
// what the program stamps with today's date says the day three days on; a text that is no number, or
// one beyond the bound, is the machine's own time again.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/test_clock.hpp"
#include "support/eventually.hpp"
#include "support/server_process.hpp"
#include "support/setup_done.hpp"
#include "support/test_ports.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

std::string local_date(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

TEST(TestClock, TheProgramsClockRunsAsTheControlFileSays) {
  TempDir dir, beside;
  write_setup_done_settings(dir.path());
  const fs::path control = beside.path() / "clock";
  const auto say = [&](const std::string& text) { std::ofstream(control, std::ios::trunc) << text << "\n"; };
  say("259200");
  const int port = free_port_range(10);
  ServerProcess server(dir.path(), std::vector<std::string>{"--port", std::to_string(port), "--no-browser"},
                       std::map<std::string, std::string>{{app::TEST_CLOCK_ENV, control.string()}});
  ASSERT_TRUE(server.wait_ready(port, 60)) << server.output();
  httplib::Client c("127.0.0.1", port);
  // The export's file name carries the program's date: read at a day's turn, either side of it.
  const auto named_for = [&] {
    auto r = c.Get("/api/jobs/export.csv");
    if (!r || r->status != 200) return std::string("(no export)");
    const std::string disposition = r->get_header_value("Content-Disposition");
    const size_t at = disposition.find("history-");
    return at == std::string::npos ? disposition : disposition.substr(at + 8, 10);
  };
  const auto is_day_of = [&](double shift) {
    const std::time_t now = std::time(nullptr);
    const std::string got = named_for();
    return got == local_date(now + static_cast<std::time_t>(shift)) || got == local_date(std::time(nullptr) + static_cast<std::time_t>(shift));
  };
  EXPECT_TRUE(is_day_of(259200)) << named_for();
  struct Case {
    const char* said;
    double shift;
  };
  for (const Case& k : {Case{"-172800", -172800}, Case{"three days", 0}, Case{"400000000", 0}, Case{"nan", 0},
                        Case{"86400", 86400}, Case{"", 0}}) {
    SCOPED_TRACE(k.said);
    say(k.said);
    EXPECT_TRUE(eventually([&] { return is_day_of(k.shift); }, 10)) << named_for();
  }
}

}  // namespace
}  // namespace tollmark::test
