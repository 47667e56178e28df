// The artboard job request a page sends (JSON, any shape): reading it either refuses it at a field
// (core::HttpError of a bad or a too large value, which the routes answer 400 naming the field) or
// gives an artboard of bounded size, a band inside it, element
// spot settings of the allowed inks and edges and a safe export name. Object-mask base64 decodes
// only in its strict form, to the length its size check announced.
#include <cctype>
#include <string_view>

#include "core/http.hpp"
#include "fuzz_support.hpp"
#include "prep/artboard/element_masks.hpp"
#include "prep/artboard/export_routes.hpp"
#include "prep/artboard/job_request.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tollmark;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto decoded = util::base64_decode_strict(text)) {
    auto announced = util::base64_strict_decoded_size(text);
    fuzz::require(announced && *announced == decoded->size(), "the size check announces the decoded length");
  }
  const auto body = util::lenient_parse(text);
  if (!body || !body->is_object()) return 0;
  try {
    const prep::ArtboardJob job = prep::read_artboard_job(*body, "fuzz");
    fuzz::require(job.width_in >= 0.5 && job.width_in <= 48.0, "width within bounds");
    fuzz::require(job.height_in >= 0.5 && job.height_in <= 96.0, "height within bounds");
    fuzz::require(0.0 <= job.band.lower_pts && job.band.lower_pts <= job.band.upper_pts &&
                      job.band.upper_pts <= job.height_in * 72.0 + 1e-9,
                  "band inside the artboard");
    const std::string& name = job.filename;
    fuzz::require(name.size() >= 4 && name.size() <= 144, "name length");
    for (char c : name)
      fuzz::require(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-', "safe characters");
    fuzz::require(prep::safe_export_filename(name) == name, "a safe name stays as it is");
    for (const auto& e : job.elements) {
      fuzz::require(e.is_object(), "only objects are elements");
      const Json cfg = prep::normalize_spot_config(e.contains("spot_config") ? e["spot_config"] : Json());
      for (const char* ch : {"white", "primer", "varnish"}) {
        const int ink = cfg[ch]["ink"];
        const int edge = cfg[ch]["edge"];
        fuzz::require(ink == 25 || ink == 50 || ink == 75 || ink == 100, "ink is a preset");
        fuzz::require(edge >= -10 && edge <= 10, "edge within bounds");
      }
    }
  } catch (const core::HttpError& e) {
    fuzz::require(e.status == 400 || e.status == 422, "a refusal is of a bad or a too large value");
    fuzz::require(prep::field_message(e).rfind("invalid value for ", 0) == 0, "a refusal names its field");
  }
  return 0;
}
