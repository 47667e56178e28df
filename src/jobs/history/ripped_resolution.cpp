/*
 * Compares the dots per inch read from a ripped file's header with the job's own resolution text,
 * and gives the file's figure where the two differ. resolution_mismatch puts that answer beside
 * the job's text as JSON.
 */
#include "jobs/history/ripped_resolution.hpp"

#include <cmath>

#include "util/json.hpp"

namespace tollmark::jobs {

namespace {

// Above this a header's dots per inch are no resolution a printer prints at.
constexpr double RIPPED_DPI_MAX = 100000;

double number_of(const Json& job, const char* key) {
  const Json v = util::get_or(job, key, 0);
  return v.is_number() ? v.get<double>() : 0;
}

}  // namespace

std::optional<std::string> other_ripped_resolution(const Json& job) {
  if (number_of(job, "isi_parsed") != 1) return std::nullopt;
  const double h = number_of(job, "isi_hdpi"), v = number_of(job, "isi_vdpi");
  const std::string wanted = util::get_text(job, "resolution");
  // Written as a negated conjunction so that NaN is refused as well; the upper bound keeps llround
  // within range.
  if (wanted.empty() || !(h > 0 && h < RIPPED_DPI_MAX && v > 0 && v < RIPPED_DPI_MAX)) return std::nullopt;
  // A header of 359.7 by 720.2 becomes "360x720". The comparison below is by exact text, so "360 x
  // 720" in the job would count as different.
  std::string file = std::to_string(std::llround(h)) + "x" + std::to_string(std::llround(v));
  if (file == wanted) return std::nullopt;
  return file;
}

Json resolution_mismatch(const Json& job) {
  const auto file = other_ripped_resolution(job);
  if (!file) return nullptr;
  return Json{{"job", util::get_text(job, "resolution")}, {"file", *file}};
}

}  // namespace tollmark::jobs
