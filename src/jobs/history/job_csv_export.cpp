#include "jobs/history/job_csv_export.hpp"

#include <cmath>
#include <map>
#include <memory>
#include <set>

#include "core/app.hpp"
#include "core/http.hpp"
#include "isi/profiles.hpp"
#include "jobs/parts/job_lists.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::jobs {

namespace {

// Priced channels, in the order their costs are summed.
constexpr const char* COST_CHANNELS[] = {"primer", "white",   "black",      "cyan",         "magenta",
                                         "yellow", "clear",   "light_cyan", "light_magenta"};
// Ink columns written per print, in column order.
constexpr const char* INK_COLUMNS[] = {"ink_primer_corrected",  "ink_white_corrected",      "ink_black_corrected",
                                       "ink_cyan_corrected",    "ink_magenta_corrected",    "ink_yellow_corrected",
                                       "ink_clear_corrected",   "ink_light_cyan_corrected", "ink_light_magenta_corrected"};
const std::set<std::string> ZERO_DECIMAL_CURRENCIES = {"jpy", "krw", "vnd", "clp", "isk", "pyg", "ugx", "xaf",
                                                       "xof", "xpf", "rwf", "gnf", "djf", "kmf", "bif", "vuv"};

const std::vector<std::string> HEADER = {
    "date",          "time",          "filename",        "artwork",          "category",          "preset",
    "preset_code",   "resolution",    "width_in",        "height_in",        "opportunity",       "white",
    "varnish",       "status",        "removed",         "ink_primer_ml",    "ink_white_ml",      "ink_black_ml",
    "ink_cyan_ml",   "ink_magenta_ml", "ink_yellow_ml",  "ink_varnish_ml",   "ink_light_cyan_ml", "ink_light_magenta_ml",
    "ink_total_ml_per_print", "cost_per_print", "currency", "notes", "printer"};

// A value's text the way the history shows it: texts as they stand, whole numbers without a
// fraction, booleans as True/False.
std::string cell_text(const Json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  return util::py_dumps(v);
}

// The first `n` characters (code points) of UTF-8 text.
std::string first_chars(const std::string& s, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && seen++ == n) return s.substr(0, i);
  }
  return s;
}

Json field(const Json& job, const char* key) {
  auto it = job.find(key);
  return it == job.end() ? Json(nullptr) : *it;
}

std::optional<double> as_number(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_string()) return util::parse_double(util::trim(v.get<std::string>()));
  return std::nullopt;
}

// Non-zero (null counts as set): "yes"/"no" of a mask flag.
std::string yes_unless_zero(const Json& v) {
  auto n = as_number(v);
  return (n && *n == 0.0) ? "no" : "yes";
}

struct ExportContext {
  db::JobListQuery query;
  Json prices = Json::object();
  std::string currency;
  bool with_cost = false;
  std::map<std::string, Json> presets;
  Json cfg;
};

std::string job_record(const ExportContext& ctx, const Json& job) {
  const std::string stamp = cell_text(field(job, "timestamp"));
  const auto blank = stamp.find(' ');
  const std::string date = blank == std::string::npos ? stamp : stamp.substr(0, blank);
  const std::string time = blank == std::string::npos ? "" : stamp.substr(blank + 1);

  const std::string preset_name = cell_text(field(job, "preset_name"));
  std::string code;
  if (auto found = ctx.presets.find(preset_name); found != ctx.presets.end() && !preset_name.empty())
    code = rip::preset_code(found->second, ctx.cfg);
  else
    code = first_chars(preset_name, 5);

  std::string status;
  if (const Json pipeline = field(job, "pipeline"); pipeline.is_object()) status = cell_text(field(pipeline, "label"));
  const std::string removed = cell_text(field(job, "removed_at")).empty() ? "no" : "yes";

  std::vector<std::string> f = {csv_guard(date),
                                csv_guard(time),
                                csv_guard(field(job, "filename")),
                                csv_guard(field(job, "family_key")),
                                csv_guard(field(job, "category")),
                                csv_guard(preset_name),
                                csv_guard(code),
                                csv_guard(field(job, "resolution")),
                                csv_num3(field(job, "width_in")),
                                csv_num3(field(job, "height_in")),
                                cell_text(field(job, "opportunity")),
                                yes_unless_zero(field(job, "mask_white")),
                                yes_unless_zero(field(job, "mask_varnish")),
                                csv_guard(status),
                                removed};
  for (const char* col : INK_COLUMNS) f.push_back(csv_num3(field(job, col)));
  Json total = field(job, "ink_total_corrected");
  if (auto n = as_number(total); !n || *n == 0.0) total = field(job, "ink_total_ml");
  f.push_back(csv_num3(total));

  if (ctx.with_cost) {
    double cost = 0.0;
    for (const char* channel : COST_CHANNELS) {
      const double ml = as_number(field(job, ("ink_" + std::string(channel) + "_corrected").c_str())).value_or(0.0);
      const double price = as_number(field(ctx.prices, channel)).value_or(0.0);
      cost += ml / 1000.0 * price;
    }
    if (ZERO_DECIMAL_CURRENCIES.count(ctx.currency)) {
      f.push_back(std::to_string(static_cast<int64_t>(std::nearbyint(cost))));
    } else {
      f.push_back(util::format_fixed(cost, 2));
    }
    f.push_back(ctx.currency);
  } else {
    f.push_back("");
    f.push_back("");
  }
  f.push_back(csv_guard(field(job, "notes")));
  f.push_back(csv_guard(field(job, "printer")));
  return csv_record(f);
}

