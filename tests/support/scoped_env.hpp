#pragma once
// An environment variable set for one scope: the constructor sets it, the destructor puts back what
// was there before (or unsets it), also when a failed assertion leaves the test early. Make it
// before the servers of a test start, as a member of the fixture, so that no thread reads the
// environment while it changes.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace tollmark::test {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* before = std::getenv(name_.c_str())) before_ = before;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (before_)
      ::setenv(name_.c_str(), before_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> before_;
};

}  // namespace tollmark::test
