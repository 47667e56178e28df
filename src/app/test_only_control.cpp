/*
 * Looks up the control file an environment variable names, refusing it in a shipped build, and
 * reads a bounded piece of such a file.
 */
#include "app/test_only_control.hpp"

#include <cstdlib>
#include <fstream>

#include "util/log.hpp"

namespace tollmark::app {

std::optional<std::filesystem::path> test_only_control(const char* env) {
  const char* control = std::getenv(env);
  if (!control || !*control) return std::nullopt;
  if (TOLLMARK_SHIPPED_BUILD != 0) {
    log::warning(std::string(env) + " is for tests only and is ignored in this build");
    return std::nullopt;
  }
  return std::filesystem::path(control);
}

std::string read_control_file(const std::filesystem::path& control) {
  std::ifstream in(control, std::ios::binary);
  std::string text(CONTROL_FILE_READ_BYTES, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file that cannot be opened sets failbit, not badbit; its count of 0 then gives empty text.
  if (in.bad()) return {};
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

}  // namespace tollmark::app
