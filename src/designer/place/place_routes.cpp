/*
 * Answers the requests that place artwork into a design, list its placements and send a
 * placement's proxy picture. A place request passes the body checks, the lock check, the item
 * lookup, the layer reservation and the size limit before a job is submitted, and the reply is a
 * 202 with the job id. What the job needs, the layer reservation and the storage hold included,
 * travels with it in one shared PlaceOrder. The two reading handlers close the design's connection
 * first and then work from the folders under "originals".
 */
#include "designer/place/place_routes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "core/app.hpp"
#include "designer/files.hpp"
#include "designer/names.hpp"
#include "designer/place/job_runner.hpp"
#include "designer/place/layer_reservations.hpp"
#include "designer/place/library_items.hpp"
#include "designer/place/place_job.hpp"
#include "designer/shell.hpp"
#include "designer/documents/store.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/scope_guard.hpp"
#include "web/conditional_file.hpp"
#include "web/stored_share.hpp"

namespace tollmark::designer {

namespace fs = std::filesystem;

// Declared outside the unnamed namespace so that it keeps external linkage; inside, the name would
// mean a separate function local to this source.
core::Handler job_route(core::App& app);

namespace {

// A key that is not listed here makes the whole body invalid, so a new field has to be added here
// as well as checked below.
const char* const PLACE_KEYS[] = {"item", "layer_id", "width_in", "height_in", "ppi", "page", "profile"};

bool valid_inches(const Json& v) {
  if (!v.is_number()) return false;
  const double d = v.get<double>();
  return std::isfinite(d) && d > 0 && d <= 100;
}

bool whole_number_in(const Json& v, int64_t lo, int64_t hi) {
  if (!v.is_number_integer()) return false;
  // The JSON library stores parsed non-negative integers as unsigned. Comparing them as unsigned
  // keeps a value above the int64_t range from wrapping to a negative one; `lo` is raised to 0
  // because a negative bound would turn into a huge one. `hi` must not be negative.
  if (v.is_number_unsigned()) return v.get<uint64_t>() >= static_cast<uint64_t>(std::max<int64_t>(lo, 0)) &&
                                     v.get<uint64_t>() <= static_cast<uint64_t>(hi);
  const int64_t n = v.get<int64_t>();
  return n >= lo && n <= hi;
}

// The first fault of a place body: the field at fault, or "" when the body is sound.
std::string place_body_fault(const std::optional<Json>& body) {
  if (!body || !body->is_object()) return "body";
  for (const auto& [key, value] : body->items())
    if (std::find(std::begin(PLACE_KEYS), std::end(PLACE_KEYS), key) == std::end(PLACE_KEYS)) return "body";
  // Presence comes before the reads below, because operator[] on a const Json must not be given a
  // missing key. The optional "page" and "profile" are guarded by their own contains() tests.
  for (const char* key : {"item", "layer_id", "width_in", "height_in", "ppi"})
    if (!body->contains(key)) return key;
  const Json& b = *body;
  if (!b["layer_id"].is_string() || !is_layer_id(b["layer_id"].get<std::string>())) return "layer_id";
  if (!valid_inches(b["width_in"])) return "width_in";
  if (!valid_inches(b["height_in"])) return "height_in";
  if (!whole_number_in(b["ppi"], 72, 1440)) return "ppi";
  // An unsigned page needs only the lower bound, so even one above the int64_t maximum passes
  // here; 0, -3 and 2.0 are all refused.
  if (b.contains("page") && !(b["page"].is_number_unsigned() ? b["page"].get<uint64_t>() >= 1
                                                              : whole_number_in(b["page"], 1, std::numeric_limits<int64_t>::max())))
    return "page";
  if (b.contains("profile") && (!b["profile"].is_string() || !is_layer_id(b["profile"].get<std::string>())))
    return "profile";
  return "";
}

// Rounds to whole pixels but never to none: 8.5 in at 300 ppi gives 2550, while 0.005 in at 72 ppi
// is 0.36 and becomes 1.
int64_t out_pixels(double inches, int64_t ppi) {
  return std::max<int64_t>(1, static_cast<int64_t>(std::nearbyint(inches * static_cast<double>(ppi))));
}

core::Response place(core::App& app, core::Request& req) {
  const auto body = json_request_body(req);
  if (const std::string field = place_body_fault(body); !field.empty())
    return designer_error(app, req, 400, "err_invalid_field", field, Json{{"code", "invalid"}});
  // An empty optional has already been refused as "body", so the dereference holds.
  const Json& b = *body;
  const std::string doc_id = req.param("doc_id");
  const std::string device = request_device(req);
  OpenDesign d = open_design(app, doc_id);
  auto refused = locked_out(app, req, d.row, device);
  // Closed whether or not the request is refused; from here on only d.folder is used.
  d.conn.close();
  if (refused) return std::move(*refused);

  // The body check only makes sure that "item" is present; a value that resolves to nothing ends
  // here as a 404.
  auto item = place_resolve(app, b["item"]);
  if (!item) return designer_error(app, req, 404, "err_not_found", std::nullopt, Json{{"code", "not_found"}});

  const std::string layer_id = b["layer_id"].get<std::string>();
  // Held from here on, so that a second request cannot take the same layer id while this one is
  // checked and run. The early returns below give it back when the local goes out of scope.
  auto reservation = reserve_new_layer(app, doc_id, d.folder, layer_id);
  if (!reservation)
    return designer_error(app, req, 409, "err_invalid_field", "layer_id", Json{{"code", "layer_exists"}});

  std::optional<PresetProfile> profile;
  if (b.contains("profile")) {
    profile = designer_profile(app, b["profile"].get<std::string>());
    if (!profile) return designer_error(app, req, 404, "err_not_found", "profile", Json{{"code", "not_found"}});
  }

  const int64_t ppi = b["ppi"].get<int64_t>();
  const int64_t out_w = out_pixels(b["width_in"].get<double>(), ppi);
  const int64_t out_h = out_pixels(b["height_in"].get<double>(), ppi);
  // The product fits in int64_t: the largest accepted side is 100 in at 1440 ppi, 144000 pixels,
  // and its square is about 20.7 billion. Other kinds of item are not held to this limit.
  if (item->kind == "image" && out_w * out_h > PLACE_OUT_MAX_PIXELS)
    return designer_error(app, req, 413, "err_invalid_field", "ppi",
                          Json{{"code", "too_large"},
                               {"limit", "up to " + std::to_string(PLACE_OUT_MAX_PIXELS / 1000000) + " megapixels placed"}});

  PlaceOrder order;
  order.doc_id = doc_id;
  order.folder = d.folder;
  order.place_id = util::uuid4_hex();
  order.body = b;
  order.item = std::move(*item);
  order.out_w = out_w;
  order.out_h = out_h;
  order.device = device;
  order.profile = std::move(profile);
  order.reservation = std::move(reservation);
  // What the placement may store at most is asked of a LAN device's share and of the disk before
  // the job is queued (a refusal frees the layer id again); the job keeps what it stored and gives
  // back the rest.
  order.hold = web::StoredHold::ask(app, req, [&] { return place_bytes_at_most(app, order, req.body.size()); }, d.folder);
  // The job can outlive this call, so its closure shares ownership of the order. `app` is captured
  // by reference and has to outlive the job.
  auto shared = std::make_shared<PlaceOrder>(std::move(order));
  const std::string job = place_submit(app, "place", [&app, shared](const JobProgress& progress) {
    // The layer id stays reserved until this job has ended, whatever its outcome.
    auto hold = std::move(shared->reservation);
    // Locals are destroyed in reverse order, so the storage hold is dropped before the layer id is
    // released.
    const util::ScopeGuard settle([&shared] { shared->hold->drop(); });  // a placement that fails stores nothing
    return place_run(app, *shared, progress);
  });
  return designer_json(Json{{"job", job}}, 202);
}

core::Response placed_list(core::App& app, core::Request& req) {
  OpenDesign d = open_design(app, req.param("doc_id"));
  d.conn.close();
  std::vector<Json> records;
  Json unreadable = Json::array();
  const fs::path originals = d.folder / "originals";
  for (const auto& e : folder_entries(app.files(), originals)) {
    // Entries whose names are not placement ids are passed over without being reported.
    if (!place_hex_id(e.name)) continue;
    try {
      // An empty result adds to neither list; only a FileUnreadable puts the placement among the
      // unreadable ones.
      if (auto rec = place_read_record(app.files(), originals / e.name / "place.json")) records.push_back(std::move(*rec));
    } catch (const FileUnreadable& x) {
      // A placement whose record the disk cannot read is named, never left out as if it were none.
      log::warning(std::string("Designer: a placement's record could not be read: ") + x.what());
      unreadable.push_back(Json{{"place_id", e.name}, {"reason", x.reason()}});
    }
  }
  // A missing or non-string "placed_at" counts as empty text, which sorts before every real stamp.
  auto stamp = [](const Json& r) {
    const Json v = r.value("placed_at", Json(""));
    return v.is_string() ? v.get<std::string>() : std::string();
  };
  // Stamps are compared as text, so they must be written in a form whose text order is their time
  // order. Records with equal stamps keep the order in which the folder listing gave them.
  std::stable_sort(records.begin(), records.end(), [&](const Json& x, const Json& y) { return stamp(x) < stamp(y); });
  Json list = Json::array();
  for (auto& r : records) {
    // Both fields are left out of the reply; "placed_at" can go only now, since the sort reads it.
    r.erase("file");
    r.erase("placed_at");
    list.push_back(std::move(r));
  }
  Json out{{"placed", list}};
  // The key appears only when some record failed to read, whereas "placed" is there even as an
  // empty list.
  if (!unreadable.empty()) out["unreadable"] = std::move(unreadable);
  return designer_json(out);
}

core::Response placed_proxy(core::App& app, core::Request& req) {
  const std::string place_id = req.param("place_id");
  // The id becomes a folder name in the path below, so its form is checked before the path is
  // built.
  if (!place_hex_id(place_id)) not_found("placement");
  OpenDesign d = open_design(app, req.param("doc_id"));
  d.conn.close();
  const fs::path proxy = d.folder / "originals" / place_id / "proxy.png";
  if (!stored_file_at(app.files(), proxy, false)) not_found("placement");
  auto reply = core::Response::send_file(proxy, "image/png");
  // Lets a client keep the picture but makes it ask again before each reuse.
  reply.set_header("Cache-Control", "no-cache, max-age=0");
  return reply;
}

}  // namespace

// The handlers keep a reference to `app`, which therefore has to outlive the map's entries.
void add_place_handlers(core::App& app, core::HandlerMap& handlers) {
  handlers["api_designer_job"] = job_route(app);
  handlers["api_designer_place"] = designer_route(app, [&app](core::Request& req) { return place(app, req); });
  handlers["api_designer_placed"] = designer_route(app, [&app](core::Request& req) { return placed_list(app, req); });
  handlers["api_designer_placed_proxy"] =
      designer_route(app, [&app](core::Request& req) { return placed_proxy(app, req); });
}

}  // namespace tollmark::designer
