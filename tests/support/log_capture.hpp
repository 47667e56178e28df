#pragma once
// Sends the process log to a file of a temporary folder for the life of the object, so a test can
// check the lines a call logged.
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace tollmark::test {

class LogCapture {
 public:
  LogCapture();
  std::string text() const;                          // everything logged so far
  bool contains(const std::string& fragment) const;  // some line holds the fragment
  int count(const std::string& fragment) const;      // lines holding the fragment

 private:
  TempDir dir_;
};

}  // namespace tollmark::test
