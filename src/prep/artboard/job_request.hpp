#pragma once
// The artboard job request that export, submission and the spot-layer preview send: the artboard's
// size, its elements and printable band, the per-layer settings (read and checked; the elements' own
// spot settings make the plates) and the export file name.
#include <optional>
#include <string>

#include "core/http.hpp"
#include "prep/artboard/composite.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

struct ArtboardJob {
  double width_in = 4, height_in = 4;  // clamped to 0.5..48 and 0.5..96
  Json elements = Json::array();       // the visible placement entries
  PrintableBand band;
  std::string filename;  // the safe export name
};

// Throws web::HttpError (400) for a value that cannot be read. Without `layer_settings` the
// per-layer settings are left unread (submission), and the default name is "autoprep_<id>.pdf".
ArtboardJob read_artboard_job(const Json& body, const std::string& artboard_id, bool layer_settings = true);

// Reads the request's job into `job`, checking that masks at `dpi` stay within the raster limit;
// answers 400 `err_invalid_payload` (with what was wrong) when they do not or a value is unreadable.
std::optional<web::Response> read_job_or_refuse(const core::App& app, const web::Request& req, const Json& body,
                                                const std::string& artboard_id, double dpi, ArtboardJob& job,
                                                bool layer_settings = true);

// 400 {"error": err_invalid_payload with the message}.
web::Response invalid_payload(const core::App& app, const web::Request& req, const std::string& message);
// The message of a refused member.
std::string field_message(const web::HttpError& e);

}  // namespace tollmark::prep
