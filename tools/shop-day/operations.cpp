// What the shop does: sends of every road (the send form, the Prepare page, AutoPrep, the designer's
// uploads), refused sends, edits, exports, page loads, prints, queue items, designer documents and
// the LAN devices' calls; each followed, so that the checks know what the line owes.
#include <sys/socket.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "day.hpp"
#include "route_requests.hpp"
#include "designer/place/upload_store.hpp"
#include "isi/isi_naming.hpp"
#include "isi/profiles.hpp"
#include "support/temp_dir.hpp"
#include "web/caller_limits.hpp"

namespace tollmark::shopday {
namespace fs = std::filesystem;

namespace {

constexpr int MANY_PARTS = 3000;  // a form of many small parts
// Requests of a LAN device that resets each connection right after its request, in bursts.
constexpr int LAN_RESET_BURSTS = 10, LAN_RESETS_PER_BURST = 40;
constexpr uint64_t SMALL_DISK_KEPT_FREE_BYTES = uint64_t{128} << 20;
constexpr int BUSY_ASKED_AGAIN = 3;  // a request told the job database is busy is asked again this often
constexpr uint64_t LOG_STARTS_AGAIN_ONE_IN = 10;  // of the printer's prints logged
constexpr double LOG_READ_WAIT_S = 20;            // for the program to link the prints logged before
constexpr uint64_t RIPPED_PAGE_BYTES_MAX = uint64_t{4} << 20;  // the corpus's largest ripped page is 3.1 MB
// The shop clears the printer folder on the small disk of what was printed once the room left there
// is under what its sends keep free and this much more.
constexpr uint64_t SHOP_CLEARS_BELOW_BYTES = SMALL_DISK_KEPT_FREE_BYTES + (uint64_t{96} << 20);
constexpr uint64_t SHOP_FOLDER_HOLDS_BYTES = uint64_t{384} << 20;  // a printer folder or the RIP's output, cleared

// The bytes of the files directly in `folder`.
uint64_t folder_bytes(const fs::path& folder) {
  uint64_t bytes = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code size_ec;
    const auto size = it->is_regular_file(size_ec) ? it->file_size(size_ec) : 0;
    if (!size_ec) bytes += size;
  }
  return bytes;
}
const char* const PAGES[] = {"/", "/jobs", "/queue", "/report", "/api/jobs?limit=50", "/api/jobs/stats", "/api/queue",
                             "/api/designer/docs", "/api/settings", "/api/unassigned"};

std::string token_of(int64_t step) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "sd%07lld-", static_cast<long long>(step));
  return buf;
}

// The PDF with a comment after its end naming the step: every send is a file of its own, so the
// program's file library keeps an object of its own for each (and a refused send's is seen).
std::string marked(std::string pdf, const std::string& token) { return pdf + "\n%" + token + "\n"; }

// A one-page PDF locked by a method the program does not know: it cannot be read, and the
// refusal says so about the file as it was sent.
std::string unknown_lock_pdf() {
  const std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] >>",
                                            "<< /Filter /ShopDayLock >>"};
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const size_t o : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R /Encrypt 4 0 R /ID [<00> <00>] >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace

void Day::track_send(const Step& s, const std::string& token, int part, const Reply& r, bool asked) {
  if (r.status < 200 || r.status >= 300) {
    check(told_truly(r), "no send answered 500 or not at all",
          "a send is answered with a sentence (got " + std::to_string(r.status) + "): " + r.body.substr(0, 300));
    // The program's own copies of the file (its temporary copy, its stage) bear the sent name after
    // a prefix of their own: a refusal names the file as it was sent, never one of those.
    check(r.body.find("_" + token) == std::string::npos && r.body.find("_temp") == std::string::npos,
          "no reply names a path not given",
          "the refusal names the file as it was sent, not the program's copy of it: " + r.body.substr(0, 300));
    refused_.push_back(Refused{s.index, token, asked, false, !program_fault_.empty(), starts_});
    return;
  }
  const Json reply = reply_json(r.body);
  Sent job;
  job.token = token;
  job.part = part;
  const Json entry = reply.value("entry", Json::object());
  const Json pages = util::lenient_parse(util::get_text(entry, "split_output_paths")).value_or(Json::array());
  job.id = util::get_text(reply, "id");
  if (job.id.empty()) job.id = util::get_text(entry, "id");
  std::vector<std::string> placed;
  if (pages.is_array() && !pages.empty()) {
    for (const auto& p : pages)
      if (p.is_string()) placed.push_back(p.get<std::string>());
  } else if (!util::get_text(reply, "output_path").empty()) {
    placed.push_back(util::get_text(reply, "output_path"));
  } else if (!util::get_text(entry, "output_path").empty()) {
    placed.push_back(util::get_text(entry, "output_path"));  // the Prepare page's reply: the job's record alone
  }
  if (!check(!job.id.empty() && !placed.empty(), "a 2xx send names its job and its placed files",
             "the reply names the job and the placed PDF(s): " + r.body.substr(0, 300)))
    return;
  const Json preset = line_.preset_record(part);
  const std::string resolution = util::get_text(reply.contains("resolution") ? reply : entry, "resolution");
  for (const auto& p : placed) {
    const fs::path file(p);
    check(file.parent_path() == line_.hot_folder(part), "a send is placed into its preset's hot folder",
          p + " in " + line_.hot_folder(part).string());
    job.placed.push_back(file.filename().string());
    job.printed.push_back(isi::render_isi_target_name(isi::DEFAULT_ISI_NAMING_TEMPLATE, file.stem().string() + ".isi",
                                                      resolution, line_.part(part), std::nullopt,
                                                      isi::preset_code(preset, Json::object())));
  }
  sent_.push_back(std::move(job));
}

