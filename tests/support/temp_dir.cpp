/*
 * Gives a test its own temporary folder, and helpers that write, read and re-date files. The
 * folder's name joins the prefix to a new hex id, which keeps folders with the same prefix apart.
 */
#include "support/temp_dir.hpp"

#include <sys/time.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "util/ids.hpp"
#include "util/time.hpp"

namespace tollmark::test {

TempDir::TempDir(const std::string& prefix) {
  path_ = std::filesystem::temp_directory_path() / (prefix + "-" + util::new_hex12());
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // With an error code passed in, a failed removal is ignored instead of throwing out of the
  // destructor.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  // A file that cannot be opened gives an empty string here, where read_file() gives nullopt.
  ss << in.rdbuf();
  return ss.str();
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  return platform::read_file(*platform::local_file_system(), path);
}

void set_age(const std::filesystem::path& path, double age_s) {
  double t = util::now_epoch() - age_s;
  struct timeval tv[2];
  tv[0].tv_sec = tv[1].tv_sec = static_cast<time_t>(t);
  // The fraction of the second becomes microseconds: 1000.25 is stored as 1000 s and 250000 us.
  tv[0].tv_usec = tv[1].tv_usec = static_cast<suseconds_t>((t - static_cast<double>(static_cast<time_t>(t))) * 1e6);
  // lutimes dates a symbolic link itself, not the file it points to.
  lutimes(path.c_str(), tv);
}

void set_file_times(const std::filesystem::path& path, double stamp) {
  const platform::WriteError err = platform::set_file_times(*platform::local_file_system(), path, stamp);
  if (err) throw std::runtime_error("could not set the times of " + path.string() + ": " + err.describe());
}

}  // namespace tollmark::test
