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

// Throws core::HttpError (400) for a value that cannot be read. Without `layer_settings` the
// per-layer settings are left unread (submission), and the default name is "autoprep_<id>.pdf".
ArtboardJob read_artboard_job(const Json& body, const std::string& artboard_id, bool layer_settings = true);

// Reads the request's job into `job`; answers 400 `err_invalid_payload` (with what was wrong) when a
// value is unreadable. Every artboard size it lets through gets its masks (they are made in bands).
std::optional<core::Response> read_job_or_refuse(const core::App& app, const core::Request& req, const Json& body,
                                                const std::string& artboard_id, ArtboardJob& job,
                                                bool layer_settings = true);

// 413 {"error": err_render_too_large, "limit"}: the masks are beyond what the plate engine takes.
core::Response layers_too_large(const core::App& app, const core::Request& req);

// 400 {"error": err_invalid_payload with what was wrong, "code", "field"} for the refusal `e` of a
// member (its code, else the one its key gives: `invalid` for a member of the wrong kind).
core::Response invalid_payload(const core::App& app, const core::Request& req, const core::HttpError& e);
// The message of a refused member.
std::string field_message(const core::HttpError& e);

}  // namespace tollmark::prep