// A send of the step; `tag` makes a second send of one step a file of its own.
void Day::send(const Step& s, bool many, const std::string& tag) {
  const auto& list = many ? corpus_many_ : corpus_one_;
  const fs::path src = list[s.pick % list.size()];
  const auto content = test::read_file(src);
  if (!content) throw std::runtime_error("shop-day: cannot read " + src.string());
  std::string token = token_of(s.index);
  if (!tag.empty()) token.insert(token.size() - 1, tag);
  const int part = part_with_room(s.preset);
  const std::string pdf = marked(*content, token);
  room_for_part_of(s, part, pdf.size());
  const Reply r = send_pdf(token + src.filename().string(), pdf, line_.preset_id(part), RequestKind::WellFormed, road_caller(s));
  track_send(s, token, part, r);
}

// Several callers at once: two operators send (one to each part) while a LAN device deletes a job
// and this PC saves its settings. Each answer is held to what it would be alone: a 2xx send goes
// through the line, a 2xx delete is gone, a 2xx save is in the settings file.
void Day::together(const Step& s) {
  std::vector<Ask> asks;
  std::vector<std::pair<std::string, int>> sends;  // token, part
  for (int k = 0; k < 2; ++k) {
    const fs::path src = corpus_one_[(s.pick >> (8 * k)) % corpus_one_.size()];
    std::string token = token_of(s.index);
    token.insert(token.size() - 1, k ? "y" : "x");
    const int part = part_with_room(k ? 1 - s.preset : s.preset);
    const std::string pdf = marked(test::read_file(src).value_or(""), token);
    room_for_part_of(s, part, pdf.size());
    const std::string boundary = "----ShopDayTogether" + std::to_string(s.index) + "-" + std::to_string(k);
    asks.push_back(Ask{"POST", "/api/process", form_of(boundary, token + src.filename().string(), pdf, line_.preset_id(part)),
                       "multipart/form-data; boundary=" + boundary});
    sends.emplace_back(token, part);
  }
  Sent* victim = pick_job(s.pick >> 16, false, true);
  const std::string victim_id = victim ? victim->id : "";
  if (victim) asks.push_back(Ask{"DELETE", "/api/jobs/" + victim_id, "", "application/json", Caller::LanDevice, s.pick});
  const int volume = static_cast<int>((s.pick >> 24) % 101);
  asks.push_back(Ask{"PUT", "/api/settings", Json{{"alert_volume", volume}}.dump()});
  const std::vector<Reply> got = at_once(asks);
  record_.op("together: callers at once", static_cast<int64_t>(asks.size()));
  for (size_t k = 0; k < sends.size(); ++k) track_send(s, sends[k].first, sends[k].second, got[k], false);
  // track_send may have grown sent_: the victim is found again by its id.
  if (victim) {
    const Reply& r = got[2];
    check(told_truly(r), "no call answered 500 or not at all", "a LAN device's job delete among other callers answered: " + r.body);
    for (auto& j : sent_) {
      if (j.id != victim_id) continue;
      if (r.status >= 200 && r.status < 300) j.deleted = true;
      else j.changed = true;
    }
    if (r.status >= 200 && r.status < 300) {
      const Reply now = call("GET", "/api/jobs/" + victim_id);
      check(now.status == 404, "an acknowledged delete stays deleted",
            victim_id + " answers 404 once its delete answered 2xx; got " + std::to_string(now.status));
    }
  }
  const Reply& saved = got.back();
  if (saved.status >= 200 && saved.status < 300) {
    saved_volume_ = volume;
    check_save_written(volume);
  }
  check(told_truly(saved), "no call answered 500 or not at all", "a settings save among other callers answered: " + saved.body);
}

// A send the program was cut off during: what the program kept of it after its start decides what
// the line owes. A job that lives on with its placed pages goes through the line as any 2xx send;
// none, or a failed one, and the send must have left nothing (as a refused send).
void Day::track_unanswered(const Step& s, const std::string& token, int part) {
  const Reply r = call("GET", "/api/jobs?limit=5&include_removed=1&search=" + token);
  const Json list = reply_json(r.body);
  Json kept;
  for (const auto& job : list.value("jobs", Json::array()))
    if (util::get_text(job, "status") != "failed" && !util::get_text(job, "output_path").empty()) kept = job;
  if (kept.is_object()) {
    record_.op("power cut: a send cut off kept by the program");
    track_send(s, token, part, Reply{200, Json{{"entry", kept}}.dump()});
  } else {
    record_.op("power cut: a send cut off left to nothing");
    refused_.push_back(Refused{s.index, token, false, true});
  }
}

