// A stand-in for the native window host in tests: takes "--url <url> --data <folder>", writes its
// pid into <folder>/host.pid, then does what the file "<its own path>.mode" says: "exit <code>"
// ends at once with that code; anything else (or no file) keeps running until it is ended.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  std::string url, data;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--url") url = argv[i + 1];
    else if (key == "--data") data = argv[i + 1];
  }
  if (url.empty() || data.empty()) return 2;
  std::error_code ec;
  std::filesystem::create_directories(data, ec);
  std::ofstream(std::filesystem::path(data) / "host.pid") << ::getpid() << "\n";
  std::string mode;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::ifstream in(self.string() + ".mode");
  std::getline(in, mode);
  if (mode.rfind("exit ", 0) == 0) return std::stoi(mode.substr(5));
  while (true) ::pause();
}
