#include "jobs/history/job_csv_export.hpp"

#include <array>
#include <cmath>
#include <iterator>
#include <map>
#include <memory>
#include <future>
#include <set>
#include <system_error>
#include <unordered_map>

#include "core/app.hpp"
#include "core/http.hpp"
#include "isi/profiles.hpp"
#include "db/schema.hpp"
#include "hmi/ink_cost.hpp"
#include "jobs/history/ripped_resolution.hpp"
#include "parts/family_key_memo.hpp"
#include "parts/job_lists.hpp"
#include "parts/pipeline_summary.hpp"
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
    "ink_total_ml_per_print", "cost_per_print", "currency", "notes", "printer",
    // After the columns above, which readers of the file count on: the resolution the ripped file
    // was written at, where it is not the job's own.
    "ripped_resolution"};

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

// Most preset codes an export keeps worked out at once.
constexpr size_t PRESET_CODES_KEPT = 1024;

struct ExportContext {
  parts::JobListQuery query;
  Json prices = Json::object();
  std::string currency;
  bool with_cost = false;
  bool whole_currency = false;  // costs are written without decimals
  std::array<double, std::size(COST_CHANNELS)> price_per_litre{};
  std::map<std::string, Json> presets;
  std::map<std::string, std::string> preset_codes;  // worked out once per preset name
  std::shared_ptr<parts::FamilyKeyMemo> family_keys;
  Json cfg;
};

// The columns of a job row the export reads, by position in the statement (-1: the column is not
// there, read as null).
enum Col : size_t {
  C_ID, C_TIMESTAMP, C_FILENAME, C_CATEGORY, C_PRESET, C_RESOLUTION, C_WIDTH, C_HEIGHT, C_OPPORTUNITY,
  C_MASK_WHITE, C_MASK_VARNISH, C_REMOVED, C_INK_TOTAL_CORRECTED, C_INK_TOTAL, C_NOTES, C_PRINTER, C_ROWID,
  C_ADOPTED, C_ADOPTED_STATE, C_STATUS, C_ISI_PARSED, C_DESTINATION, C_ISI_HDPI, C_ISI_VDPI, C_INK_FIRST, C_COUNT = C_INK_FIRST + std::size(INK_COLUMNS)
};
constexpr const char* COLUMN_NAMES[C_INK_FIRST] = {
    "id",           "timestamp",    "filename",   "category",           "preset_name",  "resolution",
    "width_in",     "height_in",    "opportunity", "mask_white",        "mask_varnish", "removed_at",
    "ink_total_corrected", "ink_total_ml", "notes", "printer",          "rowid",        "adopted",
    "adopted_state", "status",      "isi_parsed", "destination", "isi_hdpi",       "isi_vdpi"};
// The members of the job record the pipeline summary reads.
constexpr Col PIPELINE_COLUMNS[] = {C_ADOPTED, C_ADOPTED_STATE, C_STATUS, C_ISI_PARSED, C_TIMESTAMP, C_CATEGORY};

// The cost of a print sums the ink columns, channel by channel.
static_assert(std::size(COST_CHANNELS) == std::size(INK_COLUMNS));

const char* column_name_of(size_t k) { return k < C_INK_FIRST ? COLUMN_NAMES[k] : INK_COLUMNS[k - C_INK_FIRST]; }

std::vector<std::string> export_columns() {
  std::vector<std::string> out;
  for (size_t k = 0; k < C_COUNT; ++k) out.emplace_back(column_name_of(k));
  return out;
}

// One cell of a batch as the database gave it; text and blob bytes live in the batch's arena.
struct Cell {
  core::ColumnType type = core::ColumnType::Null;
  int64_t integer = 0;
  double real = 0.0;
  size_t at = 0, size = 0;
};
using JobCells = std::array<Cell, C_COUNT>;

// The rows of one batch, read straight from the statement.
struct Batch {
  std::string arena;
  std::vector<JobCells> rows;

