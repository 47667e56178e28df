/*
 * Builds the job report as one HTML string and delivers it two ways: the report_page handler
 * renders it for each request, while export_report writes it to index.html in the export folder,
 * started by a reasoned request or by the repeating timer. Both go through generate_report_html,
 * where a null request means the exported copy and leaves out the links into the app. Exports
 * share app.export_report_lock, so one runs at a time and a second is dropped, not queued.
 * Thumbnail rendering is serialised by app.render_lock, whichever path asked for it.
 */
#include "jobs/history/report_export.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "core/app.hpp"
#include "core/i18n.hpp"
#include "core/report_request.hpp"
#include "core/services.hpp"
#include "db/library_gc.hpp"
#include "hmi/ink_cost.hpp"
#include "hmi/print_summaries.hpp"
#include "jobs/history/ripped_resolution.hpp"
#include "parts/job_lists.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "preview/plates/preview_plates.hpp"
#include "preview/rasteriser.hpp"
#include "util/base64.hpp"
#include "util/locale_text.hpp"
#include "util/log.hpp"
#include "util/png.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "web/kept_reason.hpp"
#include "web/language_choice.hpp"
#include "web/request_text.hpp"

namespace tollmark::jobs {
namespace fs = std::filesystem;
namespace {

// An ink as the job records name it: for key black the amounts are read from ink_black_corrected
// and ink_black_ml, and the bar is labelled B. The colour goes into the bar's style as written, so
// it has to be a CSS colour.
struct Channel {
  const char* key;
  const char* colour;
};
// The order here is the order of the bars in a row. The row's total is summed over this list too,
// so an ink missing from it would be missing from the totals.
constexpr std::array<Channel, 7> CHANNELS = {{{"black", "#1a1a1a"},
                                              {"cyan", "#0891b2"},
                                              {"magenta", "#c026d3"},
                                              {"yellow", "#ca8a04"},
                                              {"white", "#d4d4d4"},
                                              {"clear", "#9ca3af"},
                                              {"primer", "#f97316"}}};
// Where the operator types the ink prices: the Ink cost group of the general settings.
constexpr const char* INK_PRICES_PAGE = "/#ink-cost";
// Indexed by tm_mon, which counts from 0, so Jan is entry 0.
constexpr std::array<const char*, 12> EN_MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 12> ES_MONTHS = {"ene", "feb", "mar", "abr", "may", "jun",
                                                   "jul", "ago", "sept", "oct", "nov", "dic"};

// Inlined in the page, so the exported copy needs no stylesheet file beside it. The class names
// are repeated as plain text in the code that builds the rows and figures, so a rename has to be
// made in both places. A closing parenthesis directly followed by a double quote would end this
// raw string early.
constexpr const char* REPORT_STYLE = R"(:root{--bg:#ecebe6;--panel:#fff;--border:#d9d8d2;--text:#1a1a1a;--text2:#4a4a47;--muted:#696966;--accent:#2d5a45;--accent-light:#e8f0ec;--font-ui:"Hanken Grotesk","Hiragino Sans","Hiragino Kaku Gothic ProN","Yu Gothic UI","Yu Gothic",Meiryo,"Noto Sans JP",sans-serif;--font-num:"IBM Plex Mono","Hiragino Sans","Hiragino Kaku Gothic ProN","Yu Gothic UI","Yu Gothic",Meiryo,"Noto Sans JP",monospace}
*{margin:0;padding:0;box-sizing:border-box}
body{font-family:var(--font-ui);background:var(--bg);color:var(--text);min-height:100vh}
header{background:var(--panel);border-bottom:1px solid var(--border);padding:20px 32px;display:flex;align-items:center;justify-content:space-between}
.header-left{display:flex;align-items:center;gap:12px}
.back{color:var(--accent);font-weight:600;text-decoration:none;font-size:14px;margin-right:8px}
@media print{.no-print{display:none}}
.brand-mascot{width:38px;height:38px;object-fit:contain;display:block}
header h1{font-size:18px;font-weight:600}
.header-right{font-size:12px;color:var(--muted);font-family:var(--font-num)}
.stats{padding:16px 32px;display:flex;gap:24px}
.stat{background:var(--panel);border:1px solid var(--border);border-radius:8px;padding:12px 20px}
.stat-label{font-size:11px;color:var(--muted);text-transform:uppercase;letter-spacing:0.5px;font-weight:600}
.stat-value{font-size:20px;font-weight:700;font-family:var(--font-num);margin-top:2px}
table{width:calc(100% - 64px);margin:16px 32px;border-collapse:separate;border-spacing:0;background:var(--panel);border:1px solid var(--border);border-radius:10px;overflow:hidden}
th{font-size:11px;font-weight:600;text-transform:uppercase;letter-spacing:0.5px;color:var(--muted);padding:12px 16px;text-align:left;border-bottom:1px solid var(--border);background:var(--bg)}
td{padding:12px 16px;border-bottom:1px solid var(--border);vertical-align:middle}
tr:last-child td{border-bottom:none}
tbody tr:hover{background:var(--accent-light)}
.thumb-cell{width:70px;max-width:70px}
.thumb{width:70px;height:70px;border-radius:6px;object-fit:contain;background:var(--bg);display:block}
.thumb-placeholder{width:52px;height:70px;background:var(--bg);border:1px solid var(--border);border-radius:6px;display:flex;align-items:center;justify-content:center;font-size:10px;color:var(--muted);font-weight:600}
.name-cell{min-width:180px}
.fname{font-weight:600;font-size:13px;overflow-wrap:anywhere}
.meta{font-size:11px;color:var(--muted);margin-top:3px}
.ink-cell{min-width:280px}
.ink-row{display:flex;align-items:center;gap:6px;margin-bottom:2px}
.ink-label{width:14px;font-size:10px;font-weight:700;color:var(--muted);font-family:var(--font-num);text-align:center}
.ink-bar-bg{flex:1;height:8px;background:var(--bg);border-radius:4px;overflow:hidden}
.ink-bar{height:100%;border-radius:4px;min-width:1px}
.ink-val{width:42px;text-align:right;font-size:10px;font-family:var(--font-num);color:var(--text2)}
.ink-total{font-size:11px;font-weight:600;font-family:var(--font-num);margin-top:4px;color:var(--text)}
.no-ink{font-size:11px;color:var(--muted)}
.failed-state{font-size:12px;font-weight:700;color:#b3261e}
.failed-reason{font-size:11px;color:var(--text2);margin-top:2px;overflow-wrap:anywhere}
.resolution-note{font-size:11px;font-weight:600;color:#8a5a00;background:#fff4d6;border:1px solid #e2c36b;border-radius:4px;padding:2px 6px;margin-top:4px}
.no-price{font-size:13px;color:var(--text2);max-width:420px}
.no-price a{color:var(--accent);font-weight:600}
footer{padding:20px 32px;font-size:11px;color:var(--muted);text-align:center}
)";

// A number of a job record; null, text and missing fields count as 0.
double number_of(const Json& job, const std::string& key) {
  auto it = job.find(key);
  if (it == job.end() || !it->is_number()) return 0.0;
  return it->get<double>();
}

// Missing and null fields give an empty text. A number or any other JSON value comes back as its
// JSON text, so the number 5 reads as 5.
std::string text_of(const Json& job, const std::string& key) {
  auto it = job.find(key);
  if (it == job.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

double corrected_or_raw(const Json& job, const std::string& corrected, const std::string& raw) {
  double v = number_of(job, corrected);
  if (v != 0.0) return v;
  return number_of(job, raw);
}

// The newest jobs that are neither removed nor adopted, of every printer, part and status.
std::vector<Json> report_jobs(core::App& app) {
  parts::JobListQuery query;
  // This bounds the work and the size of the page, as each listed job may have a PDF page drawn
  // and embedded.
  query.limit = REPORT_JOB_LIMIT;
  Json jobs = parts::db_get_jobs(app, query);
  std::vector<Json> out;
  // Any answer but an array leaves the list empty, and the report then shows its line for no jobs.
  if (jobs.is_array())
    for (auto& j : jobs) out.push_back(std::move(j));
  return out;
}

std::optional<std::tm> parse_stamp(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  // The whole text has to be used up: anything left after the seconds, such as a fraction or a
  // zone, gives nullopt.
  if (!end || *end != '\0') return std::nullopt;
  return tm;
}

// The figures of the ink's cost over the listed jobs, in the chosen currency: one print of each, and
// the prints made (while the print log can be read); without a price in that currency, a line that
// says so and, on the served page, leads to where the prices are typed.
std::string cost_figures(core::App& app, const core::Request* req, const std::vector<Json>& jobs, const std::string& lang) {
  auto t = [&](const char* key) { return web::tr(app, req, key); };
  const Json prices = hmi::price_table(app);
  const Json preferred = app.settings.get("ink_currency");
  const std::string currency = hmi::chosen_currency(preferred);
  if (!hmi::currency_priced(prices, currency)) {
    std::string line = "<div class=\"stat no-price\">" +
                       web::html_esc(util::replace_all(t("jobs_no_ink_price"), "{currency}", util::to_upper(currency)));
    // The place is put together from the translated titles of the settings page and its group, so
    // the link text follows the chosen language.
    const std::string place = t("dash_set_title") + " \u2192 " + t("dash_set_group_ink");
    // The link is a path on the app's own server, which a copy opened from disk cannot follow, so
    // the exported report carries the sentence alone.
    if (req)
      line += " <a href=\"" + std::string(INK_PRICES_PAGE) + "\">" +
              web::html_esc(util::replace_all(t("jobs_set_ink_price"), "{place}", place)) + "</a>";
    return line + "</div>\n";
  }
  double one_each = 0.0, printed = 0.0;
  bool logged = false;
  // A job whose cost is not a number adds nothing, so the sum covers only the jobs that could be
  // priced.
  for (const auto& job : jobs)
    if (const Json cost = hmi::job_cost_in_chosen_currency(prices, preferred, job); cost.is_number())
      one_each += cost.get<double>();
  const Json summaries = hmi::print_summaries(app, Json(jobs));
  for (const auto& [id, summary] : summaries.items()) {
    if (!summary.is_object()) continue;
    // Any summary object is enough to show the printed figure, even when no cost_printed in it is
    // a number and the sum stays 0. Without a single summary the figure is left out, so 0 is not
    // shown for prints nobody could count.
    logged = true;
    if (const Json v = util::get_or(summary, "cost_printed"); v.is_number()) printed += v.get<double>();
  }
  auto figure = [&](const char* label, double value) {
    return "<div class=\"stat\"><div class=\"stat-label\">" + web::html_esc(t(label)) + "</div><div class=\"stat-value\">" +
           web::html_esc(util::format_money(value, currency, lang)) + "</div></div>\n";
  };
  std::string out = figure("jobreport_cost_one_each_label", one_each);
  if (logged) out += figure("jobreport_cost_printed_label", printed);
  return out;
}

}  // namespace

fs::path report_export_dir(const core::App& app) { return app.paths.base_dir / "report-export"; }

// Writes the date and the time in the way of the language; with_at puts the word for "at" between
// them. For tm_mon 2, tm_mday 5 and 14:07, English starts with Mar 05 and ends in "at 14:07",
// while Spanish starts with 5 mar and ends in "a las 14:07".
std::string report_datetime(const std::tm& when, const std::string& lang, bool with_at) {
  // Room for the five characters of a time and the terminator; snprintf cuts anything longer that
  // an out-of-range field would give.
  char hm[8];
  std::snprintf(hm, sizeof hm, "%02d:%02d", when.tm_hour, when.tm_min);
  // The month indexes the name arrays, so a value outside 0 to 11 is moved to the nearest end
  // instead of reading past them.
  const int month = std::clamp(when.tm_mon, 0, 11);
  const std::string year = std::to_string(when.tm_year + 1900);
  if (lang == "es")
    return std::to_string(when.tm_mday) + " " + ES_MONTHS[month] + " " + year + (with_at ? " a las " : " ") + hm;
  // Every other language but English writes its dates as its own data says.
  if (lang != "en") return util::format_datetime(when, lang, with_at);
  char day[4];
  std::snprintf(day, sizeof day, "%02d", when.tm_mday);
  return std::string(EN_MONTHS[month]) + " " + day + ", " + year + (with_at ? " at " : " ") + hm;
}

// Gives the first page as base64 text of a PNG, scaled to max_height. An empty path, a missing
// file, a document without pages and a failed drawing all give an empty string, which the report
// takes as the sign to try the job's other file.
std::string thumbnail_b64(core::App& app, const fs::path& pdf, int max_height) {
  try {
    if (pdf.empty() || !platform::is_file(app.files(), pdf)) return {};
    preview::Bitmap bitmap;
    {
      // The printer's white, varnish and primer plates would cover the artwork on screen.
      auto shown = preview::PreviewCopy::stripped(app.files(), pdf);
      // Locals are destroyed in reverse order, so the document closes while the lock is still held
      // and the stripped copy outlives both. The block ends before the PNG is encoded, so other
      // renders do not wait for that.
      std::lock_guard lk(app.render_lock);
      auto doc = preview::open_raster_document(shown.path());
      if (doc->page_count() <= 0) return {};
      double height = doc->page_height(0);
      // A page 800 high with max_height 200 gets scale 0.25. A page that reports no height is
      // drawn at scale 1, as the division would have no usable result.
      double scale = height > 0 ? max_height / height : 1.0;
      bitmap = doc->render(0, scale, preview::RenderMode::View);
    }
    std::string png = util::encode_png_rgb(bitmap.width, bitmap.height, bitmap.pixels);
    return png.empty() ? std::string() : util::base64_encode(png);
  } catch (...) {  // a thumbnail that cannot be drawn leaves its cell empty; the report goes on
    return {};
  }
}

// Goes over the jobs twice: first to find the largest total, which every bar is measured against,
// then to build the rows and the summed ink. The request serves the language and the texts and,
// when null, marks the exported copy. Thumbnails are drawn within the call, so its time grows with
// the number of jobs.
std::string generate_report_html(core::App& app, const core::Request* req) {
  const std::vector<Json> jobs = report_jobs(app);
  const std::string lang = web::effective_language(app, "", req);
  auto t = [&](const char* key) { return web::tr(app, req, key); };

  // The starting value keeps the later division by max_total defined when no job has any ink. The
  // maximum comes from the stored total fields, whereas a row's printed total is summed from its
  // channels.
  double max_total = 0.01;
  for (const auto& job : jobs) {
    double total = corrected_or_raw(job, "ink_total_corrected", "ink_total_ml");
    if (total > max_total) max_total = total;
  }
  // The total ink above the table adds up the rows' totals and shows as many decimals as they do.
  double sum_total = 0.0;
  const std::string no_ink = web::html_esc(t("jobreport_no_ink_data"));
  const std::string total_template = t("jobreport_ink_total");
  const std::string raw_total_template = t("jobreport_ink_total_raw");

  std::string rows;
  for (const auto& job : jobs) {
    std::string thumb;
    // The prepared file is tried first and the source is the fallback. Both failing leaves the
    // placeholder box in the cell.
    for (const char* field : {"output_path", "source_path"}) {
      std::string p = text_of(job, field);
      if (p.empty()) continue;
      thumb = thumbnail_b64(app, p);
      if (!thumb.empty()) break;
    }
    std::string thumb_html = thumb.empty() ? "<div class=\"thumb-placeholder\">PDF</div>"
                                           : "<img class=\"thumb\" src=\"data:image/png;base64," + thumb + "\">";
    double row_total = 0.0;
    bool raw_shown = false;  // a channel without a corrected figure shows the RIP's own
    std::string bars;
    for (const auto& ch : CHANNELS) {
      const std::string key = ch.key;
      double v = corrected_or_raw(job, "ink_" + key + "_corrected", "ink_" + key + "_ml");
      // A nonzero amount beside a corrected figure of 0 can only have come from the raw field. One
      // such channel is enough to give the whole row the raw wording of its total.
      if (v != 0.0 && number_of(job, "ink_" + key + "_corrected") == 0.0) raw_shown = true;
      row_total += v;
      // Amounts up to 0.001 get no bar but are already in the row's total. The negated comparison
      // also turns away a NaN, which compares false with everything.
      if (!(v > 0.001)) continue;
      // CSS takes only a dot as decimal sign, so the width is formatted without the language,
      // unlike the amount beside the bar. With a max_total of 12, an amount of 1.5 gives a width
      // of 12.5 percent.
      const std::string width = util::format_fixed(v / max_total * 100.0, 1);
      // The outline sets the pale white-ink bar off from the light track behind it.
      const std::string border = key == "white" ? "1px solid #ccc" : "none";
      bars += "<div class=\"ink-row\"><span class=\"ink-label\">" + std::string(1, char(std::toupper(key[0]))) +
              "</span><div class=\"ink-bar-bg\"><div class=\"ink-bar\" style=\"width:" + width +
              "%;background:" + ch.colour + ";border:" + border + "\"></div></div><span class=\"ink-val\">" +
              util::format_number(v, 2, lang) + "</span></div>";
    }
    std::string status = text_of(job, "status");
    // A record without a status counts as ok; only the exact text failed takes the branch without
    // ink.
    if (status.empty()) status = "ok";
    const bool failed = status == "failed";
    std::string ink;
    if (failed) {
      // A refused send has no ink: it says that it failed and why, as the Jobs page does.
      ink = "<div class=\"failed-state\">" + web::html_esc(t("status_failed")) + "</div>";
      const std::string reason = web::reason_text(app, text_of(job, "error_message"), lang);
      if (!reason.empty()) ink += "<div class=\"failed-reason\">" + web::html_esc(reason) + "</div>";
    } else {
      ink = bars.empty() ? "<span class=\"no-ink\">" + no_ink + "</span>" : bars;
      // Only jobs that did not fail are added, so the figure above the table matches the row
      // totals shown, apart from rounding.
      sum_total += row_total;
      ink += "<div class=\"ink-total\">" +
             web::html_esc(util::replace_all(raw_shown ? raw_total_template : total_template, "{n}",
                                             util::format_number(row_total, 2, lang))) +
             "</div>";
    }
    // Null means that there is nothing to note; otherwise the object fills the placeholders of the
    // translated note. Failed jobs are checked as well and can carry the note under their reason.
    const Json other = resolution_mismatch(job);
    if (!other.is_null())
      ink += "<div class=\"resolution-note\">" + web::html_esc(core::fill(t("jobs_resolution_mismatch"), other)) + "</div>";
    std::string stamp = text_of(job, "timestamp");
    std::string date;
    if (!stamp.empty()) {
      auto tm = parse_stamp(stamp);
      date = tm ? report_datetime(*tm, lang) : stamp;
    }
    // The line under the name holds the fields the job has, none left empty between the dots.
    std::string meta;
    for (const std::string& part : {web::esc(text_of(job, "category")), web::esc(text_of(job, "resolution")), date})
      if (!part.empty()) meta += (meta.empty() ? "" : " &middot; ") + part;
    // A failure takes precedence over a resolution mismatch in the row's class, though the
    // mismatch note itself stays in the cell.
    rows += "<tr class=\"" + std::string(failed ? "status-failed" : other.is_null() ? "" : "status-mismatch") +
            "\"><td class=\"thumb-cell\">" + thumb_html + "</td><td class=\"name-cell\"><div class=\"fname\">" +
            web::esc(text_of(job, "filename")) + "</div><div class=\"meta\">" + meta +
            "</div></td><td class=\"ink-cell\">" + ink + "</td></tr>\n";
  }
  // The one cell spans the three columns of the table head, so a column added there has to be
  // counted here too.
  if (jobs.empty())
    rows = "<tr><td colspan=\"3\" style=\"text-align:center;padding:40px;color:var(--muted)\">" +
           web::html_esc(t("jobreport_no_jobs")) + "</td></tr>\n";

  std::time_t now = static_cast<std::time_t>(util::now_epoch());  // the program's clock
  std::tm local{};
  // localtime_r fills the caller's own struct. A request and an export can build the report at the
  // same moment, and the shared buffer of localtime could then be overwritten between them.
  localtime_r(&now, &local);
  const std::string now_text = report_datetime(local, lang, true);
  // Served by the app, the report leads back to it; the exported copy stands alone.
  const std::string back_link =
      req ? "<a class=\"back no-print\" href=\"/jobs\">&larr; " + web::html_esc(t("report_back_to_jobs")) + "</a>" : "";
  // The date is put in before the escaping, so the finished sentence is escaped once as a whole.
  auto dated = [&](const char* key) { return web::html_esc(util::replace_all(t(key), "{date}", now_text)); };
  const std::string costs = cost_figures(app, req, jobs, lang);

  // The rows, costs and back_link already hold finished markup and go in as they stand; escaping
  // them here would show their tags as text. The translated texts are escaped where they are
  // joined in.
  return "<!DOCTYPE html>\n<html lang=\"" + lang +
         "\">\n<head>\n<meta charset=\"UTF-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n<title>" +
         web::html_esc(t("jobreport_title")) +
         "</title>\n<style>\n" +
         REPORT_STYLE +
         "</style>\n</head>\n<body>\n<header>\n<div class=\"header-left\">" +
         back_link +
         "<img class=\"brand-mascot\" src=\"/static/icons/favicon-192.png\" width=\"38\" height=\"38\" alt=\"\">"
         "<h1>" +
         web::html_esc(t("jobreport_heading")) + "</h1></div>\n<div class=\"header-right\">" +
         dated("jobreport_updated") + "</div>\n</header>\n<div class=\"stats\">\n<div class=\"stat\"><div "
         "class=\"stat-label\">" +
         web::html_esc(t("dash_jobs_label")) + "</div><div class=\"stat-value\">" + std::to_string(jobs.size()) +
         "</div></div>\n<div class=\"stat\"><div class=\"stat-label\">" + web::html_esc(t("jobreport_total_ink_label")) +
         "</div><div class=\"stat-value\">" + util::format_number(sum_total, 2, lang) + " mL</div></div>\n" + costs +
         "</div>\n<table>\n<thead><tr><th>" + web::html_esc(t("jobreport_col_preview")) + "</th><th>" +
         web::html_esc(t("jobreport_col_job")) + "</th><th>" + web::html_esc(t("dash_ink_consumption")) +
         "</th></tr></thead>\n<tbody>\n" + rows + "</tbody>\n</table>\n<footer>" + dated("jobreport_footer") +
         "</footer>\n</body>\n</html>\n";
}

// Does not wait for a running export: a second call logs that it was skipped and returns. A change
// made after the running export has read its jobs therefore reaches the file only with a later
// export. Failures are logged here and not passed on to the worker that called.
void export_report(core::App& app) {
  std::unique_lock lk(app.export_report_lock, std::try_to_lock);
  if (!lk.owns_lock()) {
    log::info("Report export skipped; previous export still running");
    return;
  }
  try {
    const fs::path dir = report_export_dir(app);
    // The file calls report failure through their return value; turning it into an exception
    // brings folder, page and write failures to the same log line.
    platform::throw_if_failed(platform::make_folders(app.files(), dir));
    // The page is complete before the target is touched, so a failure while building it leaves the
    // earlier index.html in place.
    const std::string html = generate_report_html(app, nullptr);
    const fs::path target = dir / "index.html";
    const platform::WriteError err = platform::write_file_atomic(app.files(), target, html);
    platform::throw_if_failed(err);
    log::info("Report exported to " + target.string());
  } catch (const std::exception& e) {
    log::error(std::string("Report export failed: ") + e.what());
  } catch (...) {
    log::error("Report export failed: unknown error");
  }
}

// Makes a thread name from a free text: ASCII letters, digits, underscores and hyphens stay, each
// run of other characters becomes one hyphen, hyphens at the ends are trimmed and at most 32
// characters are kept. The reason "job saved: #12" gives ReportExport-job-saved-12.
std::string report_thread_name(const std::string& reason) {
  std::string cleaned;
  bool in_run = false;
  for (char c : reason) {
    // The cast matters because isalnum is undefined for negative values, which a plain char may
    // hold. Some locales accept bytes above 127 as letters; the test below keeps those out, so the
    // bytes of one accented letter end up as a single hyphen.
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    if (ok && static_cast<unsigned char>(c) < 128) {
      cleaned += c;
      in_run = false;
    } else if (!in_run) {
      cleaned += '-';
      in_run = true;
    }
  }
  auto first = cleaned.find_first_not_of('-');
  // Nothing but hyphens, or an empty reason, leaves no name to add. Going on would make substr
  // throw, as npos lies beyond the end.
  if (first == std::string::npos) return "ReportExport";
  cleaned = cleaned.substr(first, cleaned.find_last_not_of('-') - first + 1);
  return "ReportExport-" + cleaned.substr(0, 32);
}

// Hands the export to a worker of its own. The worker holds app by reference, so app has to
// outlive it. A worker that cannot be started costs only a warning, so whatever asked for the
// export carries on.
void request_report_export(core::App& app, const std::string& reason) {
  try {
    app.workers.spawn(report_thread_name(reason), [&app](core::Worker&) { export_report(app); });
  } catch (const std::exception& e) {
    log::warning("Report export (" + reason + ") not started: " + e.what());
  }
}

void start_report_timer(core::App& app, double interval_s) {
  app.workers.spawn("ReportTimer", [&app, interval_s](core::Worker& self) {
    // The wait comes first, so the first export follows one interval after the start, and the time
    // the work takes is added to each round. A false result from wait_for ends the loop and with
    // it the worker.
    while (self.wait_for(interval_s)) {
      try {
        export_report(app);
      } catch (...) {  // export_report logs its own failures; the timer goes on
      }
      // Library files a clean-up had to leave because they were just stored go now.
      try {
        // It has its own try block, so the clean-up runs in the same round whether the export
        // failed or was skipped.
        db::library_sweep_deferred(app);
      } catch (const std::exception& e) {
        log::warning(std::string("Deferred library clean-up failed: ") + e.what());
      }
    }
  });
}

void start_report_timer(core::App& app) { start_report_timer(app, REPORT_INTERVAL_S); }

void register_report_routes(core::App& app, core::HandlerMap& handlers) {
  // Gives ReportRequest the function to call, so code that wants an export needs only that service
  // and a reason. This callback and the handler below keep a reference to app, which has to
  // outlive them.
  app.service<core::ReportRequest>()->set([&app](const std::string& reason) { jobs::request_report_export(app, reason); });
  handlers["report_page"] = [&app](core::Request& req) {
    // The page is built afresh within the request and does not take the export lock, so it can be
    // served while an export is running.
    core::Response res = core::Response::html(generate_report_html(app, &req));
    res.set_header("Content-Type", "text/html; charset=utf-8");
    // The page follows the chosen language: a cached copy would show the old one.
    res.set_header("Cache-Control", "no-cache");
    // Tells caches that the answer depends on the request's cookies, so a page stored for one
    // cookie is not handed out for another.
    res.set_header("Vary", "Cookie");
    return res;
  };
}

}  // namespace tollmark::jobs
