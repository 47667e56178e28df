#pragma once
// The command line a test starts the real program with: its port, no browser, and what the test adds.
#include <string>
#include <vector>

namespace tollmark::test {

inline std::vector<std::string> server_args(int port, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args{"--port", std::to_string(port), "--no-browser"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

}  // namespace tollmark::test
