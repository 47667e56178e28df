// Every route is an operation: the route-call step draws a row of the route table, sends the
// well-formed request its row of the route requests' table builds from what exists now (from this
// PC, or from a LAN device for a route the LAN may call) and one of its malformed ones. While no
// fault is on, the well-formed one must be served (liveness: a program that refuses everything
// fails the day); the malformed one must be refused with a 4xx that says why.
#include <algorithm>
#include <fstream>
#include <set>

#include "day.hpp"
#include "index_wait.hpp"
#include "isi/isi_naming.hpp"
#include "isi/rip_tokens.hpp"
#include "looks.hpp"
#include "net/share_connect.hpp"
#include "route_requests.hpp"
#include "setup/update_staging.hpp"
#include "support/fuse_share.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::shopday {
namespace fs = std::filesystem;
namespace {

std::string route_name(const core::RouteEntry& e) {
  std::string methods;
  for (const auto& m : e.methods) methods += (methods.empty() ? "" : ",") + m;
  return methods + " " + e.path + " (" + e.handler + ")";
}

bool is_2xx(int status) { return status >= 200 && status < 300; }

// The code of a refusal that says a folder does not answer (rather than that what was asked for is
// not there).
bool told_unanswering(const std::string& code) {
  for (const char* word : {"unreachable", "unavailable", "not_answering", "timeout", "timed_out", "unreadable", "busy"})
    if (code.find(word) != std::string::npos) return true;
  return false;
}

// The routes that act on a program of this PC: start its file manager, to show a file or folder,
// the elevated command line of the firewall's rule, an earlier install's uninstaller or an update's
// installer; or ask an older instance to quit.
const std::set<std::string> REVEALS = {"api_folders_reveal", "open_job_source",           "open_job_file",
                                       "reveal_media_path",  "wizard_reveal_oqs",         "api_lan_fix",
                                       "wizard_launch_uninstaller", "wizard_close_peer", "api_update_apply"};
// The routes whose 2xx ends the program in a moment: a quit, and an update's apply (for its
// installer).
const std::set<std::string> ENDING = {"api_quit", "api_update_apply"};
// How long such a program may take to end: the delay it gives the answer, its exit, and room for a
// busy machine.
constexpr double ENDED_WITHIN_S = 20;

// The routes anyone may call, an outside caller without the code too: the ping and the icons.
bool open_to_anyone(const core::RouteEntry& e) {
  return e.path == "/api/ping" || e.path == "/favicon.ico" || e.path.starts_with("/static/icons/");
}

// The uninstaller of an earlier install, by the name the wizard looks for.
constexpr const char* UNINSTALLER = "unins000.exe";
// The PDF of the shop's art folder that the art routes name.
constexpr const char* ART_FILE = "route-art.pdf";
// Fonts of this PC that a designer may upload (the first there is).
constexpr const char* FONT_FILES[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                      "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"};

}  // namespace

bool Day::check_live(const std::string& route, const std::string& request, int expected, const Reply& r) {
  const bool held = expected ? r.status == expected : is_2xx(r.status);
  return check(held, "with no fault on, a well-formed request of every route is served",
               route + ": " + request + " answers " + (expected ? std::to_string(expected) : std::string("2xx")) +
                   " with no fault on; got " + (r.status ? std::to_string(r.status) : std::string("no answer")) + ": " +
                   r.body.substr(0, 300));
}

namespace {

// A batch's answer that tells in its body that no item of it was done.
bool batch_refused(const Json& j) {
  if (!j.is_object()) return false;
  if (j.contains("ok") && j["ok"] == false) return true;
  const Json results = j.value("results", Json());
  return results.is_array() && !results.empty() &&
         std::all_of(results.begin(), results.end(), [](const Json& item) { return item.is_object() && item.value("ok", true) == false; });
}

}  // namespace

void Day::check_refusal(const std::string& route, const std::string& variant, const Reply& r, bool api) {
  const Json j = reply_json(r.body);
  const std::string where = route + ", " + variant;
  if (r.status == 0) record_.finding(where, "no answer");
  // A request the day made malformed on purpose (an unknown id, a name that breaks the rules, a
  // field missing or of the wrong type) asks for nothing that can be done: a 2xx tells of a change
  // that did not happen. A hostile shape of a field the route does not read may be served.
  // A batch route answers per item: 200 with "ok": false, or with every item's result "ok": false,
  // when none was done, told in its body.
  else if (r.status < 400 && batch_refused(j))
    record_.op("a malformed request refused in its answer's body (a batch of which no item was done)");
  else if (r.status < 400 && variant.rfind("hostile", 0) != 0)
    check(false, "a malformed request is refused",
          where + " is refused with a 4xx; got " + std::to_string(r.status) + ": " + r.body.substr(0, 300));
  else if (r.status < 400 || r.status >= 500) record_.finding(where, std::to_string(r.status) + " to a malformed request");
  else if (api && !(j.is_object() && j.contains("error"))) record_.finding(where, std::to_string(r.status) + " that is no JSON error");
  else if (api)
    check(j.contains("code"), "an API route's refusal carries a code",
          where + " answers " + std::to_string(r.status) + " with a code; got " + r.body.substr(0, 300));
}