// A LAN device's hostile request to a row of the route table drawn by the step: its path's
// parameters name nothing that exists, and a body that must be refused before anything is done
// (JSON cut short, nested past any limit, empty arrays; for a row that names a thing, also wrong
// types, many keys and a value of megabytes). The program keeps running and its ping answering
// (the day's own checks); an answer that breaks a rule every answer keeps (a 5xx without its
// code, an HTML page from an API route, a 2xx to a body that is no JSON) is a finding, listed.
void Day::hostile(const Step& s) {
  const auto& rows = record_.rows();
  const core::RouteEntry& row = rows[(s.pick >> 8) % rows.size()];
  const std::string method = row.methods[(s.pick >> 20) % row.methods.size()];
  const std::string path = path_with_unknown_ids(row);
  const bool names_thing = row.path.find('<') != std::string::npos;
  std::string body;
  bool no_json = true;
  const int shape = static_cast<int>((s.pick >> 28) % (names_thing ? 6 : 3));
  switch (shape) {
    case 0: body = R"({"name": "cut sh)"; break;
    case 1: body = std::string(200000, '[') + std::string(200000, ']'); break;
    case 2: body = "[" + std::string(1, '[') + "]"; break;  // an unclosed array in an array
    case 3: body = R"({"id": [], "name": {}, "path": 7, "notes": [[]], "preset_id": false, "ids": "all"})"; no_json = false; break;
    case 4: {
      body = "{";
      for (int k = 0; k < 50000; ++k) body += (k ? ",\"k" : "\"k") + std::to_string(k) + "\":[]";
      body += "}";
      no_json = false;
      break;
    }
    default: body = Json{{"notes", std::string(size_t{4} << 20, 'x')}, {"name", std::string(size_t{1} << 20, 'n')}}.dump(); no_json = false;
  }
  if (method == "GET") body.clear();
  const Reply r = lan_call(s.pick, method, path, body, "application/json", RequestKind::Malformed);
  record_.op("hostile request to a row of the route table");
  const std::string where = method + " " + row.path;
  const Json j = reply_json(r.body);
  const bool api = path.rfind("/api/", 0) == 0;
  if (r.status >= 500 && !(j.is_object() && (j.contains("code") || j.contains("error")))) record_.finding(where, std::to_string(r.status) + " without a code");
  if (api && r.status >= 400 && (r.body.find("<html") != std::string::npos || r.body.find("<!doctype") != std::string::npos ||
                                 r.body.find("<!DOCTYPE") != std::string::npos))
    record_.finding(where, std::to_string(r.status) + " as an HTML page");
  if (!body.empty() && no_json && r.status >= 200 && r.status < 300) record_.finding(where, "2xx to a body that is no JSON");
  if (r.status == 0) record_.finding(where, "no answer");
}

// Sends the program must refuse; each must leave nothing behind. A damaged or unusual PDF that the
// program takes after all is followed like any other send.
void Day::send_refused(const Step& s) {
  const std::string token = token_of(s.index);
  const fs::path src = corpus_one_[(s.pick >> 8) % corpus_one_.size()];
  const std::string pdf = marked(test::read_file(src).value_or(""), token);
  room_for_part_of(s, s.preset, pdf.size());
  Reply r;
  const RequestKind bad = RequestKind::Malformed;
  switch (s.pick % 6) {
    case 0: r = send_pdf(token + "unknown-preset.pdf", pdf, "no-such-preset", bad); break;
    case 1: r = send_pdf(token + "not-a-pdf.pdf", "Just words, no PDF at all.\n", line_.preset_id(s.preset), bad); break;
    case 2: r = send_pdf(token + "cut-short.pdf", pdf.substr(0, pdf.size() / 3), line_.preset_id(s.preset), bad); break;
    case 3: {
      const auto locked = test::read_file(o_.corpus / "libreoffice-writer-password.pdf");
      r = send_pdf(token + "locked.pdf", locked.value_or(""), line_.preset_id(s.preset), bad);
      break;
    }
    case 4: r = send_pdf(token + "unknown-lock.pdf", unknown_lock_pdf(), line_.preset_id(s.preset), bad); break;
    default: {
      // A form of many small parts, the PDF last.
      std::string boundary = "shopdayboundary" + std::to_string(s.index), body;
      for (int i = 0; i < MANY_PARTS; ++i)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) + "\"\r\n\r\nx\r\n";
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"preset_id\"\r\n\r\n" +
              line_.preset_id(s.preset) + "\r\n";
      body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + token +
              "many-parts.pdf\"\r\nContent-Type: application/pdf\r\n\r\n" + pdf + "\r\n--" + boundary + "--\r\n";
      r = lan_call(s.pick >> 16, "POST", "/api/process", body, "multipart/form-data; boundary=" + boundary, bad);
    }
  }
  track_send(s, token, s.preset, r, true);
}

// The send of a page (Prepare, AutoPrep), whose reply holds the job's record under "job"; `refused`
// names a send the program must refuse with a 4xx ("" for one it may take).
void Day::track_page_send(const Step& s, const std::string& token, const Reply& sent, const std::string& refused) {
  answered(sent, "the send");
  if (!refused.empty())
    check(sent.status >= 400 && sent.status < 500, "a send the program must refuse is refused",
          refused + " is refused with a 4xx; got " + std::to_string(sent.status) + ": " + sent.body.substr(0, 300));
  Reply tracked = sent;
  if (sent.status >= 200 && sent.status < 300) tracked.body = Json{{"entry", reply_json(sent.body).value("job", Json::object())}}.dump();
  track_send(s, token, s.preset, tracked, !refused.empty());
}

