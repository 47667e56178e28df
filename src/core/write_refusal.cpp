#include "core/write_refusal.hpp"

#include <string>

#include "util/log.hpp"

namespace tollmark::core {

web::HttpError write_refusal(const platform::WriteError& error, const char* what, const char* not_saved_key, const char* code,
                             const char* disk_full_key) {
  log::error(std::string(what) + ": not saved: " + error.describe());
  if (error.disk_full()) return web::HttpError(507, disk_full_key, "disk_full");
  return web::HttpError(500, not_saved_key, code, Json{{"detail", error.code.message()}});
}

void refuse_if_failed(const platform::WriteError& error, const char* what, const char* not_saved_key, const char* code) {
  if (error) throw write_refusal(error, what, not_saved_key, code);
}

}  // namespace tollmark::core