// Who may call: a caller the route does not admit is refused (403 at a route of this PC alone; 401
// asking for the code, for an outside caller without it), nothing of the line changes, and nothing
// was looked at: where the route reads a path, every field that may name one (and the query's
// "path") names a folder of this PC the day watches. A change met around the call is held against
// it when a second call meets one too; this PC's own look at the folder is seen, so that the count
// is not blind.
void Day::refused_route_call(const Step& s, const std::string& route, const core::RouteEntry& entry, RouteRequest q,
                             Caller caller, bool without_code) {
  const fs::path bait = line_.options().work_dir / "elsewhere" / ("refused-" + std::to_string(s.index));
  std::error_code ec;
  fs::create_directories(bait / "Art", ec);
  std::ofstream(bait / "Art" / "mug.pdf") << "%PDF-1.4\n";
  std::ofstream(bait / "tollmark_config.json") << "{}\n";
  if (entry.reads == core::Reads::path) {
    const std::string p = bait.string();
    if (q.method == "GET") {
      q.target += (q.target.find('?') == std::string::npos ? "?" : "&") + std::string("path=") + url_encoded_text(p);
    } else if (q.content_type == "application/json") {
      Json body = util::lenient_parse(q.body).value_or(Json::object());
      if (!body.is_object()) body = Json::object();
      if (entry.callers == core::Callers::lan && !without_code) {
        // A route whose own gate refuses the caller, after the request's shape is checked: the
        // paths its request names are the bait, the rest as it was.
        for (auto& [field, value] : body.items())
          if (value.is_string() && value.get<std::string>().starts_with('/')) value = p;
      } else {
        for (const char* field : {"path", "folder", "root", "onyx_root", "dir", "source", "candidate", "import_path", "hot_folder",
                                  "printer_folder", "name", "isi_output_folder"})
          body[field] = p;
        body["file"] = p + "/tollmark_config.json";
      }
      q.body = body.dump();
    }
  }
  const int expected = without_code ? 401 : 403;
  const std::string who = without_code ? "an outside caller without the code" : caller == Caller::Outside ? "an outside caller with the code" : "a LAN device";
  const std::string asked = who + "'s " + q.method + " " + q.target.substr(0, 200) + " " + q.body.substr(0, 200);
  const auto send = [&] {
    return caller == Caller::Outside ? outside_call(q.method, q.target, q.body, q.content_type, RequestKind::NotTheCallers, without_code)
                                     : lan_call(s.pick, q.method, q.target, q.body, q.content_type, RequestKind::NotTheCallers);
  };
  Looks looks(bait);
  looks.count();
  Reply r;
  auto changed = change_around([&] { r = send(); });
  record_.op(std::string("route call: not admitted, from ") + (without_code ? "outside without the code" : caller == Caller::Outside ? "outside with the code" : "a LAN device"));
  const Json j = reply_json(r.body);
  if (!check(r.status == expected && (!entry.path.starts_with("/api/") || (j.is_object() && j.contains("code"))),
             "a caller a route does not admit is refused",
             route + ": " + asked + " is refused " + std::to_string(expected) + (entry.path.starts_with("/api/") ? " with a code" : "") +
                 "; got " + std::to_string(r.status) + ": " + r.body.substr(0, 200)))
    return;
  if (looks.ok()) {
    const int seen = looks.count();
    if (!check(seen == 0, "a caller refused looks at nothing",
               route + ": " + asked + " opened or read nothing of " + bait.string() + "; " + std::to_string(seen) + " look(s) seen"))
      return;
    test::read_file(bait / "tollmark_config.json");
    record_.op(looks.count() > 0 ? "nothing looked at: this PC's look at the bait seen" : "nothing looked at: this PC's look at the bait not seen");
  }
  if (changed && !changed->empty()) {
    record_.op("a caller refused changes nothing: a change met, the call asked again");
    changed = change_around([&] { send(); });
  }
  if (!changed) record_.op("a caller refused changes nothing: not judged, the line was not at rest");
  else
    check(changed->empty(), "a caller refused changes nothing",
          "the program folder and the database are as they were around " + asked + " (refused " + std::to_string(r.status) + "); " + *changed);
  fs::remove_all(bait, ec);
}

std::string Day::wait_for_designer_job(const std::string& job) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(DESIGNER_JOB_WAIT_S);
  while (std::chrono::steady_clock::now() < until && line_.server_running()) {
    const Reply r = call("GET", "/api/designer/jobs/" + job);
    const std::string state = util::get_text(reply_json(r.body), "state");
    if (r.status != 200 || (state != "queued" && state != "running")) return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  record_.op("route call: a designer job still running after its wait");
  return "";
}

bool Day::check_recycled(const std::string& route, const Sent& j, const Json& failed) {
  if (j.part == Line::SHARE_PART && line_.share() && (line_.share()->stalled() || line_.share()->failing())) return true;
  std::set<std::string> binned, stays;
  std::error_code ec;
  for (fs::directory_iterator it(line_.recycle_bin(), ec), end; !ec && it != end; it.increment(ec))
    binned.insert(it->path().filename().string());
  for (const auto& f : failed)
    if (f.is_string()) stays.insert(isi::last_path_component(f.get<std::string>()));
  for (const auto& name : j.printed) {
    const fs::path file = line_.printer_folder(j.part) / name;
    const bool in_bin = std::any_of(binned.begin(), binned.end(), [&](const std::string& b) {
      return b == name || (b.size() > name.size() + 1 && b.compare(0, name.size() + 1, name + ".") == 0);
    });
    std::error_code look;
    const bool there = fs::exists(file, look);
    const bool ok = stays.count(name) ? there : !there && !look && in_bin;
    if (!check(ok, "an acknowledged removal's files are in the recycle bin",
               route + ": " + name + " of job " + j.id +
                   (stays.count(name) ? " is named as staying and is still in its printer folder"
                                      : " is out of its printer folder and in the recycle bin (" + line_.recycle_bin().string() + ")")))
      return false;
  }
  return true;
}

// A quit, or an applied update: the program ends within the delay it gives its answer (an update's
// having started its installer once and left the marker of the update's restart); the day starts
// it again, as the operator, or the installer, would.
void Day::ended_by_request(const std::string& route, const std::string& handler) {
  up_ = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(ENDED_WITHIN_S);
  while (line_.server_running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  check(line_.server_end_text() == "exited with code 0", "a quit or an applied update ends the program",
        route + ": the program ends with code 0 within " + std::to_string(static_cast<int>(ENDED_WITHIN_S)) +
            " s of the 2xx; it " + line_.server_end_text());
  if (handler == "api_update_apply") {
    const fs::path marker = line_.program() / setup::UPDATE_STAGING_DIR / setup::RESTART_MARKER_NAME;
    std::error_code ec;
    check(fs::exists(marker, ec), "an applied update leaves its restart's marker",
          route + ": " + marker.lexically_relative(line_.program()).string() + " is in the program folder once the program ended");
    // (A start that opens no window, as the day's, leaves the marker to the next start that does.)
  }
  restart();
}

// The program lets CONNECT_MAX_PER_MINUTE sign-ins of a host through within its minute: a request
// that comes after as many within the minute is refused 429, one within seconds of the minute's end
// (its answer's time is taken for its start) may go either way (0: any 2xx). `r` is noted as let
// through when it was.
int Day::sign_in_expected(const Reply& r) {
  const auto now = std::chrono::steady_clock::now();
  if (line_.server_starts() != sign_ins_start_) sign_ins_let_.clear(), sign_ins_start_ = line_.server_starts();
  const auto within = [&](std::chrono::seconds slack) {
    return std::count_if(sign_ins_let_.begin(), sign_ins_let_.end(), [&](auto t) {
      return now - t < std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(net::CONNECT_WINDOW_S)) + slack;
    });
  };
  int expected = 0;
  if (within(std::chrono::seconds(-5)) >= net::CONNECT_MAX_PER_MINUTE) expected = 429;
  else if (within(std::chrono::seconds(5)) >= net::CONNECT_MAX_PER_MINUTE) expected = r.status == 429 ? 429 : 0;
  if (is_2xx(r.status)) sign_ins_let_.push_back(now);
  std::erase_if(sign_ins_let_, [&](auto t) { return now - t > std::chrono::minutes(5); });
  return expected;
}