namespace {

// What a page's send must be refused as ("" when it must be served): `road` ("a Prepare send") of
// no part to a preset given a second part; else by the send's variant, 0 (`refused_0`, after the
// road's name) and 1 (no such preset) being refused on purpose.
std::string must_refuse(const std::string& road, bool second_part, int variant, const char* refused_0) {
  if (second_part) return road + " of no part to a preset serving two parts";
  if (variant > 1) return "";
  return road + (variant == 0 ? refused_0 : " to no such preset");
}

}  // namespace

// The Prepare page's road: the PDF uploaded, placed on its artboard, layered, and sent to a preset;
// the working set cleaned up after. Some sends are refused on the way (a preset that does not
// exist, a send before the layers are made): those must leave nothing, as any refused send.
void Day::prepare_send(const Step& asked) {
  Step s = asked;
  s.preset = part_with_room(asked.preset);
  const std::string token = token_of(s.index);
  const fs::path src = corpus_one_[s.pick % corpus_one_.size()];
  const std::string pdf = test::read_file(src).value_or("");
  const Caller by = road_caller(asked);
  const Reply up = post_file("/api/prepare/upload", token + src.filename().string(), marked(pdf, token), "", RequestKind::WellFormed, by);
  const std::string temp_id = util::get_text(reply_json(up.body), "temp_id");
  if (!answered(up, "the Prepare upload")) return;
  if (up.status != 200 || temp_id.empty()) {
    refused_.push_back(Refused{s.index, token, false, false, !program_fault_.empty(), starts_});
    // The page's send of an upload that was never made (its tab left open while the upload
    // failed) is refused too, with a fault on or not: the program's answer to it is judged as a
    // refused send's, and it leaves nothing.
    const Reply none = call_by(by, "POST", "/api/prepare/finalize",
                               Json{{"temp_id", "000000000000"}, {"preset_id", line_.preset_id(s.preset)},
                                    {"filename", token + src.stem().string()}}
                                   .dump(),
                               "application/json", RequestKind::Malformed);
    if (answered(none, "a Prepare send of no upload"))
      check(none.status >= 400 && (none.status < 500 || !program_fault_.empty()), "a send the program must refuse is refused",
            "a Prepare send of no upload is refused with a 4xx (a 5xx with its code only while the program disk has a fault); got " +
                std::to_string(none.status) + ": " + none.body.substr(0, 300));
    return;
  }
  const int variant = static_cast<int>((s.pick >> 12) % 6);
  const Json id{{"temp_id", temp_id}};
  Reply placed = call_by(by, "POST", "/api/prepare/configure", id.dump());
  Reply layered;
  if (answered(placed, "the Prepare placement") && placed.status == 200 && variant != 0) {
    layered = call_by(by, "POST", "/api/prepare/trap", Json{{"temp_id", temp_id}, {"render_dpi", 72}}.dump());
    answered(layered, "the Prepare layering");
  }
  const std::string preset = variant == 1 ? "no-such-preset" : line_.preset_id(s.preset);
  room_for_part_of(s, s.preset, pdf.size());
  const std::string second = variant > 1 ? give_second_part(s) : "";
  const std::string refused = must_refuse("a Prepare send", !second.empty(), variant, " before its layers");
  const Reply sent = call_by(by, "POST", "/api/prepare/finalize",
                             Json{{"temp_id", temp_id}, {"preset_id", preset}, {"filename", token + src.stem().string()}}.dump(),
                             "application/json", refused.empty() ? RequestKind::WellFormed : RequestKind::Malformed);
  take_second_part_back(s, second);
  track_page_send(s, token, sent, refused);
  answered(call_by(by, "POST", "/api/prepare/cleanup", id.dump()), "the Prepare clean-up");
}

// One send in six of the Prepare and AutoPrep roads, with no fault on (the program's clock may be
// set off), is made while the preset's profile serves the other part of the line too: the page
// sends no part, and a send of no part could reach no printer folder, so it must be refused and
// leave nothing. The profile's key when it was given the other part ("" when not), for
// take_second_part_back.
std::string Day::give_second_part(const Step& s) {
  if ((s.pick >> 48) % 6 != 0 || !calm_but_clock()) return "";
  const std::string profile = util::get_text(line_.preset_record(s.preset), "profile_key");
  if (profile.empty()) return "";
  const Reply given = toggle_other_part(s, profile);
  if (!answered(given, "a profile given a second part")) return "";
  if (given.status == 200 && !reply_json(given.body).value("assigned", true)) {
    // The profile served that part already (both parts' presets share it): it was taken off; given back.
    answered(toggle_other_part(s, profile), "a profile's part given back");
    record_.op("a send of no part to a preset serving two parts: not made, the profile serves both parts");
    return "";
  }
  if (given.status != 200) {
    check(false, "with no fault on, a well-formed request of every route is served",
          "the line's profile " + profile + " is given part " + line_.part(s.preset == 0 ? 1 : 0) + " (200, assigned); got " +
              std::to_string(given.status) + ": " + given.body.substr(0, 300));
    return "";
  }
  record_.op("a send of no part to a preset serving two parts");
  return profile;
}

