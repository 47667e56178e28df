// Hostile values where a route takes them as text of the request rather than JSON: the arguments
// of its query, the fields of its form, the font file that is a font upload's body. Each is built from the row's well-formed request (or,
// for a form route the day meets in its own steps, from the route's path and a form of its own).
#include <algorithm>
#include <set>

#include "designer/colour/font_catalogue.hpp"
#include "route_requests.hpp"
#include "web/form_upload.hpp"
#include "web/multipart_reader.hpp"
#include "web/request_parser.hpp"

namespace tollmark::shopday {
namespace {

constexpr ArgKind NUMBER = ArgKind::Number, TEXT = ArgKind::Text, PATH = ArgKind::Path, NAME = ArgKind::Name;

// The query arguments each route reads (beside those its row's own query names), as its handler
// reads them.
const std::map<std::string, std::vector<QueryArg>>& args_by_handler() {
  static const std::map<std::string, std::vector<QueryArg>> table = {
      {"api_ping", {{"reclaim", TEXT}}},
      {"api_translations", {{"lang", TEXT}}},
      {"process_progress", {{"progress_token", NAME, true}}},
      {"get_jobs",
       {{"limit", NUMBER}, {"offset", NUMBER}, {"search", TEXT}, {"category", TEXT}, {"feed", TEXT}, {"since", TEXT},
        {"printer", TEXT}, {"by", TEXT}, {"focus", TEXT}, {"max_rips", NUMBER}, {"include_removed", TEXT}}},
      {"export_jobs_csv",
       {{"search", TEXT}, {"category", TEXT}, {"since", TEXT}, {"printer", TEXT}, {"currency", TEXT}, {"include_removed", TEXT}}},
      {"download_job_file", {{"field", TEXT}, {"index", NUMBER}}},
      {"api_job_ripped_image", {{"channel", TEXT}, {"substrate", TEXT}, {"h", NUMBER}, {"page", NUMBER}}},
      {"api_job_ripped_info", {{"page", NUMBER}}},
      {"api_unassigned_ripped_image", {{"channel", TEXT}, {"substrate", TEXT}, {"h", NUMBER}, {"page", NUMBER}}},
      {"api_unassigned_ripped_info", {{"page", NUMBER}}},
      {"api_top_artwork_versions", {{"limit", NUMBER}}},
      {"api_customer_history", {{"exclude", NUMBER}}},
      {"api_queue_art", {{"v", NUMBER}}},
      {"api_queue_list", {{"date", TEXT}}},
      {"art_preview", {{"path", PATH, true}}},
      {"api_save_file_settings", {{"folder", PATH}}},
      {"api_save_file_note", {{"folder", PATH}}},
      {"list_parts_folders", {{"unassigned", TEXT}}},
      {"naming_preview", {{"template", TEXT}}},
      {"api_preview", {{"path", PATH, true}, {"h", NUMBER}, {"hide", TEXT}, {"mode", TEXT}, {"page", NUMBER}}},
      {"api_preview_detail",
       {{"path", PATH, true}, {"vh", NUMBER}, {"x0", NUMBER}, {"y0", NUMBER}, {"x1", NUMBER}, {"y1", NUMBER}, {"hide", TEXT},
        {"mode", TEXT}, {"page", NUMBER}}},
      {"api_preview_seam",
       {{"path", PATH, true}, {"h", NUMBER}, {"page", NUMBER}, {"aspect", NUMBER}, {"strip", NUMBER}, {"marks", TEXT},
        {"mode", TEXT}, {"view", TEXT}, {"hide", TEXT}, {"substrate", TEXT}}},
      {"api_preview_press", {{"path", PATH, true}, {"h", NUMBER}, {"page", NUMBER}, {"hide", TEXT}, {"substrate", TEXT}}},
      {"api_preview_info", {{"path", PATH, true}}},
      {"api_prepare_preview", {{"temp_id", NAME, true}, {"stage", TEXT}, {"hide", TEXT}, {"page", NUMBER}}},
      {"autoprep_artboard_download", {{"filename", TEXT}}},
      {"api_remote_access_qr", {{"which", TEXT}}},
      {"api_lan_firewall", {{"ip", TEXT}, {"fresh", TEXT}}},
      {"api_lan_qr", {{"url", TEXT, true}}},
      {"api_lan_reach", {{"token", TEXT}}},
      {"api_lan_details", {{"ip", TEXT}}},
      {"api_print_log", {{"from", TEXT}, {"to", TEXT}, {"limit", NUMBER}}},
      {"api_designer_fonts", {{"source", TEXT}}},
      {"api_designer_sends", {{"part", TEXT}}},
      {"wizard_detect", {{"machine", TEXT}}},
  };
  return table;
}

// The names of the arguments of a query text ("a=1&b=2").
std::vector<std::string> names_in(const std::string& query) {
  std::vector<std::string> out;
  for (size_t i = 0; i <= query.size();) {
    const size_t amp = std::min(query.find('&', i), query.size());
    const std::string pair = query.substr(i, amp - i);
    if (!pair.empty()) out.push_back(pair.substr(0, pair.find('=')));
    i = amp + 1;
  }
  return out;
}

// `target` with the argument `name` given the raw (already encoded) `value` in place of its own,
// or left out (`drop`); the other arguments as they were.
std::string with_arg(const std::string& target, const std::string& name, const std::string& value, bool drop = false) {
  const size_t q = target.find('?');
  const std::string path = target.substr(0, q), query = q == std::string::npos ? "" : target.substr(q + 1);
  std::string kept;
  for (size_t i = 0; i <= query.size();) {
    const size_t amp = std::min(query.find('&', i), query.size());
    const std::string pair = query.substr(i, amp - i);
    if (!pair.empty() && pair.substr(0, pair.find('=')) != name) kept += (kept.empty() ? "" : "&") + pair;
    i = amp + 1;
  }
  if (!drop) kept += (kept.empty() ? "" : "&") + name + "=" + value;
  return kept.empty() ? path : path + "?" + kept;
}

// The value `name` has in `target`'s query ("" when none).
std::string arg_of(const std::string& target, const std::string& name) {
  const size_t q = target.find('?');
  if (q == std::string::npos) return "";
  const std::string query = target.substr(q + 1);
  for (size_t i = 0; i <= query.size();) {
    const size_t amp = std::min(query.find('&', i), query.size());
    const std::string pair = query.substr(i, amp - i);
    const size_t eq = pair.find('=');
    if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    i = amp + 1;
  }
  return "";
}

RouteRequest shaped(const RouteRequest& base, std::string target, std::string variant, bool may_serve, int status = 0) {
  RouteRequest r = base;
  r.target = std::move(target);
  r.variant = std::move(variant);
  r.may_serve = may_serve;
  r.must_status = status;
  return r;
}

// The hostile values of one argument. A path or a name the route opens or looks up must be refused
// when it is broken; a number or a free text the route may read as it can (a number it cannot read
// as its default, a text as a search that finds nothing), but never answer 500.
void add_query_shapes(const RouteRequest& good, const QueryArg& a, std::vector<RouteRequest>& out) {
  const bool strict = a.kind == PATH || a.kind == NAME;
  const std::string of = " of ?" + a.name;
  const std::string t = good.target;
  // Past what any name or path of the program may be, within the request head's limit.
  out.push_back(shaped(good, with_arg(t, a.name, std::string(20000, 'q')), "hostile query (over-long)" + of, !strict));
  // The argument many times over (the first one is the one read).
  {
    const std::string own = arg_of(t, a.name).empty() ? "1" : arg_of(t, a.name);
    std::string many = with_arg(t, a.name, own);
    // As many as the head holds, 3000 at most: past it is the head's own shape.
    const size_t room = web::MAX_HEAD_BYTES / 2 > many.size() ? web::MAX_HEAD_BYTES / 2 - many.size() : 0;
    const size_t times = std::min<size_t>(3000, room / (a.name.size() + own.size() + 2));
    for (size_t i = 0; i < times; ++i) many += "&" + a.name + "=" + own;
    out.push_back(shaped(good, many, "hostile query (repeated " + std::to_string(times + 1) + " times)" + of, true));
  }
  out.push_back(shaped(good, with_arg(t, a.name, "%zz%e0%80%af%C0%AE%C0%AE%2F%ff%fe%"), "hostile query (bad percent-encoding)" + of,
                       !strict));
  out.push_back(shaped(good, with_arg(t, a.name, "a%00b%0D%0AX-Shop-Day:%201%1B%7F"), "hostile query (NUL and control bytes)" + of,
                       !strict));
  if (a.kind == NUMBER) {
    for (const char* n : {"-1", "-9223372036854775809", "99999999999999999999999999", "1e308", "NaN", "0x7fffffff", "seven", ""})
      out.push_back(shaped(good, with_arg(t, a.name, n), std::string("hostile query (number ") + (*n ? n : "empty") + ")" + of, true));
  } else {
    out.push_back(shaped(good, with_arg(t, a.name, "..%2F..%2F..%2Fetc%2Fpasswd"), "hostile query (..)" + of, !strict));
    out.push_back(shaped(good, with_arg(t, a.name, "..%5C..%5CWindows%5Cwin.ini"), "hostile query (backslashes)" + of, !strict));
  }
  if (a.required) out.push_back(shaped(good, with_arg(t, a.name, "", true), "hostile query (missing)" + of, false));
}

// A form's pieces, as the pages send them.
std::string part(const std::string& boundary, const std::string& disposition, const std::string& content,
                 const std::string& type = "") {
  return "--" + boundary + "\r\nContent-Disposition: form-data" + disposition + "\r\n" +
         (type.empty() ? "" : "Content-Type: " + type + "\r\n") + "\r\n" + content + "\r\n";
}
std::string file_part(const std::string& boundary, const std::string& filename, const std::string& content) {
  return part(boundary, "; name=\"file\"; filename=\"" + filename + "\"", content, "application/pdf");
}

// A PDF of the form's own where the day has none to give (refused before it is looked at).
constexpr const char* SMALL_PDF = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";

// The hostile forms of a route that takes one: its file part left out or nameless, more parts
// than a form may have, a part's head past its limit, its text fields past theirs, a file name past
// its limit, the framing broken (no boundary, cut short, another content type). Each must be
// refused; a file name with folders or a NUL in it, where the row's form is the day's own (its
// answer is one the day may follow), may be taken as a cleaned name.
void add_form_shapes(const RouteRequest& good, const std::string& file, bool own_form, std::vector<RouteRequest>& out) {
  const std::string b = "----ShopDayHostileForm";
  const std::string type = "multipart/form-data; boundary=" + b;
  const std::string end = "--" + b + "--\r\n";
  const auto form = [&](std::string body, std::string variant, bool may_serve = false, int status = 0, std::string ct = "") {
    RouteRequest r = good;
    r.body = std::move(body);
    r.content_type = ct.empty() ? type : std::move(ct);
    r.variant = "hostile form (" + variant + ")";
    r.may_serve = may_serve;
    r.must_status = status;
    out.push_back(std::move(r));
  };
  const std::string whole = file_part(b, "route-hostile.pdf", file) + end;
  form(part(b, "; name=\"note\"", "no file here") + end, "no file part");
  form(part(b, "; filename=\"route-hostile.pdf\"", file, "application/pdf") + end, "a part with no name");
  {
    std::string many;
    for (size_t i = 0; i <= web::MAX_FORM_PARTS; ++i) many += part(b, "; name=\"f" + std::to_string(i) + "\"", "x");
    form(many + whole, "more parts than " + std::to_string(web::MAX_FORM_PARTS), false, 413);
  }
  form("--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"route-hostile.pdf\"\r\nX-Padding: " +
           std::string(web::MAX_PART_HEAD_BYTES + 1024, 'h') + "\r\n\r\n" + file + "\r\n" + end,
       "a part head past " + std::to_string(web::MAX_PART_HEAD_BYTES) + " bytes");
  form(part(b, "; name=\"note\"", std::string(web::MAX_FORM_TEXT_BYTES + 1, 't')) + whole,
       "text fields past " + std::to_string(web::MAX_FORM_TEXT_BYTES) + " bytes", false, 413);
  // Every route that takes a file bounds the name it is given: a longer one is refused, never kept cut.
  form(file_part(b, std::string(web::MAX_UPLOAD_NAME_BYTES * 5, 'n') + ".pdf", file) + end,
       "a file name past " + std::to_string(web::MAX_UPLOAD_NAME_BYTES) + " bytes");
  form(whole, "no boundary", false, 0, "multipart/form-data");
  form(file_part(b, "route-hostile.pdf", file), "cut short");
  form(whole, "sent as JSON", false, 0, "application/json");
  form(whole, "sent as text", false, 0, "text/plain");
  if (own_form) {
    form(file_part(b, "../../../route-hostile.pdf", file) + end, "a file name of folders", true);
    form(file_part(b, std::string("route") + '\0' + "hostile\x01.pdf", file) + end, "NUL and control bytes in the file name", true);
  }
}

// A font upload's body is the font file itself: one that is no font (another file's bytes, none at
// all, a font cut short before its tables or within them) is refused 400; one past the route's
// limit 413 from its length, before a byte of it is read. Nothing of either is kept.
void add_font_shapes(const RouteRequest& good, std::vector<RouteRequest>& out) {
  const auto font = [&](std::string body, std::string variant, int status) {
    RouteRequest r = good;
    r.body = std::move(body);
    r.variant = "hostile font (" + variant + ")";
    r.must_status = status;
    out.push_back(std::move(r));
  };
  font(SMALL_PDF, "a PDF's bytes", 400);
  font("", "an empty body", 400);
  font(good.body.substr(0, 12), "its head alone", 400);
  font(good.body.substr(0, good.body.size() / 3), "cut within its tables", 400);
  std::string past = good.body;
  past.resize(designer::FONT_UPLOAD_MAX + 1, '\0');
  font(std::move(past), "past the route's " + std::to_string(designer::FONT_UPLOAD_MAX >> 20) + " MiB", 413);
}

}  // namespace

std::vector<QueryArg> query_args(const RouteRow& row) {
  std::vector<QueryArg> out;
  std::set<std::string> seen;
  if (const auto it = args_by_handler().find(row.handler); it != args_by_handler().end())
    for (const auto& a : it->second)
      if (seen.insert(a.name).second) out.push_back(a);
  for (const auto& name : names_in(row.query))
    if (seen.insert(name).second) out.push_back({name, name == "path" ? PATH : TEXT, false});
  return out;
}

bool takes_hostile_inputs(const RouteRow& row, const core::RouteEntry& entry) {
  return entry.takes_form || row.body_kind == BodyKind::PdfForm || row.body_kind == BodyKind::Font ||
         method_of_route(row, entry) == "GET";
}

std::vector<RouteRequest> hostile_inputs(const RouteRow& row, const core::RouteEntry& entry, const std::optional<RouteRequest>& good,
                                         const std::string& pdf) {
  std::vector<RouteRequest> out;
  if (good && good->method == "GET")
    for (const auto& a : query_args(row)) add_query_shapes(*good, a, out);
  if (good && good->method == "GET") {
    // The whole head past its limit: the transport refuses it before any route, whether the route
    // reads a query or not (one that reads none is sent an argument of no meaning).
    const std::vector<QueryArg> args = query_args(row);
    const std::string name = args.empty() ? "shop-day-padding" : args.front().name;
    out.push_back(shaped(*good, with_arg(good->target, name, std::string(web::MAX_HEAD_BYTES + 4096, 'q')),
                         "hostile query (past the head's " + std::to_string(web::MAX_HEAD_BYTES) + " bytes)", false, 431));
  }
  // The remote-access code, the one url-encoded form a route reads (its gate, of a POST from
  // outside the LAN), hostile in the ways a query is: refused 401 asking for the code.
  if (good && good->method == "POST" && entry.callers == core::Callers::lan && entry.path.starts_with("/api/")) {
    RouteRequest base = *good;
    base.content_type = "application/x-www-form-urlencoded";
    base.without_code = true;
    base.must_status = 401;
    std::string repeated;
    for (int i = 0; i < 3000; ++i) repeated += (i ? "&" : "") + std::string("ra=000000");
    for (const auto& [variant, body] : std::vector<std::pair<std::string, std::string>>{
             {"over-long", "ra=" + std::string(60000, 'q')},
             {"repeated 3000 times", repeated},
             {"bad percent-encoding", "ra=%zz%e0%80%af%ff%fe%"},
             {"NUL and control bytes", "ra=a%00b%0D%0AX-Shop-Day:%201%1B"},
             {"past the gate's form bytes", "ra=" + std::string(70000, 'q')}}) {
      RouteRequest r = base;
      r.body = body;
      r.variant = "hostile code form (" + variant + ") of ra, from outside";
      out.push_back(std::move(r));
    }
  }
  if (good && row.body_kind == BodyKind::Font) add_font_shapes(*good, out);
  const bool own_form = good && good->content_type.rfind("multipart/form-data", 0) == 0;
  if (own_form) {
    add_form_shapes(*good, pdf.empty() ? SMALL_PDF : pdf, true, out);
  } else if (entry.takes_form) {
    // A route whose forms the day's own steps send (a send, a Prepare or AutoPrep upload, an art
    // drop): its path as it is, its parameters naming nothing that exists.
    RouteRequest base;
    base.method = "POST";
    base.target = path_with_unknown_ids(entry);
    add_form_shapes(base, SMALL_PDF, false, out);
  }
  return out;
}

}  // namespace tollmark::shopday
