#include "jobs/history/job_csv_export.hpp"

#include <array>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include "core/app.hpp"
#include "core/http.hpp"
#include "isi/profiles.hpp"
#include "db/artifacts.hpp"
#include "db/schema.hpp"
#include "jobs/parts/family_key_memo.hpp"
#include "jobs/parts/job_lists.hpp"
#include "jobs/parts/pipeline_summary.hpp"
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

// The columns of a job row the export reads, by position in the statement (-1: the column is not
// there, read as null).
enum Col : size_t {
  C_ID, C_TIMESTAMP, C_FILENAME, C_CATEGORY, C_PRESET, C_RESOLUTION, C_WIDTH, C_HEIGHT, C_OPPORTUNITY,
  C_MASK_WHITE, C_MASK_VARNISH, C_REMOVED, C_INK_TOTAL_CORRECTED, C_INK_TOTAL, C_NOTES, C_PRINTER, C_ROWID,
  C_ADOPTED, C_ADOPTED_STATE, C_STATUS, C_ISI_PARSED, C_INK_FIRST, C_COUNT = C_INK_FIRST + std::size(INK_COLUMNS)
};
constexpr const char* COLUMN_NAMES[C_INK_FIRST] = {
    "id",           "timestamp",    "filename",   "category",           "preset_name",  "resolution",
    "width_in",     "height_in",    "opportunity", "mask_white",        "mask_varnish", "removed_at",
    "ink_total_corrected", "ink_total_ml", "notes", "printer",          "rowid",        "adopted",
    "adopted_state", "status",      "isi_parsed"};
// The members of the job record the pipeline summary reads.
constexpr Col PIPELINE_COLUMNS[] = {C_ADOPTED, C_ADOPTED_STATE, C_STATUS, C_ISI_PARSED, C_TIMESTAMP, C_CATEGORY};

// The cost of a print sums the ink columns, channel by channel.
static_assert(std::size(COST_CHANNELS) == std::size(INK_COLUMNS));

using JobCells = std::array<Json, C_COUNT>;

std::array<int, C_COUNT> column_positions(const db::Statement& st) {
  std::array<int, C_COUNT> pos;
  pos.fill(-1);
  for (int c = st.column_count() - 1; c >= 0; --c) {  // the first of a repeated name wins
    const std::string name = st.column_name(c);
    for (size_t k = 0; k < C_COUNT; ++k)
      if (name == (k < C_INK_FIRST ? COLUMN_NAMES[k] : INK_COLUMNS[k - C_INK_FIRST])) pos[k] = c;
  }
  return pos;
}

// Appends the job's CSV record to `out`.
void append_job_record(std::string& out, core::App& app, const ExportContext& ctx, const JobCells& job,
                       const Json& artifacts) {
  const std::string stamp = cell_text(job[C_TIMESTAMP]);
  const auto blank = stamp.find(' ');
  const std::string date = blank == std::string::npos ? stamp : stamp.substr(0, blank);
  const std::string time = blank == std::string::npos ? "" : stamp.substr(blank + 1);

  const std::string preset_name = cell_text(job[C_PRESET]);
  std::string code;
  if (auto found = ctx.presets.find(preset_name); found != ctx.presets.end() && !preset_name.empty())
    code = rip::preset_code(found->second, ctx.cfg);
  else
    code = first_chars(preset_name, 5);

  Json summarized = Json::object();
  summarized.get_ref<Json::object_t&>().reserve(std::size(PIPELINE_COLUMNS));
  for (Col c : PIPELINE_COLUMNS) summarized[COLUMN_NAMES[c]] = job[c];
  const std::string status = db::pipeline_summary_of(app, summarized, artifacts, util::now_epoch()).label;
  const std::string removed = cell_text(job[C_REMOVED]).empty() ? "no" : "yes";
  const std::string filename = job[C_FILENAME].is_string() ? job[C_FILENAME].get<std::string>() : "";

  bool first = true;
  const auto add = [&out, &first](std::string_view f) {
    if (!first) out += ',';
    first = false;
    append_csv_field(out, f);
  };
  add(csv_guard(date));
  add(csv_guard(time));
  add(csv_guard(job[C_FILENAME]));
  add(csv_guard(app.service<db::FamilyKeyMemo>()->key_of(filename)));
  add(csv_guard(job[C_CATEGORY]));
  add(csv_guard(preset_name));
  add(csv_guard(code));
  add(csv_guard(job[C_RESOLUTION]));
  add(csv_num3(job[C_WIDTH]));
  add(csv_num3(job[C_HEIGHT]));
  add(cell_text(job[C_OPPORTUNITY]));
  add(yes_unless_zero(job[C_MASK_WHITE]));
  add(yes_unless_zero(job[C_MASK_VARNISH]));
  add(csv_guard(status));
  add(removed);
  for (size_t i = 0; i < std::size(INK_COLUMNS); ++i) add(csv_num3(job[C_INK_FIRST + i]));
  const Json* total = &job[C_INK_TOTAL_CORRECTED];
  if (auto n = as_number(*total); !n || *n == 0.0) total = &job[C_INK_TOTAL];
  add(csv_num3(*total));

  if (ctx.with_cost) {
    double cost = 0.0;
    for (size_t i = 0; i < std::size(COST_CHANNELS); ++i) {
      const double ml = as_number(job[C_INK_FIRST + i]).value_or(0.0);
      const double price = as_number(field(ctx.prices, COST_CHANNELS[i])).value_or(0.0);
      cost += ml / 1000.0 * price;
    }
    if (ZERO_DECIMAL_CURRENCIES.count(ctx.currency)) {
      add(std::to_string(static_cast<int64_t>(std::nearbyint(cost))));
    } else {
      add(util::format_fixed(cost, 2));
    }
    add(ctx.currency);
  } else {
    add("");
    add("");
  }
  add(csv_guard(job[C_NOTES]));
  add(csv_guard(job[C_PRINTER]));
  out += "\r\n";
}