void Day::take_second_part_back(const Step& s, const std::string& profile) {
  if (profile.empty()) return;
  const Reply back = toggle_other_part(s, profile);
  if (answered(back, "a profile's second part taken back"))
    check(back.status == 200 && !reply_json(back.body).value("assigned", true), "with no fault on, a well-formed request of every route is served",
          "the line's profile " + profile + " given part " + line_.part(s.preset == 0 ? 1 : 0) +
              " is taken off it again (200, not assigned); got " + std::to_string(back.status) + ": " + back.body.substr(0, 300));
}

// The profile given the line's other part, or taken off it when it serves it (the route toggles).
Day::Reply Day::toggle_other_part(const Step& s, const std::string& profile) {
  return call("POST", "/api/profiles/" + profile + "/assign", Json{{"tab", line_.part(s.preset == 0 ? 1 : 0)}}.dump());
}

// The AutoPrep page's road: a new artboard, a PDF placed on it as an element, the artboard sent to
// a preset. Some are refused (no such preset, every element hidden), and must leave nothing.
void Day::autoprep_send(const Step& asked) {
  Step s = asked;
  s.preset = part_with_room(asked.preset);
  const std::string token = token_of(s.index);
  const fs::path src = corpus_one_[s.pick % corpus_one_.size()];
  const std::string pdf = marked(test::read_file(src).value_or(""), token);
  const Caller by = road_caller(asked);
  const Reply board = call_by(by, "POST", "/api/autoprep/artboard/new", "{}");
  const std::string board_id = util::get_text(reply_json(board.body), "artboard_id");
  if (!answered(board, "the AutoPrep artboard") || board.status != 200 || board_id.empty()) return;
  const std::string base = "/api/autoprep/artboard/" + board_id;
  const Reply added = post_file(base + "/element", token + src.filename().string(), pdf, "", RequestKind::WellFormed, by);
  const std::string elem = util::get_text(reply_json(added.body), "elem_id");
  if (!answered(added, "the AutoPrep element") || added.status != 200 || elem.empty()) return;
  const int variant = static_cast<int>((s.pick >> 12) % 6);
  Json placed = {{"elem_id", elem}, {"cx_pts", 72}, {"cy_pts", 36}, {"w_pts", 72}, {"h_pts", 72}};
  if (variant == 0) placed["visible"] = false;
  const Json ask = {{"width_in", 2}, {"height_in", 1}, {"elements", Json::array({placed})},
                    {"preset_id", variant == 1 ? "no-such-preset" : line_.preset_id(s.preset)},
                    {"filename", token + src.stem().string()}};
  room_for_part_of(s, s.preset, pdf.size());
  const std::string second = variant > 1 ? give_second_part(s) : "";
  const std::string refused = must_refuse("an AutoPrep send", !second.empty(), variant, " of an empty artboard");
  const Reply sent = call_by(by, "POST", base + "/submit", ask.dump(), "application/json",
                             refused.empty() ? RequestKind::WellFormed : RequestKind::Malformed);
  take_second_part_back(s, second);
  track_page_send(s, token, sent, refused);
}

// The designer's chunked upload: started with its size, sent in chunks of the program's size,
// finished. Some files are padded past a chunk, so that the upload takes two; the program may
// refuse a file it cannot read (4xx), never with a 500.
void Day::designer_upload(const Step& s) {
  const std::string token = token_of(s.index);
  const fs::path src = corpus_one_[s.pick % corpus_one_.size()];
  std::string content = test::read_file(src).value_or("");
  if ((s.pick >> 20) % 3 == 0) content += "\n%" + std::string(designer::UPLOAD_CHUNK_BYTES, ' ') + "\n";
  const Caller by = road_caller(s);
  const Reply started = call_by(by, "POST", "/api/designer/uploads",
                                Json{{"name", token + src.filename().string()}, {"bytes", content.size()}}.dump());
  const std::string id = util::get_text(reply_json(started.body), "id");
  if (!answered(started, "a designer upload's start") || started.status != 201 || id.empty()) return;
  const size_t chunk = designer::UPLOAD_CHUNK_BYTES;
  for (size_t n = 0; n * chunk < content.size(); ++n) {
    const Reply out = call_by(by, "PUT", "/api/designer/uploads/" + id + "/" + std::to_string(n), content.substr(n * chunk, chunk),
                              "application/octet-stream");
    if (!answered(out, "a designer upload's chunk") || out.status != 200) return;
  }
  const Reply done = call_by(by, "POST", "/api/designer/uploads/" + id + "/finish");
  if (answered(done, "a designer upload's finish") && done.status == 200) uploads_.push_back(id);
}

