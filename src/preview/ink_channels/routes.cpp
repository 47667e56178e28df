/*
 * Answers four preview requests: the inks of a file, a white and gloss check over many files, the
 * press picture and the seam picture. Each route checks its input, resolves paths through
 * openable_path, calls into ink_channels and builds the response; refusals are thrown as HttpError
 * and turned into translated JSON by the wrapper made in register_ink_channel_handlers. The info
 * route can also start a background warm-up, and the WarmUps set with its own mutex keeps the same
 * file version from being queued twice.
 */
#include "preview/ink_channels/routes.hpp"

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>

#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "core/app.hpp"
#include "core/request_body.hpp"
#include "core/i18n.hpp"
#include "pdf/qpdf_io.hpp"
#include "platform/file_reads.hpp"
#include "net/art_paths.hpp"
#include "preview/ink_channels/ink_channels.hpp"
#include "preview/ink_channels/press.hpp"
#include "preview/ink_channels/seam.hpp"
#include "preview/ink_channels/sources.hpp"
#include "preview/render/preview_cache.hpp"
#include "preview/render/substrates.hpp"
#include "util/log.hpp"
#include "web/request_text.hpp"

namespace tollmark::preview {

namespace ic = ink_channels;

namespace {

using Clock = std::chrono::steady_clock;

// At most one warm-up per file version queued or running.
struct WarmUps {
  explicit WarmUps(core::App&) {}
  std::mutex mu;
  // Holds path and modification time together, so a file changed during its warm-up counts as new
  // and may be queued again.
  std::set<std::pair<std::string, double>> active;
};

// A whole number, or nullopt when the text is none.
std::optional<long long> whole(const std::string& text) {
  if (text.empty()) return std::nullopt;
  size_t i = 0;
  if (text[0] == '-' || text[0] == '+') i = 1;
  if (i == text.size()) return std::nullopt;
  // Checked by hand because stoll alone would accept "12abc" as 12 and skip leading blanks.
  for (size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
  try {
    return std::stoll(text);
  } catch (const std::out_of_range&) {
    // A number beyond long long counts as none, so the callers use their default for it instead of
    // the nearest bound.
    return std::nullopt;
  }
}

std::optional<double> number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  try {
    size_t used = 0;
    const double v = std::stod(text, &used);
    // stod stops at the first character it cannot use, so "0.1x" is refused by the length test.
    // "inf" and "nan" do parse and are refused by isfinite.
    if (used != text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
  } catch (const std::logic_error&) {  // no number (std::invalid_argument) or beyond a double
    return std::nullopt;
  }
}

std::string trim(const std::string& s) {
  const auto a = s.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r\n\f\v") - a + 1);
}

std::set<std::string> hide_names(const std::string& text) {
  std::set<std::string> out;
  size_t start = 0;
  // The last piece ends at the text's end and sets start one past it, which ends the loop. "White,
  // ,Gold" gives Gold and White: blanks are trimmed and empty pieces dropped. A name that itself
  // contains a comma cannot be passed this way.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    auto name = trim(text.substr(start, comma - start));
    if (!name.empty()) out.insert(name);
    start = comma + 1;
  }
  return out;
}

// The file a route may open: its real path (links followed) inside the art folders and a
// regular file, else nullopt with the refusal's status in `status`.
std::optional<std::string> openable_path(core::App& app, const std::string& raw, int& status) {
  const auto real = net::guarded_art_path(app, raw);
  // Set before each test, so that a refusal carries the status of the test that failed. After a
  // success it still reads 404 and means nothing.
  status = 403;
  if (!real) return std::nullopt;
  status = 404;
  if (!platform::is_file(app.files(), *real)) return std::nullopt;
  return real->string();
}

// The path checks shared by the routes that take one file in the query.
std::string checked_path(core::App& app, const core::Request& req) {
  const std::string raw = req.query_arg("path");
  if (raw.empty()) throw core::HttpError(400, "err_no_path");
  int status = 0;
  auto path = openable_path(app, raw, status);
  if (!path) throw core::HttpError(status, status == 403 ? "err_not_in_art_folder" : "err_not_found");
  return *path;
}

// Makes one entry per channel, however many inks share it. The names White, Spot 1, White and Gold
// give a single entry with raw "White,Spot 1" and label "White"; the repeat is skipped and Gold
// belongs to no special channel. The joined raw text has the comma form that hide_names splits.
Json group_by_channel(const std::vector<std::string>& names) {
  std::set<std::string> met;
  std::map<std::string, std::vector<std::string>> by_type;
  for (const auto& n : names) {
    if (!met.insert(n).second) continue;
    const auto rec = ic::classify_spot_name(n);
    if (rec.type == "white" || rec.type == "varnish" || rec.type == "primer") by_type[rec.type].push_back(n);
  }
  Json out = Json::array();
  // Fixes the order of the answer, which the map would otherwise sort by type name. A channel
  // without inks gets no entry.
  const std::pair<const char*, const char*> order[] = {{"primer", "Primer"}, {"white", "White"}, {"varnish", "Clear"}};
  for (const auto& [type, label] : order) {
    auto it = by_type.find(type);
    if (it == by_type.end()) continue;
    std::string raw;
    for (const auto& n : it->second) raw += (raw.empty() ? "" : ",") + n;
    out.push_back(Json{{"raw", raw}, {"label", label}, {"type", type}});
  }
  return out;
}

void start_warm_up(core::App& app, const std::string& path, const Json& channels, const std::string& hide_mode) {
  auto sources = app.service<ic::PreviewSources>();
  // Both callbacks must be set; without them there is no warm-up and the request goes on as usual.
  if (!sources->submit || !sources->prerender_all) return;
  const auto mtime = file_mtime_seconds(app.files(), path);
  if (!mtime) return;
  auto warm = app.service<WarmUps>();
  const auto key = std::make_pair(path, *mtime);
  {
    std::lock_guard<std::mutex> g(warm->mu);
    // insert fails when this file version is already queued or running. Once it succeeds, every
    // way out has to run done(), or the version would stay blocked.
    if (!warm->active.insert(key).second) return;
  }
  std::vector<std::string> raws;
  for (const auto& c : channels) raws.push_back(c["raw"].get<std::string>());
  auto done = [warm, key] {
    std::lock_guard<std::mutex> g(warm->mu);
    warm->active.erase(key);
  };
  bool queued = false;
  try {
    // Everything is captured by value, because the job can run after the request that queued it
    // has ended.
    queued = sources->submit([sources, path, raws, hide_mode, done] {
      try {
        sources->prerender_all(path, raws, hide_mode, 0);
      } catch (const std::exception& e) {
        // Logged and not passed on, so that done() still runs after a failed warm-up.
        log::warning(std::string("Preview warm-up failed: ") + e.what());
      }
      done();
    });
  } catch (...) {  // not queued: done() still runs, the preview is drawn when asked for
    queued = false;
  }
  // Covers both a refusal by submit and an exception from it. A queued job releases the key
  // itself.
  if (!queued) done();
}

core::Response preview_info(core::App& app, const core::Request& req) {
  const std::string path = checked_path(app, req);
  try {
    int pages = 0;
    std::vector<std::string> layers;
    // First filled from the page resources; if the ink analysis succeeds, its lists replace them.
    std::vector<std::vector<std::string>> names;
    {
      QPDF pdf;
      pdf::open_pdf(pdf, path);
      auto all = pdf.getAllPages();
      pages = static_cast<int>(all.size());
      auto ocp = pdf.getRoot().getKey("/OCProperties");
      if (ocp.isDictionary() && !ocp.getKeys().empty()) {
        auto ocgs = ocp.getKey("/OCGs");
        if (ocgs.isArray())
          for (auto& g : ocgs.aitems()) {
            if (!g.isDictionary()) continue;
            auto n = g.getKey("/Name");
            // A layer name may be a PDF string or a name object; substr(1) drops the slash of the
            // latter. Any other type gives an empty text and is left out.
            std::string s = n.isString() ? n.getUTF8Value() : n.isName() ? n.getName().substr(1) : "";
            if (!s.empty()) layers.push_back(s);
          }
      }
      for (auto& page : all) {
        std::set<std::string> inks{"CMYK"};
        auto res = page.getKey("/Resources");
        if (res.isDictionary()) {
          auto cs = res.getKey("/ColorSpace");
          if (cs.isDictionary())
            for (const auto& k : cs.getKeys()) {
              auto v = cs.getKey(k);
              // Takes colour spaces of the form [/Separation /Gold ...] and stores "Gold". These
              // are the spaces the page declares, whether or not anything is painted with them.
              if (v.isArray() && v.getArrayNItems() >= 2 && v.getArrayItem(0).isName() &&
                  v.getArrayItem(0).getName() == "/Separation") {
                auto second = v.getArrayItem(1);
                std::string s = second.isName() ? second.getName() : second.isString() ? second.getUTF8Value() : second.unparse();
                while (!s.empty() && s[0] == '/') s.erase(0, 1);
                inks.insert(s);
              }
            }
        }
        names.emplace_back(inks.begin(), inks.end());
      }
    }
    Json channels = Json::array();
    // The mode tells which source the channels came from, tried in this order: visible inks
    // ("ink"), layer names ("ocg"), declared separations ("separation"). A successful analysis
    // that finds no spot ink still counts as "ink" and gives an empty channel list.
    std::string hide_mode = "ocg";
    if (auto lists = ic::preview_ink_channels(app, path)) {
      hide_mode = "ink";
      std::vector<std::string> all;
      names.clear();
      for (const auto& l : *lists) {
        std::vector<std::string> page{"CMYK"};
        page.insert(page.end(), l.begin(), l.end());
        // Collected without "CMYK" and with repeats across pages, which group_by_channel removes.
        all.insert(all.end(), l.begin(), l.end());
        names.push_back(std::move(page));
      }
      channels = group_by_channel(all);
    } else {
      channels = group_by_channel(layers);
      // Layers exist in many files for other reasons, so names that match no channel do not count
      // and the separations are tried instead.
      if (channels.empty()) {
        hide_mode = "separation";
        std::vector<std::string> all;
        for (const auto& l : names) all.insert(all.end(), l.begin(), l.end());
        channels = group_by_channel(all);
      }
    }
    Json per_page = Json::array();
    for (size_t i = 0; i < names.size(); ++i) {
      Json spots = Json::array();
      for (const auto& n : names[i]) spots.push_back(ic::classify_spot_name(n).to_json());
      // Pages are numbered from 1 here, while the press and seam routes take them from 0.
      per_page.push_back(Json{{"page", i + 1}, {"spots", spots}});
    }
    if (app.rasteriser_available) start_warm_up(app, path, channels, hide_mode);
    return core::Response::json(Json{{"pages", pages}, {"spots", channels}, {"per_page", per_page}, {"hide_mode", hide_mode}});
  } catch (const core::HttpError&) {
    // Passed on unchanged, so that a refusal keeps its own status and does not become the general
    // 500 below.
    throw;
  } catch (const std::exception& e) {
    log::error(std::string("Preview info error: ") + e.what());
    throw core::HttpError(500, "err_could_not_read_pdf_info");
  }
}

core::Response channel_check(core::App& app, const core::Request& req) {
  // No body asks for nothing; a body that is no JSON is refused before any file is looked at.
  const bool sent = req.body.find_first_not_of(" \t\r\n") != std::string::npos;
  auto parsed = sent ? util::try_parse_json(req.body) : std::optional<Json>(Json::object());
  if (!parsed) throw core::HttpError(400, "err_request_body_not_json");
  Json body = std::move(*parsed);
  // null and false count as an empty body, and the same holds for "paths" below.
  if (body.is_null() || (body.is_boolean() && !body.get<bool>())) body = Json::object();
  Json paths = body.is_object() && body.contains("paths") ? body["paths"] : Json::array();
  if (paths.is_null() || (paths.is_boolean() && !paths.get<bool>())) paths = Json::array();
  if (!paths.is_array()) paths = Json::array({paths});  // a single path counts as a list of one
  // Past its bounds the ask is refused whole, before any file is looked at.
  if (paths.size() > CHANNEL_CHECK_MAX_PATHS)
    throw core::HttpError(413, "err_field_too_many", "", Json{{"field", "paths"}, {"max", CHANNEL_CHECK_MAX_PATHS}});
  // A loop of its own, so that a bad entry at the end of the list refuses the ask before the first
  // file is opened.
  for (const auto& entry : paths)
    if (entry.is_string()) core::bounded_path(entry.get_ref<const std::string&>(), "paths");
  bool white = false, gloss = false;
  Json unknown = Json::array();
  for (const auto& entry : paths) {
    // An entry that is no string becomes empty text and lands in unknown in its original form, as
    // does a refused path; one bad entry does not fail the others.
    const std::string raw = entry.is_string() ? entry.get<std::string>() : "";
    int refusal = 0;
    const auto path = raw.empty() ? std::nullopt : openable_path(app, raw, refusal);
    if (!path) {
      unknown.push_back(entry);
      continue;
    }
    auto lists = ic::preview_ink_channels(app, *path);
    // Without an analysis nothing can be said about the file, so it is reported as unknown and not
    // as having no white or gloss.
    if (!lists) {
      unknown.push_back(entry);
      continue;
    }
    for (const auto& page : *lists)
      for (const auto& n : page) {
        const auto type = ic::classify_spot_name(n).type;
        if (type == "white") white = true;
        if (type == "varnish") gloss = true;
      }
  }
  // "checked" counts the unknown entries too: three paths with one unreadable give 3 and one entry
  // in unknown.
  return core::Response::json(
      Json{{"white", white}, {"gloss", gloss}, {"unknown", unknown}, {"checked", static_cast<int>(paths.size())}});
}

std::string server_timing(Clock::time_point start, const std::string& source) {
  // steady_clock does not jump when the system time is set. 12.6 ms is reported as 13.
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return "total;dur=" + std::to_string(static_cast<long long>(std::nearbyint(ms))) + ", source;desc=\"" + source + "\"";
}

void require_renderer(core::App& app) {
  if (!app.rasteriser_available) throw core::HttpError(500, "err_pdf_rendering_not_available");
}

core::Response press_view(core::App& app, const core::Request& req) {
  const std::string path = checked_path(app, req);
  require_renderer(app);
  std::string substrate = req.query_arg("substrate");
  if (substrate.empty()) substrate = "white";
  if (!validate_substrate(substrate)) throw core::HttpError(400, "err_invalid_substrate");
  // Clamped to the int range so the cast keeps its sign and size; a page outside the document is
  // settled later, in build.
  const int page = static_cast<int>(std::clamp<long long>(whole(req.query_arg("page")).value_or(0), INT32_MIN, INT32_MAX));
  // h=5000 gives 1600 and h=50 gives 200, while text that is no whole number gives 700.
  const int height = static_cast<int>(std::clamp<long long>(whole(req.query_arg("h")).value_or(700), 200, 1600));
  const auto hide = hide_names(req.query_arg("hide"));
  const auto mtime = file_mtime_seconds(app.files(), path);
  if (!mtime) throw core::HttpError(404, "err_not_found");
  // The tag must cover every input that changes the picture; one left out would let a browser keep
  // showing an old picture. The hide names come from a sorted set, so their order in the query
  // does not matter.
  const std::string etag = preview_etag(
      Json::array({path, *mtime, page, height, substrate, Json(std::vector<std::string>(hide.begin(), hide.end()))}));
  // Answered before any plate is looked up or built.
  if (preview_etag_matches(req.header("If-None-Match"), etag)) return preview_not_modified(etag);
  const auto start = Clock::now();
  try {
    // Substrate and hidden inks are not part of the cache key: changing them reuses the plates and
    // only repeats the compositing below.
    auto [entry, from_cache] = app.service<ic::PressPlateCache>()->get_or_build(path, page, height);
    // Taken here, so the reported time covers fetching or building the plates but not compositing
    // and encoding.
    const std::string timing = server_timing(start, from_cache ? "cache" : "build");
    const Image picture = ic::composite(entry->plates, substrate, ic::hidden_channels(*entry, hide));
    auto res = core::Response::text(encode_jpeg(picture, 88), "image/jpeg");
    res.set_header("ETag", etag);
    res.set_header("Cache-Control", PREVIEW_CACHE_CONTROL);
    res.set_header("Server-Timing", timing);
    return res;
  } catch (const ic::PressPageTooDense&) {
    // The two special cases have to be caught before std::exception, their base, or they would end
    // as a 500.
    throw core::HttpError(422, "err_page_too_dense_for_press_view");
  } catch (const ic::RenderTooLarge&) {
    throw core::HttpError(422, "err_press_render_failed");
  } catch (const std::exception& e) {
    log::error(std::string("Press preview error: ") + e.what());
    throw core::HttpError(500, "err_press_render_failed");
  }
}

core::Response seam_view(core::App& app, const core::Request& req) {
  const std::string path = checked_path(app, req);
  require_renderer(app);
  // Only an absent view means "preview"; one that is present but empty is refused. mode and marks
  // get their defaults the same way.
  std::string view = req.has_query("view") ? req.query_arg("view") : "preview";
  if (view != "preview" && view != "press") throw core::HttpError(400, "err_invalid_view");
  std::string substrate_text = req.query_arg("substrate");
  if (substrate_text.empty()) substrate_text = "white";
  const auto substrate = validate_substrate(substrate_text);
  // The substrate matters only for the press view, so a bad one is let through for "preview" and
  // replaced by white at the render call.
  if (view == "press" && !substrate) throw core::HttpError(400, "err_invalid_substrate");
  const int page = static_cast<int>(std::clamp<long long>(whole(req.query_arg("page")).value_or(0), INT32_MIN, INT32_MAX));
  const std::string mode = req.has_query("mode") ? req.query_arg("mode") : "ocg";
  const auto hide = hide_names(req.query_arg("hide"));
  const long long h = whole(req.query_arg("h")).value_or(ic::SEAM_DEFAULT_HEIGHT);
  // The lower bound is 300 for both views; the upper one is 1600 for press and 3000 for preview.
  const int height = static_cast<int>(std::max<long long>(300, std::min<long long>(view == "press" ? 1600 : 3000, h)));
  double strip = std::max(0.02, std::min(0.5, number(req.query_arg("strip")).value_or(ic::SEAM_DEFAULT_STRIP)));
  const std::string marks = req.has_query("marks") ? req.query_arg("marks") : "1";
  if (marks != "0" && marks != "1" && marks != "ticks") throw core::HttpError(400, "err_invalid_marks");
  const auto aspect = number(req.query_arg("aspect"));
  // A usable aspect replaces the strip from the query; zero or unreadable text leaves it in force.
  if (aspect && *aspect != 0) {
    std::pair<ic::Box, ic::Box> boxes;
    try {
      boxes = ic::page_seam_boxes(path, page);
    } catch (const std::exception& e) {
      log::error("Seam page boxes failed for " + path + ": " + e.what());
      throw core::HttpError(500, "err_could_not_read_page_size");
    }
    const auto& t = boxes.second;
    const double a = std::clamp(*aspect, 0.1, 10.0);
    // The strip widens with the aspect times the box's height over its width, from a quarter up to
    // a half. For a square box an aspect of 1.6 gives 0.4, 3 gives 0.5, and anything up to 1 gives
    // 0.25.
    strip = std::min(0.5, 0.25 * std::max(1.0, a * (t[3] - t[1]) / (t[2] - t[0])));
    strip = std::nearbyint(strip * 100.0) / 100.0;
  }
  const auto start = Clock::now();
  try {
    auto [jpeg, source] = ic::render_seam(app, path, page, hide, mode, height, strip, view, substrate.value_or("white"), marks);
    auto res = core::Response::text(std::move(jpeg), "image/jpeg");
    res.set_header("Server-Timing", server_timing(start, source));
    // Unlike the press picture, this one carries no ETag, and browsers are told not to keep it.
    res.set_header("Cache-Control", "no-store");
    return res;
  } catch (const ic::PressPageTooDense&) {
    throw core::HttpError(422, "err_page_too_dense_for_press_view");
  } catch (const ic::RenderTooLarge&) {
    throw core::HttpError(422, "err_seam_render_failed");
  } catch (const ic::PageSizeError& e) {
    log::error("Seam page boxes failed for " + path + ": " + e.what());
    throw core::HttpError(500, "err_could_not_read_page_size");
  } catch (const std::exception& e) {
    log::error("Seam render error for " + path + ": " + e.what());
    throw core::HttpError(500, "err_seam_render_failed");
  }
}

}  // namespace

void register_ink_channel_handlers(core::App& app, core::HandlerMap& handlers) {
  // Refusals, 500s included, are JSON objects whose `error` is the translated text of their key.
  auto json_errors = [&app](core::Response (*route)(core::App&, const core::Request&)) {
    // Keeps a reference to the App, which therefore has to outlive the handler map. Exceptions
    // other than HttpError pass through to the caller.
    return [&app, route](core::Request& req) {
      try {
        return route(app, req);
      } catch (const core::HttpError& e) {
        // The refusal's own values (the field, the bound) fill its sentence and come with it.
        const Json extra = e.extra.is_object() ? e.extra : Json::object();
        Json body{{"error", core::fill(web::tr(app, &req, e.key), extra)},
                  {"code", e.code.empty() ? core::error_code_for(e.key, e.status) : e.code}};
        // Copied last, so an extra value named "error" or "code" would replace the one set above.
        for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
        return core::Response::json(body, e.status);
      }
    };
  };
  handlers["api_preview_info"] = json_errors(preview_info);
  handlers["api_preview_channel_check"] = json_errors(channel_check);
  handlers["api_preview_press"] = json_errors(press_view);
  handlers["api_preview_seam"] = json_errors(seam_view);
}

}  // namespace tollmark::preview