// Asks for an index of a part's printer folder once the one before it has ended, and waits for its
// end (30 s each): true when it ended well.
bool Day::index_part_folder(const std::string& part) {
  const auto idle = [&] { return index_ended([&] { return reply_json(call("GET", "/api/folders/index/status").body); }, 30); };
  if (!idle().is_object()) return false;
  if (call("POST", "/api/folders/index", Json{{"key", "media:" + part}}.dump()).status != 202) return false;
  const Json done = idle();
  return done.is_object() && done.value("last", Json()).is_object() && done["last"].value("ok", false);
}

// A job adopted from a ripped file found in a printer folder, renamed: the file takes the new name,
// and the folder's next index knows the job by it: the job stays on the list with its file, never
// taken for a file gone.
void Day::check_adopted_rename(const Step& s, RouteState& st) {
  const auto [part, name] = st.legacy ? st.legacy() : std::pair<std::string, std::string>{};
  if (part.empty() || !index_part_folder(part)) return;
  std::string id;
  const Json list = reply_json(call("GET", "/api/jobs?feed=adopted&search=" + url_encoded_text(name)).body);
  for (const auto& job : list.value("jobs", Json::array()))
    if (job.is_object() && util::get_text(job, "filename") == name) id = util::get_text(job, "id");
  if (id.empty()) return;
  const std::string route = "PUT /api/jobs/<job_id>/rename (rename_job) of an adopted job";
  const Reply r = call("PUT", "/api/jobs/" + id + "/rename", Json{{"new_name", "adopted-renamed-" + std::to_string(s.index) + ".pdf"}}.dump());
  if (!check_live(route, "PUT /api/jobs/" + id + "/rename", 0, r)) return;
  for (const auto& moved : reply_json(r.body).value("renamed_files", Json::array()))
    for (auto& files : shop_files_)
      if (files.erase(isi::last_path_component(util::get_text(moved, "from"))))
        files.insert(isi::last_path_component(util::get_text(moved, "to")));
  if (!index_part_folder(part)) return;
  record_.op("an adopted job renamed, its folder indexed again");
  const Reply after = call("GET", "/api/jobs/" + id);
  const Json job = reply_json(after.body);
  check(after.status == 200 && util::get_text(job, "removed_at").empty() && !util::get_text(job, "isi_path").empty(),
        "a renamed adopted job keeps its file",
        "job " + id + ", adopted from " + name + " and renamed (2xx), is on the list with its file after the next index of part " +
            part + "; got " + std::to_string(after.status) + ": " + after.body.substr(0, 300));
}