// The CSV records of the next batch of jobs after ctx.query.after, appended to `out`; moves the
// cursor past them. Returns the number of jobs written.
size_t append_batch(core::App& app, ExportContext& ctx, std::string& out) {
  db::Connection conn = db::get_db(app);
  auto st = db::job_page_statement(app, conn, ctx.query);
  const auto pos = column_positions(st);
  std::vector<JobCells> rows;
  std::vector<std::string> ids;
  while (st.step()) {
    JobCells& cells = rows.emplace_back();
    for (size_t k = 0; k < C_COUNT; ++k)
      if (pos[k] >= 0) cells[k] = st.get_json(pos[k]);
    ids.push_back(cells[C_ID].is_string() ? cells[C_ID].get<std::string>() : "");
  }
  if (rows.empty()) return 0;
  auto artifacts = db::db_get_artifact_briefs_for_jobs(conn, ids);
  const Json none = Json::array();
  for (size_t i = 0; i < rows.size(); ++i) {
    auto a = artifacts.find(ids[i]);
    append_job_record(out, app, ctx, rows[i], a != artifacts.end() ? a->second : none);
  }
  const JobCells& last = rows.back();
  ctx.query.after = db::JobListCursor{last[C_TIMESTAMP].is_string() ? last[C_TIMESTAMP].get<std::string>() : "",
                                      last[C_ROWID].is_number_integer() ? last[C_ROWID].get<int64_t>() : 0};
  return rows.size();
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
  auto first = std::make_shared<std::string>("\xEF\xBB\xBF" + csv_record(HEADER));
  auto listed = std::make_shared<size_t>(append_batch(app, *ctx, *first));
  auto more = std::make_shared<bool>(*listed == CSV_EXPORT_BATCH);

  web::Response res;
  res.set_header("Content-Type", "text/csv; charset=utf-8");
  res.set_header("Content-Disposition",
                 "attachment; filename=\"quarvel-job-history-" + util::now_local("%Y-%m-%d") + ".csv\"");
  res.stream = [&app, ctx, first, listed, more](std::string& out) {
    if (!first->empty()) {
      out += *first;
      first->clear();
      first->shrink_to_fit();
      return *more && *listed < CSV_EXPORT_MAX_JOBS;
    }
    ctx->query.limit = static_cast<int64_t>(std::min(CSV_EXPORT_BATCH, CSV_EXPORT_MAX_JOBS - *listed));
    const size_t n = append_batch(app, *ctx, out);
    *listed += n;
    return n == CSV_EXPORT_BATCH && *listed < CSV_EXPORT_MAX_JOBS;
  };
  return res;
}

}  // namespace

std::vector<std::string> csv_export_job_columns() {
  std::vector<std::string> out(std::begin(COLUMN_NAMES), std::end(COLUMN_NAMES));
  out.insert(out.end(), std::begin(INK_COLUMNS), std::end(INK_COLUMNS));
  return out;
}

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

void append_csv_field(std::string& out, std::string_view f) {
  if (f.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += f;
    return;
  }
  out += '"';
  for (char c : f) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string csv_record(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    append_csv_field(out, fields[i]);
  }
  out += "\r\n";
  return out;
}

void register_csv_export_route(core::App& app, web::HandlerMap& handlers) {
  handlers["export_jobs_csv"] = [&app](web::Request& req) { return export_jobs_csv(app, req); };
}

}  // namespace tollmark::jobs