  bool is_text(const Cell& c) const { return c.type == core::ColumnType::Text || c.type == core::ColumnType::Blob; }
  std::string_view bytes(const Cell& c) const { return std::string_view(arena).substr(c.at, c.size); }
  // The cell as a JSON value (a blob as its bytes in a string).
  Json json(const Cell& c) const {
    switch (c.type) {
      case core::ColumnType::Integer: return c.integer;
      case core::ColumnType::Real: return c.real;
      case core::ColumnType::Text:
      case core::ColumnType::Blob: return std::string(bytes(c));
      default: return nullptr;
    }
  }
  // A value's text the way the history shows it (see cell_text).
  std::string text(const Cell& c) const {
    switch (c.type) {
      case core::ColumnType::Integer: return std::to_string(c.integer);
      case core::ColumnType::Real: return util::py_dumps(Json(c.real));
      case core::ColumnType::Text:
      case core::ColumnType::Blob: return std::string(bytes(c));
      default: return "";
    }
  }
  std::optional<double> number(const Cell& c) const {
    switch (c.type) {
      case core::ColumnType::Integer: return static_cast<double>(c.integer);
      case core::ColumnType::Real: return c.real;
      case core::ColumnType::Text:
      case core::ColumnType::Blob: return util::parse_double(util::trim(std::string(bytes(c))));
      default: return std::nullopt;
    }
  }
  std::string num3(const Cell& c) const {
    if (c.type == core::ColumnType::Null) return "";
    auto n = number(c);
    return n ? util::format_fixed(*n, 3) : "";
  }
  std::string guarded(const Cell& c) const { return csv_guard_text(text(c)); }
};

std::array<int, C_COUNT> column_positions(const core::Statement& st) {
  std::array<int, C_COUNT> pos;
  pos.fill(-1);
  for (int c = st.column_count() - 1; c >= 0; --c) {  // the first of a repeated name wins
    const std::string name = st.column_name(c);
    for (size_t k = 0; k < C_COUNT; ++k)
      if (name == column_name_of(k)) pos[k] = c;
  }
  return pos;
}

// Appends the job's CSV record to `out`.
void append_job_record(std::string& out, core::App& app, ExportContext& ctx, const Batch& batch,
                       const JobCells& job, const parts::ArtifactTally& artifacts, double now_epoch) {
  const std::string stamp = batch.text(job[C_TIMESTAMP]);
  const auto blank = stamp.find(' ');
  const std::string_view date = std::string_view(stamp).substr(0, blank);
  const std::string_view time = blank == std::string::npos ? "" : std::string_view(stamp).substr(blank + 1);

  const std::string preset_name = batch.text(job[C_PRESET]);
  if (ctx.preset_codes.size() >= PRESET_CODES_KEPT) ctx.preset_codes.clear();  // memory stays flat
  auto [known, fresh] = ctx.preset_codes.try_emplace(preset_name);
  if (fresh) {
    if (auto found = ctx.presets.find(preset_name); found != ctx.presets.end() && !preset_name.empty())
      known->second = isi::preset_code(found->second, ctx.cfg);
    else
      known->second = first_chars(preset_name, 5);
  }
  const std::string& code = known->second;

  Json summarized = Json::object();
  summarized.get_ref<Json::object_t&>().reserve(std::size(PIPELINE_COLUMNS));
  for (Col c : PIPELINE_COLUMNS) summarized[COLUMN_NAMES[c]] = batch.json(job[c]);
  // A job kept here because its hot folder could not be reached never went to the RIP: the pages
  // say so, and so does the export.
  const bool kept_here = batch.text(job[C_DESTINATION]) == "local" && batch.text(job[C_STATUS]) != "failed";
  const std::string status = kept_here ? app.i18n.t("status_local")
                                       : parts::pipeline_summary_of(app, summarized, artifacts, now_epoch).label;
  const char* removed = batch.text(job[C_REMOVED]).empty() ? "no" : "yes";
  const std::string filename = batch.is_text(job[C_FILENAME]) ? std::string(batch.bytes(job[C_FILENAME])) : "";

  bool first = true;
  const auto add = [&out, &first](std::string_view f) {
    if (!first) out += ',';
    first = false;
    append_csv_field(out, f);
  };
  add(csv_guard_text(std::string(date)));
  add(csv_guard_text(std::string(time)));
  add(batch.guarded(job[C_FILENAME]));
  add(csv_guard_text(ctx.family_keys->key_of(filename)));
  add(batch.guarded(job[C_CATEGORY]));
  add(csv_guard_text(preset_name));
  add(csv_guard_text(code));
  add(batch.guarded(job[C_RESOLUTION]));
  add(batch.num3(job[C_WIDTH]));
  add(batch.num3(job[C_HEIGHT]));
  add(batch.text(job[C_OPPORTUNITY]));
  for (Col mask : {C_MASK_WHITE, C_MASK_VARNISH}) {  // non-zero (null counts as set)
    auto n = batch.number(job[mask]);
    add((n && *n == 0.0) ? "no" : "yes");
  }
  add(csv_guard_text(status));
  add(removed);
  for (size_t i = 0; i < std::size(INK_COLUMNS); ++i) add(batch.num3(job[C_INK_FIRST + i]));
  const Cell* total = &job[C_INK_TOTAL_CORRECTED];
  if (auto n = batch.number(*total); !n || *n == 0.0) total = &job[C_INK_TOTAL];
  add(batch.num3(*total));

  if (ctx.with_cost) {
    double cost = 0.0;
    for (size_t i = 0; i < std::size(COST_CHANNELS); ++i) {
      const double ml = batch.number(job[C_INK_FIRST + i]).value_or(0.0);
      cost += ml / 1000.0 * ctx.price_per_litre[i];
    }
    // Rounded as the Jobs page and the Report round the same cost.
    add(hmi::cost_text(cost, ctx.whole_currency ? 0 : 2));
    add(ctx.currency);
  } else {
    add("");
    add("");
  }
  add(batch.guarded(job[C_NOTES]));
  add(batch.guarded(job[C_PRINTER]));
  const Json ripped{{"isi_parsed", batch.json(job[C_ISI_PARSED])}, {"isi_hdpi", batch.json(job[C_ISI_HDPI])},
                    {"isi_vdpi", batch.json(job[C_ISI_VDPI])}, {"resolution", batch.json(job[C_RESOLUTION])}};
  add(other_ripped_resolution(ripped).value_or(""));
  out += "\r\n";
}