void Day::route_call(const Step& s) {
  const auto& table = core::route_table();
  std::vector<const core::RouteEntry*> drawn;
  for (const auto& e : table)
    if (o_.routes.empty() || o_.routes.count(e.handler)) drawn.push_back(&e);
  // A route some fault on now has not met yet goes first, so that in a day every route meets every
  // kind of fault it lasts long enough for; else any route.
  const std::vector<std::string> kinds = fault_kinds_on();
  std::vector<const core::RouteEntry*> unmet;
  for (const auto* e : drawn)
    if (std::any_of(kinds.begin(), kinds.end(), [&](const std::string& k) { return !routes_met_under_[k].count(e->handler); }))
      unmet.push_back(e);
  const auto& choice = unmet.empty() ? drawn : unmet;
  const core::RouteEntry& entry = *choice[(s.pick >> 8) % choice.size()];
  for (const auto& k : kinds) routes_met_under_[k].insert(entry.handler);
  const std::string route = route_name(entry);
  const RouteRow* row = route_row(entry.handler);
  if (!check(row != nullptr, "every route has a row of requests", route + " has a row in the route requests' table")) return;

  RouteState st;
  for (const auto& j : sent_) {
    if (j.deleted) continue;
    st.jobs.push_back(j.id);
    if (j.ready) st.ready_jobs.push_back(j.id);
    if (!j.kept) st.deletable_jobs.push_back(j.id);
  }
  for (int i = 0; i < 2; ++i) {
    st.presets.push_back(line_.preset_id(i));
    st.profiles.push_back(util::get_text(line_.preset_record(i), "profile_key"));
    st.parts.push_back(line_.part(i));
  }
  st.docs = designs_;
  st.uploads = uploads_;
  st.queue_items = queue_items_;
  st.customer = "Day customer";
  st.folder = line_.hot_folder(0).string();
  st.route_parts = (line_.options().work_dir / "route-parts").string();
  st.designer_part = Line::DESIGNER_PART;
  st.route_art = (line_.options().work_dir / "route-art").string();
  st.rip_root = line_.rip_root().string();
  st.rip_output = line_.rip_output().string();
  st.older_port = line_.older_instance_port();
  if (lan()) st.lan_peer = "http://" + line_.options().lan_devices.front() + ":" + std::to_string(line_.port());
  // A PDF of the day's in the shop's art folder, put there once.
  {
    std::error_code ec;
    const fs::path art = line_.art_folder() / ART_FILE;
    if (!fs::exists(art, ec) && !ec && !corpus_one_.empty()) fs::copy_file(corpus_one_.front(), art, ec);
    if (fs::is_regular_file(art, ec)) {
      st.art_folder = line_.art_folder().string();
      st.art_file = ART_FILE;
    }
  }
  // An earlier install's program folder beside the day's, as the wizard's import looks for one: its
  // settings name the line's own RIP folders (an import of it leaves the line as it is).
  {
    std::error_code ec;
    const fs::path former = line_.former_install();
    if (!fs::exists(former / "tollmark_config.json", ec)) {
      fs::create_directories(former, ec);
      std::ofstream(former / "tollmark_config.json")
          << Json{{"onyx_root", line_.rip_root().string()}, {"isi_output_folder", line_.rip_output().string()},
                  {"onboarding_completed", true}}
                 .dump()
          << "\n";
      std::ofstream(former / UNINSTALLER) << line_.uninstaller_script();
      fs::permissions(former / UNINSTALLER, fs::perms::owner_all, fs::perm_options::add, ec);
    }
    if (fs::is_regular_file(former / "tollmark_config.json", ec)) st.former_install = former.string();
    if (fs::is_regular_file(former / UNINSTALLER, ec)) st.uninstaller = (former / UNINSTALLER).string();
  }
  // Ripped files the line put into a printer folder, by the path the program knows it by (none on
  // the share while it hangs).
  const bool share_hangs = line_.share() && line_.share()->stalled();
  for (const auto& j : sent_) {
    if (j.files_deleted && !j.removed && !(share_hangs && j.part == Line::SHARE_PART)) st.relinkable_jobs.push_back(j.id);
    if (j.deleted || (share_hangs && j.part == Line::SHARE_PART)) continue;
    size_t there = 0;
    for (const auto& name : j.printed) {
      std::error_code ec;
      if (fs::is_regular_file(line_.printer_folder(j.part) / name, ec)) {
        st.ripped.push_back((line_.printer_folder_told(j.part) / name).string());
        ++there;
      }
    }
    if (!j.ready || j.printed.empty() || there != j.printed.size()) continue;
    // The ripped views read the RIP's output: a job the shop cleared from it has none to show.
    if (!j.output_cleared) st.printed_jobs.push_back(j.id);
    if (!j.kept) st.removable_jobs.push_back(j.id);
    if (j.placed.size() == 1 && !j.kept) st.renamable_jobs.push_back(j.id);
    st.tokens[j.id] = j.token;
  }
  st.step = s.index;
  st.pick = s.pick;
  st.artboard = [this] {
    const Reply board = call("POST", "/api/autoprep/artboard/new", "{}");
    return is_2xx(board.status) ? util::get_text(reply_json(board.body), "artboard_id") : std::string();
  };

  st.element = [this, &s, &st]() -> std::pair<std::string, std::string> {
    const std::string id = st.artboard();
    if (id.empty()) return {};
    const std::string src = corpus_one_[s.pick % corpus_one_.size()];
    const Reply added = post_file("/api/autoprep/artboard/" + id + "/element", "route-" + std::to_string(s.index) + ".pdf",
                                  test::read_file(src).value_or(""));
    return {id, is_2xx(added.status) ? util::get_text(reply_json(added.body), "elem_id") : ""};
  };

  st.make = [this](const std::string& method, const std::string& target, const std::string& body,
                   const std::string& content_type) {
    const Reply r = call(method, target, body, content_type);
    return is_2xx(r.status) ? reply_json(r.body) : Json();
  };
  st.form = [this, &s](const std::string& target, const std::string& kind) {
    const bool png = kind == "png";
    const std::string name = "route-" + std::to_string(s.index) + (png ? ".png" : ".pdf");
    const std::string content =
        png ? png_picture() : test::read_file(corpus_one_[(s.pick >> 4) % corpus_one_.size()]).value_or("");
    const Reply r = post_file(target, name, content);
    return is_2xx(r.status) ? reply_json(r.body) : Json();
  };
  st.stray = [this, &s]() -> std::string {
    std::error_code ec;
    const fs::path output = line_.rip_output();
    for (const auto& e : fs::directory_iterator(output, ec)) {
      const std::string from = e.path().filename().string();
      if (e.path().extension() != ".isi" || from.rfind("routestray", 0) == 0) continue;
      char token[16];
      std::snprintf(token, sizeof token, "rs%06lld", static_cast<long long>(s.index % 1000000));
      const std::string name = "routestray-" + std::to_string(s.index) + "__tm" + token + ".isi";
      const fs::path staged = line_.options().work_dir / (name + ".part");
      fs::copy_file(e.path(), staged, fs::copy_options::overwrite_existing, ec);
      if (!ec) fs::rename(staged, output / name, ec);
      return ec ? "" : name;
    }
    return "";
  };
  st.legacy = [this, &s]() -> std::pair<std::string, std::string> {
    const int part = Line::SHARE_PART == 0 ? 1 : 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(line_.rip_output(), ec)) {
      if (e.path().extension() != ".isi") continue;
      const std::string name = "legacy-route-" + std::to_string(s.index) + ".isi";
      const fs::path staged = line_.printer_folder(part) / (name + ".part");
      fs::copy_file(e.path(), staged, fs::copy_options::overwrite_existing, ec);
      if (!ec) fs::rename(staged, line_.printer_folder(part) / name, ec);
      if (ec) {
        std::error_code ignored;
        fs::remove(staged, ignored);
        return {};
      }
      shop_files_[part].insert(name);
      return {line_.part(part), name};
    }
    return {};
  };
  st.gone = [this](const std::string& name) {
    std::error_code ec;
    fs::remove(line_.rip_output() / name, ec);
  };
  st.art_copy = [this, &s]() -> std::string {
    if (corpus_one_.empty()) return "";
    const fs::path art = line_.art_folder() / ("route-send-" + std::to_string(s.index) + ".pdf");
    std::error_code ec;
    fs::copy_file(corpus_one_[(s.pick >> 4) % corpus_one_.size()], art, fs::copy_options::overwrite_existing, ec);
    return ec ? "" : art.string();
  };
  st.file = [this, &s](const std::string& kind) -> std::string {
    if (kind == "pdf") return test::read_file(corpus_one_[(s.pick >> 4) % corpus_one_.size()]).value_or("");
    for (const char* font : FONT_FILES)
      if (auto bytes = test::read_file(font)) return *bytes;
    return "";
  };

  // From a LAN device one call in two, where the day has its LAN and the route admits the LAN; from
  // the outside caller with the code one in four (it is admitted where a LAN device is).
  const bool lan_may = entry.callers == core::Callers::lan && row->sending == Sending::Day;
  const bool from_lan = lan() && lan_may && ((s.pick >> 40) & 1);
  const bool from_outside = outside() && lan_may && !from_lan && ((s.pick >> 41) & 1);
  route_call_from_this_pc_ = !from_lan && !from_outside;
  const auto send = [&](const RouteRequest& q, RequestKind kind) {
    return from_lan       ? lan_call(s.pick, q.method, q.target, q.body, q.content_type, kind)
           : from_outside ? outside_call(q.method, q.target, q.body, q.content_type, kind)
                          : call(q.method, q.target, q.body, q.content_type, kind);
  };

  std::optional<RouteRequest> good;
  std::string none_because = row->reason;
  if (row->sending == Sending::Day || row->sending == Sending::ThisPcOnly) good = well_formed(*row, entry, st, &none_because);
  // Who may call: a caller the route does not admit sends its request first (a LAN device or the
  // outside caller with the code, to a route of this PC alone; the outside caller without the
  // code, one call in two of those it would be admitted to with it).
  // The file manager starts for a reveal this PC asked for, and for nothing else. A reveal's start
  // is the program's own (it does not wait for it): the last route call's are waited for first.
  if (reveals_pending_) {
    size_t seen = line_.program_runs();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (auto quiet = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (const size_t now = line_.program_runs(); now != seen) {
        seen = now;
        quiet = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - quiet > std::chrono::milliseconds(500)) {
        break;
      }
    }
    reveals_pending_ = false;
  }
  const size_t runs_before = line_.program_runs();
  const size_t sign_ins_before = line_.sign_ins().size();
  reveals_pending_ = REVEALS.count(entry.handler) > 0;
  // A route the LAN may call whose row says this PC alone may send its request (the route's own
  // gate refuses the rest, after the request's shape is checked) is sent its well-formed request
  // from a caller it does not admit as well.
  const bool gated_in_route = entry.callers == core::Callers::lan && row->sending == Sending::ThisPcOnly && good;
  if ((entry.callers == core::Callers::this_pc || gated_in_route) && (lan() || outside())) {
    const bool outsider = outside() && (!lan() || ((s.pick >> 41) & 1));
    std::optional<RouteRequest> asked = good;
    if (!asked) {
      asked.emplace();
      asked->method = method_of_route(*row, entry);
      asked->target = path_with_unknown_ids(entry);
      asked->body = asked->method == "GET" || asked->method == "DELETE" ? "" : "{}";
    }
    refused_route_call(s, route, entry, *asked, outsider ? Caller::Outside : Caller::LanDevice, false);
  } else if (entry.callers == core::Callers::lan && outside() && good && ((s.pick >> 42) & 1) && !open_to_anyone(entry)) {
    refused_route_call(s, route, entry, *good, Caller::Outside, true);
  }
  if (!check(line_.program_runs() == runs_before, "a caller that is not this PC acts on nothing of it",
             route + ": a program of this PC was started (or asked to quit) by the request of a caller the route refuses"))
    return;
  if (good) {
    const bool calm = faults_on().empty() && share_seen_back();
    const bool unanswering_before = only_shop_unanswering();
    Reply r;
    // Told truly: a 2xx of a request not a GET changed the line's state (under a fault too), unless
    // its row says why it may not.
    // (A quit's or an applied update's change is the program's end: held by its own checks below.)
    const bool judged = good->method != "GET" && !ENDING.count(entry.handler);
    std::optional<std::string> changed;
    StateChange change;
    // A designer job the request started (a placement, a compile) does the request's work after
    // the answer: its change is the job's, judged once the job has ended.
    std::string job_end;
    // A link of a ripped file publishes it into a printer folder, under a name its header gives:
    // what is new there after the answer.
    std::set<std::string> printed_before[Line::PARTS];
    const auto send_and_wait = [&] {
      if (entry.handler == "parse_isi_to_job")
        for (int part = 0; part < Line::PARTS; ++part) printed_before[part] = printer_files(part);
      r = send(*good, RequestKind::WellFormed);
      if (ENDING.count(entry.handler) && is_2xx(r.status)) up_ = false;  // it ends in a moment
      const std::string job = is_2xx(r.status) && entry.handler.starts_with("api_designer") ? util::get_text(reply_json(r.body), "job") : "";
      if (!job.empty()) job_end = wait_for_designer_job(job);
    };
    // A designer upload's start is served below the program's bounds of open uploads, refused at them.
    const std::string sender = device_name(from_lan ? Caller::LanDevice : from_outside ? Caller::Outside : Caller::ThisPc, s.pick);
    const bool starts_upload = entry.handler == "api_designer_upload_start";
    const int upload_expected = starts_upload ? upload_start_expected(sender) : 0;
    if (judged) changed = change_around(send_and_wait, true, &change);
    else send_and_wait();
    if (judged && is_2xx(r.status)) {
      if (!changed) record_.op("a 2xx write changes the state: not judged, the line was not at rest");
      else if (!changed->empty()) check(true, "a 2xx write changes the state", route), note_acknowledged(route, change);
      else if (!row->changes_nothing.empty()) record_.op("a 2xx write changes the state: not asked (" + row->changes_nothing + ")");
      else if (!job_end.empty() && job_end != "done") record_.op("a 2xx write changes the state: not asked (its job ended " + job_end + ")");
      else if (line_busy()) record_.op("a 2xx write changes the state: not judged, the line's work left out");
      else if (!check(false, "a 2xx write changes the state",
                      route + ": " + good->method + " " + good->target + " answered " + std::to_string(r.status) +
                          " and the program folder, the database and the shop's folders are as they were: " + r.body.substr(0, 300)))
        return;
    }
    // Told truly, the other way: a write refused leaves the line as it was (a disk that filled in
    // the middle of it too: what it had done goes, the folders it made with it).
    if (judged && r.status >= 400 && changed && !changed->empty() && !line_busy() &&
        !check(false, "a refused write changes nothing",
               route + ": " + good->method + " " + good->target + " answered " + std::to_string(r.status) +
                   " and changed: " + changed->substr(0, 600) + "; " + r.body.substr(0, 300)))
      return;
    if (judged && r.status >= 400 && changed && changed->empty()) check(true, "a refused write changes nothing", route);
    if (REVEALS.count(entry.handler) && is_2xx(r.status) && !(entry.handler == "wizard_reveal_oqs" && util::get_text(reply_json(r.body), "path").empty())) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (line_.program_runs() == runs_before && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      check(line_.program_runs() == runs_before + 1, "an act on this PC that this PC asked for is done once",
            route + ": its program started (or was asked to quit) once within 5 s of the 2xx; runs " + std::to_string(line_.program_runs() - runs_before));
    } else if (!REVEALS.count(entry.handler)) {
      check(line_.program_runs() == runs_before, "only a route that acts on this PC acts on it", route + " started a program of this PC or asked one to quit");
    }
    if (ENDING.count(entry.handler) && is_2xx(r.status)) ended_by_request(route, entry.handler);
    record_.op(from_lan       ? "route call: well-formed, from a LAN device"
               : from_outside ? "route call: well-formed, from outside with the code"
                              : "route call: well-formed, from this PC");
    const std::string asked = good->method + " " + good->target;
    int expected = entry.handler == "api_folders_connect" ? sign_in_expected(r) : row->status;
    if (starts_upload) expected = upload_expected ? upload_expected : r.status == 429 ? 429 : row->status;
    if (calm && faults_on().empty() && share_seen_back()) check_live(route, asked, expected, r);
    else check(told_truly(r), "no call answered 500 or not at all", route + ": " + asked + " answered: " + r.body.substr(0, 300));
    // A folder of the shop that does not answer is told as such: a well-formed request served with
    // no fault on and refused while the folders of the shop alone do not answer (before the request
    // and after it) is refused for them (5xx with a code, or a 4xx whose code says the folder does
    // not answer), never with a 4xx that says what it asked for is not there.
    if (unanswering_before && only_shop_unanswering() && r.status >= 400 && r.status < 500 && r.status != 429 &&
        r.status != expected) {
      const std::string code = util::get_text(reply_json(r.body), "code");
      check(told_unanswering(code), "a folder that does not answer is told, never taken for none",
            route + ": " + asked + " refused while " + faults_on() + " answers 5xx, or a 4xx whose code tells the folder; got " +
                std::to_string(r.status) + ": " + r.body.substr(0, 300));
    }
    // The same of a 2xx that says there is nothing to show of a job whose ripped files the day
    // placed (and the shop never cleared): what could not be looked at is not missing.
    if (unanswering_before && only_shop_unanswering() && is_2xx(r.status) && row->job_word == "printed_job") {
      const Json answer = reply_json(r.body);
      if (answer.is_object() && answer.contains("available") && answer["available"] == false)
        check(false, "a folder that does not answer is told, never taken for none",
              route + ": " + asked + " of a job whose ripped file is in place, while " + faults_on() +
                  ", answers 5xx, or a 4xx whose code tells the folder; got " + std::to_string(r.status) + ": " +
                  r.body.substr(0, 300));
    }
    // With the program disk full the one fault on (the program's clock may be set off), a well-formed
    // write it refuses is refused for the disk, and told so: 507 with the code disk_full (a bound's
    // 429 aside), never a 4xx that sends the caller to mend its request.
    const auto others_on = [&] {
      const auto on = faults_named(false);
      return std::count_if(on.begin(), on.end(), [](const std::string& f) { return f != "program clock off"; });
    };
    if (good->method != "GET" && program_fault_ == "full" && others_on() == 1 && share_seen_back() &&
        r.status >= 400 && r.status != expected && r.status != 429)
      check(r.status >= 500, "a full disk is told as such",
            route + ": " + asked + " refused on a full program disk answers 507 with the code disk_full; got " +
                std::to_string(r.status) + ": " + r.body.substr(0, 300));
    if (starts_upload && r.status == 429) {
      const std::string code = util::get_text(reply_json(r.body), "code");
      check(code == "too_many_open", "a start past the open uploads' bounds names them",
            route + ": " + asked + " refused 429 with the code too_many_open; got: " + r.body.substr(0, 300));
      close_oldest_upload(sender);
    }
    // What the request changed, so that the day's checks hold what it owes.
    const auto used = [&](const std::string& word) {
      const auto it = good->used.find(word);
      return it == good->used.end() ? std::string() : it->second;
    };
    std::string job_id;
    for (const char* word : {"job", "ready_job", "deletable_job", "printed_job", "removable_job", "renamable_job"})
      if (job_id.empty()) job_id = used(word);
    const bool deletes = entry.handler == "delete_job" || entry.handler == "bulk_delete_jobs";
    // A queue item made for the request holds its job as the day's own do.
    const bool queued = !used("new_queue").empty();
    if (queued) queue_items_.push_back(std::stoll(used("new_queue")));
    for (auto& j : sent_) {
      if (job_id.empty() || j.id != job_id) continue;
      if (queued) j.kept = true;
      if (entry.handler == "update_job_notes" && is_2xx(r.status)) j.notes = "Route note " + std::to_string(s.index);
      if (deletes && is_2xx(r.status)) j.deleted = true;
      // A removal, or a delete of the job's files, takes its ripped files out of the line (into the
      // recycle bin): the job stays, out of the day's line checks.
      if (is_2xx(r.status) && (entry.handler == "remove_job" || entry.handler == "delete_job_files")) {
        const bool files_gone = entry.handler == "remove_job" ||
                                reply_json(r.body).value("deleted", Json::array()).dump().find("\"" + j.id + "\"") != std::string::npos;
        if (files_gone) {
          check_recycled(route, j, reply_json(r.body).value("failed", Json::array()));
          j.deleted = true;
          (entry.handler == "remove_job" ? j.removed : j.files_deleted) = true;
        }
      }
      // A rename takes the job's ripped file in the printer folder to its new name. One of the
      // ripped file the RIP's output still holds is met by the watcher as the job ripped anew: it
      // keeps the print it finds of the same file, or publishes it under the new name in place of
      // that print. Either is the job's print.
      if (entry.handler == "rename_job" && is_2xx(r.status)) {
        for (int& renames : j.renames_since_print) ++renames;
        for (const auto& moved : reply_json(r.body).value("renamed_files", Json::array())) {
          const std::string from = util::get_text(moved, "from"), to = util::get_text(moved, "to");
          const auto it = std::find(j.printed.begin(), j.printed.end(), isi::last_path_component(from));
          if (it != j.printed.end()) {
            *it = isi::last_path_component(to);
          } else if (fs::path(from).parent_path() == line_.rip_output()) {
            const auto named = [](const std::string& path) {
              const std::string stem = fs::path(path).stem().string();
              const auto token = isi::last_rip_token(stem);
              return token ? stem.substr(0, token->start) : stem;
            };
            const std::string was = named(from), now = named(to);
            for (const auto& name : j.printed)
              if (const size_t at = name.find(was); at != std::string::npos && was != now)
                j.may_move.emplace_back(name, std::string(name).replace(at, was.size(), now));
          }
        }
      }
      if (entry.handler == "api_queue_add" && is_2xx(r.status)) j.kept = true;
      if (good->method != "GET") j.changed = true;
    }
    // The profile given a part made for the request keeps it when the request that takes it off
    // was refused: taken off once no fault is on.
    if (entry.handler == "assign_profile" && !is_2xx(r.status) && !used("profiled_part").empty())
      made_to_take_back_.push_back({good->method, good->target, good->body});
    // One rename in three, with no fault on (the clock may be set off), renames an adopted job too.
    if (entry.handler == "rename_job" && ((s.pick >> 50) % 3) == 0 && calm_but_clock() && share_seen_back())
      check_adopted_rename(s, st);
    if (is_2xx(r.status)) {
      const Json body = reply_json(r.body);
      if (entry.handler == "api_folders_connect") {
        // Windows was asked once, for the host, user and password given, and took them.
        const std::vector<std::string> ins = line_.sign_ins();
        const std::string asked_for = std::string("\\\\") + Line::SIGN_IN_HOST + " " + Line::SIGN_IN_USER + " accepted";
        check(body.value("ok", false) == true && ins.size() == sign_ins_before + 1 && ins.back() == asked_for,
              "a share's sign-in is asked of Windows once, as given",
              route + ": answered " + r.body.substr(0, 200) + " after " + std::to_string(ins.size() - sign_ins_before) +
                  " sign-in(s) asked" + (ins.empty() ? std::string() : ", the last " + ins.back()) + "; meant: " + asked_for);
      } else if (entry.handler == "update_settings") {
        saved_volume_ = std::stoi(used("volume"));
        check_save_written(*saved_volume_);
      } else if (deletes) {
        const Reply now = call("GET", "/api/jobs/" + job_id);
        check(now.status == 404, "an acknowledged delete stays deleted",
              job_id + " answers 404 once its delete answered 2xx; got " + std::to_string(now.status));
      } else if (entry.handler == "api_queue_add" && body.contains("id") && body["id"].is_number_integer()) {
        queue_items_.push_back(body["id"].get<int64_t>());
      } else if (entry.handler == "api_queue_upload_version" && !util::get_text(body, "path").empty()) {
        queue_versions_.push_back(util::get_text(body, "path"));
      } else if (entry.handler == "api_designer_docs_create" && !util::get_text(body, "id").empty()) {
        designs_.push_back(util::get_text(body, "id"));
      } else if (entry.handler == "api_designer_upload_delete") {
        std::erase(uploads_, used("upload"));
      } else if (entry.handler == "parse_isi_to_job") {
        // The linked file, published into the printer folder of the part its header names, is the
        // shop's now (its job's files were deleted: the job is out of the day's own checks).
        for (int part = 0; part < Line::PARTS; ++part)
          for (const auto& name : printer_files(part))
            if (!printed_before[part].count(name)) shop_files_[part].insert(name);
        // One the program could not publish at once is published later, by the job's name.
        for (auto& j : sent_)
          if (j.id == used("relinkable_job")) j.relinked = true;
      } else if (entry.handler == "process_file_from_path") {
        // A send of the art folder's file: a job of the line, followed as the day's own sends are.
        for (int part = 0; part < Line::PARTS; ++part)
          if (line_.preset_id(part) == used("preset")) track_send(s, "", part, r, true);
      }
      // A designer job the request started (a placement, a compile) writes the document's files on
      // its own until it ends: the day waits for its end, so that no later look takes its files for
      // what a later request did.
      if (entry.handler.starts_with("api_designer") && !util::get_text(body, "job").empty())
        wait_for_designer_job(util::get_text(body, "job"));
    }
  } else {
    record_.op(row->sending == Sending::MetByDay ? "route call: met by the day's own steps"
                                                 : "route call: no well-formed request now (" + none_because + ")");
  }

  // A Prepare upload made for the request is cleaned up as the page does, once the hostile
  // requests, which name it too, are answered.
  const auto clean_up = [&] {
    if (good)
      if (const auto it = good->used.find("prep_temp"); it != good->used.end())
        call("POST", "/api/prepare/cleanup", Json{{"temp_id", it->second}}.dump());
  };

  // One malformed request of the row, drawn; judged with no fault on (a fault may refuse it otherwise).
  // A path in it names a folder of this PC outside the program's folders, watched for looks.
  const fs::path elsewhere = line_.options().work_dir / "elsewhere" / ("route-" + std::to_string(s.index));
  const bool lan_admitted = lan() && entry.callers == core::Callers::lan;
  std::vector<RouteRequest> bad;
  for (auto& q : malformed(*row, entry, good, elsewhere.string()))
    if (!q.lan_only || lan_admitted) bad.push_back(std::move(q));
  const auto hostile_send = [&](const RouteRequest& q) { return send(q, RequestKind::Malformed); };
  if (bad.empty()) {
    hostile_input(s, route, entry, *row, good, hostile_send);
    clean_up();
    return;
  }
  const RouteRequest& q = bad[(s.pick >> 32) % bad.size()];
  const bool names_path = q.variant.rfind("bad path", 0) == 0;
  std::optional<Looks> looks;
  if (names_path) {
    std::error_code ec;
    fs::create_directories(elsewhere, ec);
    std::ofstream(elsewhere / "mug.pdf") << "%PDF-1.4\n";
    looks.emplace(elsewhere);
    looks->count();
  }
  const bool calm = faults_on().empty();
  const bool calm_but_before = calm_but_clock();
  const bool hostile = q.variant.rfind("hostile", 0) == 0;
  const uint64_t rss_before = hostile ? resident_bytes(line_.server_pid()) : 0;
  // A path is named by a LAN device where the route admits one: what it may not reach is refused
  // by its text, before anything is looked at.
  const bool path_from_lan = (names_path && lan() && lan_may) || q.lan_only;
  const auto send_it = [&] {
    return path_from_lan ? lan_call(s.pick, q.method, q.target, q.body, q.content_type, RequestKind::Malformed) : send(q, RequestKind::Malformed);
  };
  // Bounds while it is served: the most the program held meanwhile (its peak, counted afresh).
  const bool peak_counted = rss_before && restart_peak(line_.server_pid());
  const Reply r = send_it();
  const uint64_t peak = peak_counted ? peak_resident_bytes(line_.server_pid()) : 0;
  record_.op("route call: malformed (" + (hostile ? q.variant.substr(0, q.variant.find(" of ")) : q.variant.substr(0, q.variant.find(' ', q.variant.find(' ') + 1))) + ")" +
             (path_from_lan || from_lan ? ", from a LAN device" : from_outside ? ", from outside with the code" : ""));
  check(told_truly(r), "no call answered 500 or not at all", route + ": " + q.variant + " answered: " + r.body.substr(0, 300));
  // A malformed request is refused whatever the program's clock says.
  if (calm_but_clock() && calm_but_before) check_refusal(route, q.variant, r, q.target.rfind("/api/", 0) == 0);
  // A quit or an apply taken for all that (a finding above) ends the program as a well-formed one does.
  if (ENDING.count(entry.handler) && is_2xx(r.status)) ended_by_request(route, entry.handler);
  // Bounds: what a hostile value took is given back (this PC's ping, asked all along, is held at
  // the step's end).
  if (peak)
    check_peak(rss_before, peak, q.body.size() + q.target.size(), !path_from_lan && route_call_from_this_pc_, route + ": " + q.variant,
               send_it);
  if (hostile && rss_before)
    check_memory_back(rss_before, "memory comes back after a hostile request",
                      route + ": " + q.variant + " (" + std::to_string(q.body.size() >> 10) + " KiB, answered " +
                          std::to_string(r.status) + ")");
  // What only this PC may choose, a LAN device is refused (else the line's own folders changed).
  if (q.lan_only && r.status && calm && faults_on().empty())
    check(r.status >= 400 && r.status < 500, "a LAN device is refused what only this PC may",
          route + ": " + q.variant + " from a LAN device (" + q.method + " " + q.target.substr(0, 200) + " " +
              q.body.substr(0, 200) + ") is refused with a 4xx; got " + std::to_string(r.status) + ": " + r.body.substr(0, 200));
  if (looks && looks->ok() && (path_from_lan || from_lan || from_outside)) {
    const int seen = looks->count();
    // The day's own look is seen, so that the count is not blind.
    test::read_file(elsewhere / "mug.pdf");
    if (looks->count() == 0) record_.op("route call: nothing looked at, not judged (a look of this PC's was not seen)");
    else
      check(seen == 0, "a caller refused looks at nothing",
            route + ": " + q.variant + (from_outside && !path_from_lan ? " from outside" : " from a LAN device") + " (" + q.method +
                " " + q.target.substr(0, 200) + ") looked at nothing of the folder it named; seen " + std::to_string(seen) +
                " looks, answered " +
                std::to_string(r.status));
  }
  if (names_path) {
    std::error_code ec;
    fs::remove_all(elsewhere, ec);
  }
  hostile_input(s, route, entry, *row, good, hostile_send);
  clean_up();
}

