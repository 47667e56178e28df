/*
 * Points the process log at a temporary folder and reads the file back for checks. Each query
 * flushes first and reads the whole file again, so it also sees lines logged since the last query.
 */
#include "support/log_capture.hpp"

#include <sstream>

#include "support/temp_dir.hpp"
#include "util/log.hpp"

namespace tollmark::test {

LogCapture::LogCapture() : dir_("tollmark-log") { log::setup_logging(dir_.path(), false); }

std::string LogCapture::text() const {
  log::flush();
  return test::read_file(dir_.path() / "tollmark.log").value_or("");
}

bool LogCapture::contains(const std::string& fragment) const { return text().find(fragment) != std::string::npos; }

// A line that holds the fragment twice still counts once.
int LogCapture::count(const std::string& fragment) const {
  std::istringstream in(text());
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(fragment) != std::string::npos) ++n;
  }
  return n;
}

}  // namespace tollmark::test