// One batch of jobs as read: the cells of each row, their ids and their artifact tallies.
struct ReadBatch {
  Batch batch;
  std::vector<std::string> ids;
  std::unordered_map<std::string, parts::ArtifactTally> artifacts;
};

// The next batch of jobs after query.after; moves the cursor past them.
ReadBatch read_batch(core::App& app, core::Connection& conn, parts::JobListQuery& query) {
  ReadBatch read;
  Batch& batch = read.batch;
  auto st = parts::job_page_statement(app, conn, query);
  const auto pos = column_positions(st);
  batch.rows.reserve(static_cast<size_t>(std::max<int64_t>(0, query.limit)));
  while (st.step()) {
    JobCells& cells = batch.rows.emplace_back();
    for (size_t k = 0; k < C_COUNT; ++k) {
      if (pos[k] < 0) continue;
      Cell& c = cells[k];
      c.type = st.column_type(pos[k]);
      if (c.type == core::ColumnType::Integer) {
        c.integer = st.get_int64(pos[k]);
      } else if (c.type == core::ColumnType::Real) {
        c.real = st.get_double(pos[k]);
      } else if (c.type == core::ColumnType::Text || c.type == core::ColumnType::Blob) {
        const std::string_view b = st.get_bytes(pos[k]);
        c.at = batch.arena.size();
        c.size = b.size();
        batch.arena += b;
      }
    }
    read.ids.push_back(batch.is_text(cells[C_ID]) ? std::string(batch.bytes(cells[C_ID])) : "");
  }
  if (batch.rows.empty()) return read;
  read.artifacts = parts::db_get_artifact_tallies_for_jobs(conn, read.ids);
  const JobCells& last = batch.rows.back();
  query.after = parts::JobListCursor{
      batch.is_text(last[C_TIMESTAMP]) ? std::string(batch.bytes(last[C_TIMESTAMP])) : "",
      last[C_ROWID].type == core::ColumnType::Integer ? last[C_ROWID].integer : 0};
  return read;
}