void Day::hostile_input(const Step& s, const std::string& route, const core::RouteEntry& entry, const RouteRow& row,
                        const std::optional<RouteRequest>& good, const std::function<Reply(const RouteRequest&)>& send) {
  if (takes_hostile_inputs(row, entry)) {
    const std::string pdf = corpus_one_.empty() ? "" : test::read_file(corpus_one_[(s.pick >> 4) % corpus_one_.size()]).value_or("");
    const std::vector<RouteRequest> shapes = hostile_inputs(row, entry, good, pdf);
    // Drawn from bits of the pick no other draw of the step reads alone, so that a kept day's other
    // requests stay as they were.
    if (!shapes.empty() && !o_.every_hostile && !hostile_request(route, shapes[(s.pick >> 43) % shapes.size()], send)) return;
    if (!shapes.empty() && o_.every_hostile)
      for (const auto& q : shapes)
        if (!hostile_request(route, q, send)) return;
  }
  // One parameter of the well-formed request's path given a hostile value, drawn as the query's and
  // the form's are, from bits of its own.
  if (!good || !takes_hostile_path_params(row, entry)) return;
  const fs::path elsewhere = line_.options().work_dir / "elsewhere" / ("path-" + std::to_string(s.index));
  const std::vector<RouteRequest> params = hostile_path_params(row, entry, *good, elsewhere.string());
  if (params.empty()) return;
  if (!o_.every_hostile) {
    hostile_path_request(route, params[(s.pick >> 52) % params.size()], elsewhere, send);
    return;
  }
  for (const auto& q : params)
    if (!hostile_path_request(route, q, elsewhere, send)) return;
}