// While the hot folder of part 1 is full, a send to it finds no room, or room for some quarters of
// its file: the send is refused part way, after its source is kept and some of its pages are
// written, or finds room for all of them.
// A long day's ripped files would fill the small printer disk by themselves, and a send's pages
// land there some seconds after its answer: once the room left there, less what the sends not yet
// seen through may still bring, is short, that part's sends go to the other part. While a fault
// fills that disk, the room it had before counts, so the fault still meets sends.
int Day::part_with_room(int part) const {
  if (part != 1 || !line_.printer_disk()) return part;
  const uint64_t room =
      full_disk_ == line_.printer_disk() ? printer_room_before_fill_ : line_.printer_disk()->free_bytes();
  uint64_t coming = 0;
  for (const auto& j : sent_)
    if (j.part == 1 && !j.deleted && !j.ready) coming += std::max<uint64_t>(j.placed.size(), 1) * RIPPED_PAGE_BYTES_MAX;
  if (room >= SMALL_DISK_KEPT_FREE_BYTES + coming) return part;
  ++sends_moved_;
  return 0;
}

// Whether the program has linked every print logged so far (asked for LOG_READ_WAIT_S at most): a
// log started again before the program read it takes its last entries with it, prints no program
// could link, so the day starts it again only once they are read.
bool Day::prints_linked_so_far() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(LOG_READ_WAIT_S);
  for (const auto& j : sent_) {
    if (j.deleted || j.prints == 0) continue;
    for (;;) {
      const Json job = reply_json(call("GET", "/api/jobs/" + j.id).body);
      const Json prints = job.is_object() ? job.value("prints", Json::object()) : Json::object();
      if (prints.is_object() && prints.value("printed", 0) >= j.prints - j.prints_past_their_names()) break;
      if (std::chrono::steady_clock::now() >= until) return false;
      call("GET", "/api/print-log");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  return true;
}

// The shop's operator clears the ripped files already through the line out of the printer folder on
// the small disk once its room runs short, as a shop clears a printer's folder of the jobs it ran:
// else a long day's files fill that disk, every send of its part goes to the other part and the
// small disk's faults meet no send for the rest of the day. The jobs stay on the program's list; a
// file the program publishes again is one of its own. Not while a fault fills the disk (the fault's
// room is the point), and not a file of a send not yet seen through or asked something of since.
// The other printer folders and the RIP's output folder are cleared likewise, the oldest jobs first,
// once they hold SHOP_FOLDER_HOLDS_BYTES, down to half of it: a long day then keeps to a bounded part
// of this machine's disk, so that several run side by side. (The RIP's output keeps the files of
// jobs not yet through, the ones the RIP leaves that no job owns, and the newest ones.)
void Day::clear_printed_files() {
  const auto through = [](const Sent& j) { return !j.deleted && j.ready && !j.changed; };
  const auto clear_printed = [&](Sent& j, const fs::path& folder) {
    for (const auto& name : j.printed) {
      std::error_code ec;
      if (fs::remove(folder / name, ec)) ++files_cleared_;
    }
    j.cleared.insert(j.cleared.end(), j.printed.begin(), j.printed.end());
    j.printed.clear();
  };
  test::SmallDisk* small = line_.printer_disk();
  if (small && full_disk_ != small && small->free_bytes() < SHOP_CLEARS_BELOW_BYTES)
    for (auto& j : sent_)
      if (j.part == 1 && through(j) && !j.printed.empty()) clear_printed(j, line_.printer_folder(1));
  for (int part = 0; part < Line::PARTS; ++part) {
    if (small && part == 1) continue;
    const fs::path folder = line_.printer_folder(part);
    if (folder_bytes(folder) < SHOP_FOLDER_HOLDS_BYTES) continue;
    for (auto& j : sent_) {
      if (j.part != part || !through(j) || j.printed.empty()) continue;
      clear_printed(j, folder);
      if (folder_bytes(folder) < SHOP_FOLDER_HOLDS_BYTES / 2) break;
    }
  }
  const fs::path output = line_.rip_output();
  if (folder_bytes(output) < SHOP_FOLDER_HOLDS_BYTES) return;
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(output, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".isi") files.push_back(it->path());
  for (auto& j : sent_) {
    if (!through(j) || j.printed.size() + j.cleared.size() == 0) continue;
    std::string token = "__tm" + j.id;
    std::erase(token, '-');
    for (const auto& f : files)
      if (f.filename().string().find(token) != std::string::npos) {
        std::error_code removed;
        if (fs::remove(f, removed)) ++output_cleared_, j.output_cleared = true;
      }
    if (folder_bytes(output) < SHOP_FOLDER_HOLDS_BYTES / 2) break;
  }
}

void Day::room_for_part_of(const Step& s, int part, size_t bytes) {
  if (part != 1 || !full_disk_ || full_disk_ != line_.hot_disk()) return;
  full_disk_->free_up();
  // Room for none, some or all of the pages of the send (its pages together are about its size
  // or more), in quarters of its size.
  full_disk_->fill_leaving(bytes * ((s.pick >> 40) % 12) / 4);
}

Day::Sent* Day::newest_job() {
  for (auto it = sent_.rbegin(); it != sent_.rend(); ++it)
    if (!it->deleted && !it->kept) return &*it;
  return nullptr;
}

Day::Sent* Day::pick_job(uint64_t pick, bool ready_only, bool deletable) {
  std::vector<Sent*> live;
  for (auto& j : sent_)
    if (!j.deleted && (!ready_only || j.ready) && (!deletable || !j.kept)) live.push_back(&j);
  if (live.empty()) return nullptr;
  return live[pick % live.size()];
}

// A LAN device is trusted with the routes, not with the PC: its settings save is taken, its choice
// of the RIP's folder (and the outside caller's, with the code) and its end of the program are refused 403, also when it resets each such
// request right after sending it, and nothing of them changes. Without the day's LAN its calls
// come from this PC, which may do all of that: then only the save is asked.
void Day::lan_device(const Step& s) {
  last_lan_step_ = s.index;
  const uint64_t device = s.pick;
  const int volume = static_cast<int>((s.pick >> 8) % 101);
  const Reply saved = lan_call(device, "PUT", "/api/settings", Json{{"alert_volume", volume}}.dump());
  if (saved.status >= 200 && saved.status < 300) {
    saved_volume_ = volume;
    check_save_written(volume);
  }
  answered(saved, "a LAN device's settings save");
  check(saved.status != 401 && saved.status != 403, "LAN devices are served",
        "a LAN device's settings save is served; got " + std::to_string(saved.status) + ": " + saved.body.substr(0, 300));
  if (!lan()) return;
  const std::string folder = Json{{"onyx_root", "/srv/shop-day-elsewhere-" + std::to_string(s.index)}}.dump();
  const std::string quit = R"({"force":true})";
  const Reply chosen = lan_call(device, "PUT", "/api/settings", folder, "application/json", RequestKind::NotTheCallers);
  check(chosen.status == 403, "a LAN device is refused what only this PC may",
        "a LAN device's choice of the RIP's folder is refused 403; got " + std::to_string(chosen.status) + ": " + chosen.body.substr(0, 300));
  // The outside caller with the code is let in as a LAN device is, to no more.
  if (outside()) {
    const Reply outsider = outside_call("PUT", "/api/settings", folder, "application/json", RequestKind::NotTheCallers);
    check(outsider.status == 403, "a LAN device is refused what only this PC may",
          "an outside caller's choice of the RIP's folder, with the remote-access code, is refused 403; got " +
              std::to_string(outsider.status) + ": " + outsider.body.substr(0, 300));
  }
  if (!check_refused_looks(device)) return;
  const Reply ended = lan_call(device, "POST", "/api/quit", quit, "application/json", RequestKind::NotTheCallers);
  check(ended.status == 403, "a LAN device is refused what only this PC may",
        "a LAN device's end of the program is refused 403; got " + std::to_string(ended.status) + ": " + ended.body.substr(0, 300));
  // In bursts: every request of a burst is sent before the first is reset, so that some resets
  // come before the program has taken their connections.
  for (int burst = 0; burst < LAN_RESET_BURSTS && line_.server_running(); ++burst) {
    std::vector<int> sent;
    for (int i = 0; i < LAN_RESETS_PER_BURST; ++i) {
      const int fd = device_socket(device);
      const std::string request = i % 2 ? lan_request("POST", "/api/quit", quit) : lan_request("PUT", "/api/settings", folder);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<uint16_t>(line_.port()));
      ::inet_pton(AF_INET, called_address().c_str(), &to.sin_addr);
      if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
          ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
        sent.push_back(fd);
      else if (fd >= 0)
        ::close(fd);
    }
    for (const int fd : sent) {
      const linger now{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
      ::close(fd);
    }
  }
  // A request that resets is still its caller's: the device's next call finds the program up, its
  // folder as this PC chose it. (While the program still works through the device's requests, the
  // device's own threads are busy: it is told to come back, and does, as the answer asks.)
  Reply after = lan_call(device, "GET", "/api/ping");
  for (int again = 0; again < BUSY_ASKED_AGAIN && after.status == 503 && line_.server_running(); ++again) {
    std::this_thread::sleep_for(std::chrono::seconds(web::BUSY_RETRY_AFTER_S));  // its Retry-After
    after = lan_call(device, "GET", "/api/ping");
  }
  check(after.status == 200 && line_.server_running(), "a LAN device is refused what only this PC may",
        "the program still runs after a LAN device's requests to end it that reset at once; the ping got " +
            std::to_string(after.status));
  check_folder_kept();
}

// One step of the shop's own work.
void Day::operation(const Step& s) {
  switch (s.op) {
    case Op::SendOnePage:
      if ((s.pick >> 44) % 6 == 0) together(s);
      else send(s, false);
      break;
    case Op::SendManyPages: send(s, true); break;
    case Op::SendRefused: send_refused(s); break;
    case Op::SettingsSave: {
      const int volume = static_cast<int>(s.pick % 101);
      const Reply r = call("PUT", "/api/settings", Json{{"alert_volume", volume}}.dump());
      if (r.status >= 200 && r.status < 300) {
        saved_volume_ = volume;
        check_save_written(volume);
      }
      check(told_truly(r), "no call answered 500 or not at all", "a settings save answered: " + r.body);
      break;
    }
    case Op::JobEdit: {
      if (Sent* j = pick_job(s.pick, false, false)) {
        const std::string notes = "Day note " + std::to_string(s.index);
        const Reply r = call("PUT", "/api/jobs/" + j->id + "/notes", Json{{"notes", notes}}.dump());
        if (r.status >= 200 && r.status < 300) {
          j->notes = notes;
          // Told truly: the edit answered 2xx is the job's when it is answered.
          const Reply now = call("GET", "/api/jobs/" + j->id);
          check(now.status == 200 && util::get_text(reply_json(now.body), "notes") == notes, "a 2xx edit is there when answered",
                j->id + ": the notes \"" + notes + "\" answered 2xx are the job's; GET says " + std::to_string(now.status) + " " +
                    now.body.substr(0, 200));
        }
        j->changed = true;
        check(told_truly(r), "no call answered 500 or not at all", "a job edit answered: " + r.body);
      }
      break;
    }
    case Op::JobDelete: {
      // One delete in three takes the newest job, so that the next send's row (and its records)
      // take the rowids the deleted job's had.
      if (Sent* j = (s.pick >> 45) % 3 == 0 ? newest_job() : pick_job(s.pick, false, true)) {
        const Reply r = call("DELETE", "/api/jobs/" + j->id);
        if (r.status >= 200 && r.status < 300) {
          j->deleted = true;
          const Reply now = call("GET", "/api/jobs/" + j->id);
          check(now.status == 404, "an acknowledged delete stays deleted",
                j->id + " answers 404 once its delete answered 2xx; got " + std::to_string(now.status));
        }
        check(told_truly(r), "no call answered 500 or not at all", "a job delete answered: " + r.body);
      }
      break;
    }
    case Op::ExportCsv: {
      const Reply r = call("GET", "/api/jobs/export.csv");
      check(r.status == 200 && r.body.find("notes") != std::string::npos, "exports answer",
            "the CSV export answers 200 with its header; got " + std::to_string(r.status));
      break;
    }
    case Op::PageLoad: {
      if (lan() && (s.pick >> 44) % 3 == 0) {
        hostile(s);
        break;
      }
      const std::string page = PAGES[s.pick % std::size(PAGES)];
      const Reply r = call("GET", page);
      // A page whose files the program disk cannot read now may say so, with its code.
      const bool told = program_fault_ == "unreadable" && r.status >= 400 && r.status != 404 && told_truly(r);
      check(r.status == 200 || told, "pages load", page + " answers 200; got " + std::to_string(r.status) + " " + r.body.substr(0, 200));
      break;
    }
    case Op::LogPrint: {
      // The printer prints what its folder holds: not a file the shop cleared out of it.
      if (Sent* j = pick_job(s.pick, true, false); j && !j->printed.empty()) {
        const std::string name = j->printed[(s.pick >> 16) % j->printed.size()];
        // Now and then the printer's log starts again before the print: the prints logged after it
        // are linked all the same, and none logged before it twice.
        if ((s.pick >> 40) % LOG_STARTS_AGAIN_ONE_IN == 0 && prints_linked_so_far()) {
          line_.start_log_again();
          record_.op("log-print: the printer's log started again");
        }
        line_.log_print(fs::path(name).stem().string());
        ++j->prints;
        j->renames_since_print.push_back(0);
        j->changed = true;
        call("GET", "/api/print-log");  // the print log page asks for a fresh read
      }
      break;
    }
    case Op::QueueAdd: {
      if (Sent* j = pick_job(s.pick, true, false)) {
        const Reply r = call("POST", "/api/queue", Json{{"job_id", j->id}, {"customer", "Day customer"}}.dump());
        const Json body = reply_json(r.body);
        if (r.status >= 200 && r.status < 300 && body.contains("id")) {
          queue_items_.push_back(body["id"].get<int64_t>());
          j->kept = true;
        }
        check(told_truly(r), "no call answered 500 or not at all", "a queue add answered: " + r.body);
      }
      break;
    }
    case Op::DesignerDoc: {
      const Json doc = {{"schemaVersion", 1}, {"name", "Day design " + std::to_string(s.index)}, {"partId", ""}};
      Reply r = call("POST", "/api/designer/docs", Json{{"doc", doc}}.dump());
      // A job database another writer held past its wait is told as busy, to be asked again: the
      // day asks again as told, a few times (a machine under a heavy load meets it).
      for (int again = 0; again < BUSY_ASKED_AGAIN && r.status == 503 && util::get_text(reply_json(r.body), "code") == "database_busy"; ++again) {
        record_.op("designer: the job database busy, asked again");
        r = call("POST", "/api/designer/docs", Json{{"doc", doc}}.dump());
      }
      const Json body = reply_json(r.body);
      if (r.status >= 200 && r.status < 300 && !util::get_text(body, "id").empty()) designs_.push_back(util::get_text(body, "id"));
      check(r.status == 201 || (!program_fault_.empty() && r.status != 201 && told_truly(r) && r.status >= 400), "designer documents are made",
            "a design create answers 201; got " + std::to_string(r.status) + ": " + r.body.substr(0, 300));
      break;
    }
    case Op::PrepareSend: prepare_send(s); break;
    case Op::DesignerUpload: designer_upload(s); break;
    case Op::AutoPrepSend: autoprep_send(s); break;
    case Op::LanDevice: lan_device(s); break;
    case Op::LanFlood: lan_flood(s); break;
    case Op::RouteCall: route_call(s); break;
    case Op::Settle: settle(false); break;
    default: break;
  }
}

}  // namespace tollmark::shopday