ExportContext export_context(core::App& app, const web::Request& req) {
  ExportContext ctx;
  ctx.query.limit = static_cast<int64_t>(CSV_EXPORT_BATCH);
  // Each batch starts past the last job of the one before, so a job added or deleted during the
  // download neither repeats a row nor skips one.
  ctx.query.keyset = true;
  ctx.query.search = req.query_arg("search");
  ctx.query.category = req.query_arg("category");
  ctx.query.include_removed = req.has_query("include_removed") ? req.query_flag("include_removed") : true;
  if (std::string since = req.query_arg("since"); !since.empty()) ctx.query.since = since;
  ctx.query.printer = util::trim(req.query_arg("printer"));

  ctx.cfg = app.settings.snapshot();
  if (req.has_query("currency")) {
    const std::string currency = util::to_lower(util::trim(req.query_arg("currency")));
    if (is_currency_code(currency)) ctx.currency = currency;
  }
  if (!ctx.currency.empty()) {
    const Json all = util::get_or(ctx.cfg, "ink_prices", Json::object());
    if (all.is_object()) {
      const Json mine = util::get_or(all, ctx.currency, Json::object());
      if (mine.is_object()) ctx.prices = mine;
    }
    for (auto it = ctx.prices.begin(); it != ctx.prices.end(); ++it)
      if (auto n = as_number(it.value()); n && *n > 0.0) ctx.with_cost = true;
  }
  const Json presets = util::get_or(ctx.cfg, "presets", Json::array());
  if (presets.is_array()) {
    for (const auto& p : presets) {
      if (!p.is_object()) continue;
      const std::string name = cell_text(field(p, "name"));
      if (!name.empty()) ctx.presets.emplace(name, p);
    }
  }
  return ctx;
}

web::Response export_jobs_csv(core::App& app, const web::Request& req) {
  auto ctx = std::make_shared<ExportContext>(export_context(app, req));
  // The first batch is read here, so a database that cannot be read answers the usual error reply
  // instead of a cut-off file.
  auto first = std::make_shared<Json>(db::db_get_jobs(app, ctx->query));
  auto listed = std::make_shared<size_t>(0);
  auto started = std::make_shared<bool>(false);

  web::Response res;
  res.set_header("Content-Type", "text/csv; charset=utf-8");
  res.set_header("Content-Disposition",
                 "attachment; filename=\"quarvel-job-history-" + util::now_local("%Y-%m-%d") + ".csv\"");
  res.stream = [&app, ctx, first, listed, started](std::string& out) {
    Json batch;
    if (!*started) {
      *started = true;
      out += "\xEF\xBB\xBF";
      out += csv_record(HEADER);
      batch = std::move(*first);
    } else {
      ctx->query.limit = static_cast<int64_t>(std::min(CSV_EXPORT_BATCH, CSV_EXPORT_MAX_JOBS - *listed));
      batch = db::db_get_jobs(app, ctx->query);
    }
    for (const auto& job : batch) out += job_record(*ctx, job);
    if (!batch.empty()) {
      const Json& last = batch.back();
      const Json rowid = util::get_or(last, "rowid");
      ctx->query.after = db::JobListCursor{util::get_text(last, "timestamp"),
                                           rowid.is_number_integer() ? rowid.get<int64_t>() : 0};
    }
    *listed += batch.size();
    return batch.size() == CSV_EXPORT_BATCH && *listed < CSV_EXPORT_MAX_JOBS;
  };
  return res;
}

}  // namespace

std::string csv_guard(const Json& value) {
  std::string text = cell_text(value);
  if (!text.empty()) {
    const char c = text[0];
    if (c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r') text.insert(0, "'");
  }
  return text;
}

std::string csv_num3(const Json& value) {
  if (value.is_null()) return "";
  auto n = as_number(value);
  return n ? util::format_fixed(*n, 3) : "";
}

bool is_currency_code(std::string_view code) {
  if (code.size() != 3) return false;
  for (char c : code)
    if (c < 'a' || c > 'z') return false;
  return true;
}

std::string csv_record(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    const std::string& f = fields[i];
    if (f.find_first_of(",\"\r\n") == std::string::npos) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += "\r\n";
  return out;
}

void register_csv_export_route(core::App& app, web::HandlerMap& handlers) {
  handlers["export_jobs_csv"] = [&app](web::Request& req) { return export_jobs_csv(app, req); };
}

}  // namespace tollmark::jobs