// A hostile path parameter that names a folder of this PC outside the program's folders: judged as
// every hostile request is, and nothing there looked at (this PC's own look is seen, so that the
// count is not blind).
bool Day::hostile_path_request(const std::string& route, const RouteRequest& q, const fs::path& elsewhere,
                               const std::function<Reply(const RouteRequest&)>& send) {
  if (!q.names_elsewhere) return hostile_request(route, q, send);
  std::error_code ec;
  fs::create_directories(elsewhere, ec);
  std::ofstream(elsewhere / "mug.pdf") << "%PDF-1.4\n";
  Looks looks(elsewhere);
  looks.count();
  bool held = hostile_request(route, q, send);
  if (held && looks.ok()) {
    const int seen = looks.count();
    test::read_file(elsewhere / "mug.pdf");
    if (looks.count() == 0) record_.op("route call: nothing looked at, not judged (a look of this PC's was not seen)");
    else
      held = check(seen == 0, "a caller refused looks at nothing",
                   route + ": " + q.variant + " (" + q.method + " " + q.target.substr(0, 300) +
                       ") looked at nothing of the folder it named; seen " + std::to_string(seen) + " looks");
  }
  fs::remove_all(elsewhere, ec);
  return held;
}

bool Day::hostile_request(const std::string& route, const RouteRequest& q, const std::function<Reply(const RouteRequest&)>& send) {
  if (q.without_code && !outside()) {
    record_.op("route call: hostile code form not sent (no outside caller)");
    return true;
  }
  const std::string kind = q.variant.substr(0, q.variant.find(')') + 1);
  const std::string where = route + ", " + q.variant;
  const bool calm = faults_on().empty();
  const bool large = q.body.size() + q.target.size() >= (size_t{1} << 20);
  const uint64_t rss_before = large ? resident_bytes(line_.server_pid()) : 0;
  Reply r;
  const auto sent = [&] {
    return q.without_code ? outside_call(q.method, q.target, q.body, q.content_type, RequestKind::NotTheCallers, true) : send(q);
  };
  // Bounds while it is served: the most the program held meanwhile (its peak, counted afresh).
  const bool peak_counted = large && rss_before && restart_peak(line_.server_pid());
  auto changed = change_around([&] { r = sent(); });
  const uint64_t peak = peak_counted ? peak_resident_bytes(line_.server_pid()) : 0;
  record_.op("route call: " + kind);
  if (!check(told_truly(r), "no call answered 500 or not at all", where + " answered: " + r.body.substr(0, 300))) return false;
  const bool api = q.target.rfind("/api/", 0) == 0;
  // A head past its limit is refused by the transport before any route is known: its answer is
  // the framing's, no route's JSON.
  const bool framing = q.must_status == 431 && r.status == 431;
  if (calm && faults_on().empty() && !(q.may_serve && is_2xx(r.status)) && !framing) {
    check_refusal(route, q.variant, r, api);
    const Json j = reply_json(r.body);
    if (q.must_status && r.status >= 400 && r.status < 500 && r.status != q.must_status)
      record_.finding(where, std::to_string(r.status) + " where " + std::to_string(q.must_status) + " names the limit");
    if ((r.status == 413 || r.status == 422) && api &&
        !(j.is_object() && (j.contains("max") || j.contains("limit") || j.contains("field"))))
      record_.finding(where, std::to_string(r.status) + " that names neither the limit nor the field: " + r.body.substr(0, 200));
  }
  if (peak && !check_peak(rss_before, peak, q.body.size() + q.target.size(), route_call_from_this_pc_ && !q.without_code, where,
                          [&] { return sent(); }))
    return false;
  if (large && rss_before &&
      !check_memory_back(rss_before, "memory comes back after a hostile request",
                         where + " (" + std::to_string((q.body.size() + q.target.size()) >> 10) + " KiB, answered " +
                             std::to_string(r.status) + ")"))
    return false;
  // A refusal, and any GET, leaves the line as it was; a change met is asked again, and held
  // against the request when it comes again.
  if (is_2xx(r.status) && q.method != "GET") return true;
  if (changed && !changed->empty()) {
    record_.op("a hostile request changes nothing: a change met, the call asked again");
    changed = change_around([&] { sent(); });
  }
  if (!changed) {
    record_.op("a hostile request changes nothing: not judged, the line was not at rest");
    return true;
  }
  return check(changed->empty(), "a hostile request changes nothing",
               "the program folder and the database are as they were around " + where + " (" + q.method + " " +
                   q.target.substr(0, 200) + ", answered " + std::to_string(r.status) + "); " + *changed);
}

}  // namespace tollmark::shopday
