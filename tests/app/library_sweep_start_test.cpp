// At start the program collects the library files that nothing references any more, such as those
// a clean-up had to leave because they had just been stored when the program last stopped.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/eventually.hpp"
#include "support/server_process.hpp"
#include "support/setup_done.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

TEST(LibrarySweepAtStart, UnreferencedLibraryFilesGo) {
  TempDir dir;
  write_setup_done_settings(dir.path());
  const fs::path object = dir.path() / "ProcessedPDFs" / "Library" / "ab" / ("ab" + std::string(62, '0'));
  write_file(object / "Card.pdf", "%PDF-1.4 left behind");
  const int port = free_port_range(10);
  ServerProcess server(dir.path(), {"--port", std::to_string(port), "--no-browser"});
  ASSERT_TRUE(server.wait_ready(port)) << server.output();
  EXPECT_TRUE(eventually([&] { return !fs::exists(object); })) << server.log_text();
  EXPECT_TRUE(fs::is_directory(dir.path() / "ProcessedPDFs" / "Library"));
}

}  // namespace
}  // namespace tollmark::test