// The CSV records of a batch, appended to `out`. Returns the number of jobs written.
size_t write_batch(std::string& out, core::App& app, ExportContext& ctx, const ReadBatch& read) {
  const parts::ArtifactTally none;
  const double now = util::now_epoch();
  for (size_t i = 0; i < read.batch.rows.size(); ++i) {
    auto a = read.artifacts.find(read.ids[i]);
    append_job_record(out, app, ctx, read.batch, read.batch.rows[i], a != read.artifacts.end() ? a->second : none, now);
  }
  return read.batch.rows.size();
}

ExportContext export_context(core::App& app, const core::Request& req) {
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
  ctx.query.columns = export_columns();
  ctx.family_keys = app.service<parts::FamilyKeyMemo>();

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
    ctx.whole_currency = ZERO_DECIMAL_CURRENCIES.count(ctx.currency) > 0;
    for (size_t i = 0; i < std::size(COST_CHANNELS); ++i)
      ctx.price_per_litre[i] = as_number(field(ctx.prices, COST_CHANNELS[i])).value_or(0.0);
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

// The batches of one export: the next one is read on a thread of its own while the records of
// the one before are made, so reading and writing overlap. Reads run one after the other, each
// from where the one before stopped, on one connection (whose page cache the next read finds
// warm; no transaction stays open between them); the reply's thread alone makes records.
class ExportBatches {
 public:
  ExportBatches(core::App& app, ExportContext ctx) : app_(app), ctx_(std::move(ctx)), conn_(db::get_db(app)) {}
  ~ExportBatches() {
    if (next_.valid()) next_.wait();
  }
  ExportBatches(const ExportBatches&) = delete;
  ExportBatches& operator=(const ExportBatches&) = delete;

  // Appends the records of the next batch (read now when none is on its way); starts reading the
  // one after when there may be more. Returns whether there may be more.
  bool write_next(std::string& out) {
    ReadBatch read = next_.valid() ? next_.get() : read_batch(app_, conn_, ctx_.query);
    const size_t n = read.batch.rows.size();
    listed_ += n;
    const bool more = n == static_cast<size_t>(ctx_.query.limit) && listed_ < CSV_EXPORT_MAX_JOBS;
    if (more) {
      ctx_.query.limit = static_cast<int64_t>(std::min(CSV_EXPORT_BATCH, CSV_EXPORT_MAX_JOBS - listed_));
      try {
        next_ = std::async(std::launch::async, [this] { return read_batch(app_, conn_, ctx_.query); });
      } catch (const std::system_error&) {
        // No thread to be had: the next batch is read when it is wanted.
      }
    }
    write_batch(out, app_, ctx_, read);
    return more;
  }

 private:
  core::App& app_;
  ExportContext ctx_;  // its query only on the reading thread while a read is on its way
  core::Connection conn_;  // only for reads, one at a time
  size_t listed_ = 0;
  std::future<ReadBatch> next_;
};

core::Response export_jobs_csv(core::App& app, const core::Request& req) {
  auto batches = std::make_shared<ExportBatches>(app, export_context(app, req));
  // The first batch is read here, so a database that cannot be read answers the usual error reply
  // instead of a cut-off file.
  auto first = std::make_shared<std::string>("\xEF\xBB\xBF" + csv_record(HEADER));
  auto more = std::make_shared<bool>(batches->write_next(*first));

  core::Response res;
  res.set_header("Content-Type", "text/csv; charset=utf-8");
  res.set_header("Content-Disposition",
                 "attachment; filename=\"quarvel-job-history-" + util::now_local("%Y-%m-%d") + ".csv\"");
  res.stream = [batches, first, more](std::string& out) {
    if (!first->empty()) {
      out += *first;
      first->clear();
      first->shrink_to_fit();
      return *more;
    }
    return batches->write_next(out);
  };
  return res;
}

}  // namespace

std::vector<std::string> csv_export_job_columns() { return export_columns(); }

std::string csv_guard(const Json& value) { return csv_guard_text(cell_text(value)); }

std::string csv_guard_text(std::string text) {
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

void register_csv_export_route(core::App& app, core::HandlerMap& handlers) {
  handlers["export_jobs_csv"] = [&app](core::Request& req) { return export_jobs_csv(app, req); };
}

}  // namespace tollmark::jobs
