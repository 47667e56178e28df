#include "util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace tollmark::util {

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

std::pair<std::string, std::string> split_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {std::string(name), ""};
  size_t first_non_dot = name.find_first_not_of('.');
  if (first_non_dot == std::string_view::npos || dot < first_non_dot) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

void set_file_times(const fs::path& path, double stamp) {
  const double whole = std::floor(stamp);
  timespec t{};
  t.tv_sec = static_cast<time_t>(whole);
  t.tv_nsec = std::min<long>(999999999L, static_cast<long>(std::llround((stamp - whole) * 1e9)));
  const timespec times[2] = {t, t};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    throw fs::filesystem_error("set file times", path, std::error_code(errno, std::generic_category()));
}

bool lies_within(const fs::path& path, const fs::path& folder, bool folder_itself) {
  const fs::path rel = path.lexically_relative(folder);
  if (rel.empty() || *rel.begin() == "..") return false;
  return folder_itself || rel != ".";
}

}  // namespace tollmark::util
