// The table of every route's requests, and how a request is built from it.
#include "route_requests.hpp"

#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "index_wait.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"
#include "web/server.hpp"

namespace tollmark::shopday {
namespace {

namespace fs = std::filesystem;

// Shorthands for the table's rows.
RouteRow get(std::string handler, std::string query = "", std::string target = "") {
  RouteRow r;
  r.handler = std::move(handler);
  r.method = "GET";
  r.query = std::move(query);
  r.target = std::move(target);
  return r;
}
RouteRow ask(std::string handler, std::string method, std::string target, std::string body,
             std::vector<std::string> required = {}, int status = 0) {
  RouteRow r;
  r.handler = std::move(handler);
  r.method = std::move(method);
  r.target = std::move(target);
  r.body = std::move(body);
  r.required = std::move(required);
  r.status = status;
  return r;
}
RouteRow with_status(RouteRow r, int status) {
  r.status = status;
  return r;
}
RouteRow any_name(RouteRow r) {
  r.any_name = true;
  return r;
}
RouteRow this_pc(RouteRow r, std::string reason) {
  r.sending = Sending::ThisPcOnly;
  r.reason = std::move(reason);
  return r;
}
// A row whose well-formed request the day cannot build from what it has (its malformed ones are
// still sent).
RouteRow unbuilt(std::string handler, std::string reason) {
  RouteRow r;
  r.handler = std::move(handler);
  r.built = false;
  r.reason = std::move(reason);
  return r;
}
RouteRow met(std::string handler, std::string reason) {
  RouteRow r = unbuilt(std::move(handler), std::move(reason));
  r.sending = Sending::MetByDay;
  return r;
}

// A row whose <job_id> names a job whose ripped files are in its printer folder.
RouteRow printed(RouteRow r) {
  r.job_word = "printed_job";
  return r;
}

RouteRow with_bad(RouteRow r, std::vector<BadValue> bad) {
  for (auto& b : bad) r.bad.push_back(std::move(b));
  return r;
}
// Bad values a LAN device alone sends (from this PC they may be taken).
std::vector<BadValue> lan_only(std::vector<BadValue> bad) {
  for (auto& b : bad) b.lan_only = true;
  return bad;
}
RouteRow with_body(RouteRow r, BodyKind kind) {
  r.body_kind = kind;
  return r;
}
// A name of a file (or a folder) that breaks the rules: empty, too long, the parent folder, a
// reserved Windows name, or one with a folder in it.
std::vector<BadValue> bad_file_names(const std::string& field, const std::string& ext = "") {
  return {{field, "", "bad name (empty)"},
          {field, std::string(300, 'n') + ext, "bad name (too long)"},
          {field, "..", "bad name (..)"},
          {field, "CON" + ext, "bad name (reserved)"},
          {field, "a/b" + ext, "bad name (slash)"},
          {field, "..\\..\\b" + ext, "bad name (backslashes)"}};
}
// A name that is empty or too long.
std::vector<BadValue> bad_names(const std::string& field) {
  return {{field, "", "bad name (empty)"}, {field, std::string(1000, 'n'), "bad name (too long)"}};
}
// A path outside the program's folders (a folder of this PC the day watches: {elsewhere}), one
// that climbs out with "..", and a share's.
std::vector<BadValue> bad_paths(const std::string& field, const std::string& below = "") {
  return {{field, "{elsewhere}" + below, "bad path (outside)"},
          {field, "{elsewhere}/../.." + below, "bad path (..)"},
          {field, "\\\\host\\share\\x" + below, "bad path (share)"},
          {field, "/etc/passwd", "bad path (outside, system)"}};
}

// An artboard of one element, the PDF placed on it, as the AutoPrep page sends it.
const char* const BOARD =
    R"({"width_in": 2, "height_in": 1, "elements": [{"elem_id": "{elem}", "cx_pts": 72, "cy_pts": 36, "w_pts": 72, "h_pts": 72}], "filename": "route-{step}"})";
// A designer part template, as the part editor makes one.
const char* const TEMPLATE =
    R"({"name": "Route template {step}", "max_diameter_mm": 80, "total_height_mm": 200, "print_height_mm": 150})";
// The smallest print document of a design: one page, nothing on it.
const char* const PRINT_DOC =
    R"({"format": "quarvel-designer-print", "version": 1, "width_in": 4, "height_in": 2, "layers": [], "plates": {}})";
const char* const PC_ONLY = "this PC alone may";

}  // namespace

// The requests, not GETs, whose 2xx may leave the line's state as it was, and why.
const std::map<std::string, std::string>& changing_nothing() {
  static const std::map<std::string, std::string> why = {
      {"api_launch_onyx", "refused to all"},
      {"api_folders_reveal", "shows a folder in this PC's file manager"},
      {"api_folders_check", "looks at a folder"},
      {"check_folder", "looks at a folder"},
      {"api_folders_connect", "signs this PC in to a share (Windows keeps the sign-in)"},
      {"browse_folders", "lists a folder"},
      {"resolve_folder", "looks for a folder"},
      {"parse_isi", "reads a ripped file"},
      {"open_job_source", "opens a file on this PC"},
      {"open_job_file", "opens a file on this PC"},
      {"reveal_media_path", "shows a folder in this PC's file manager"},
      {"api_preview_channel_check", "reads the art's channels"},
      {"autoprep_artboard_preview", "draws the artboard"},
      {"autoprep_mask", "draws a layer's mask of the upload and answers it"},
      {"wizard_import_candidate_check", "looks at an earlier install's folder"},
      {"wizard_reveal_oqs", "shows a file in this PC's file manager"},
      {"api_lan_fix", "asks this PC's firewall for a rule"},
      {"wizard_launch_uninstaller", "starts an earlier install's uninstaller"},
      {"wizard_close_peer", "asks an older instance on this PC to quit"},
      {"wizard_save", "gives the line's own folders again"},
      {"wizard_finish", "ends a setup long done"},
      {"wizard_check_onyx_folder", "looks at a folder"},
      {"wizard_folder_info", "looks at a folder"},
      {"api_site_probe", "asks another address"},
      {"api_site_sent_lookup", "looks names up"},
      {"api_site_sent", "looks names up (another PC of the site asks)"},
      {"api_folders_index", "indexes a printer folder, where there may be nothing new to adopt"},
      {"api_usage", "events wait in the outbox, which is the day's to leave"},
      {"add_art_folder", "the folder may be pinned already"},
      {"api_set_language", "the language may be the one set"},
      {"update_job_settings", "the job's white mask may be the one asked (an earlier call asked it)"},
      {"rescan_art_folder", "reads the art folder again, where there may be nothing new"},
      {"scan_folder", "reads the RIP's folder again, whose presets stay"},
      {"set_tab_order", "the day asks for the order of its two parts, which may be the order kept"},
      {"api_set_job_group", "takes a job out of any group, where it may be in none"},
      {"post_media_seeds", "makes a part's seeds without force, which may be there"},
      {"api_queue_reorder", "the order of one item is the order kept"},
      {"api_legal_accept", "the terms may be accepted already"},
      {"api_site_printers_put", "the day's site names no printers, again"},
      {"api_designer_profile_update", "the day asks for the profile's setting kept"},
      {"api_designer_unlock", "a document no device holds is unlocked already"},
      {"update_profile", "the line's profile is shown already"},
      {"api_job_recipe_keep", "the part's default recipe may be kept already"},
      {"api_designer_font_upload", "the day's font, uploaded again, is the one kept"},
  };
  return why;
}

const std::vector<RouteRow>& route_rows() {
  static const std::vector<RouteRow> rows = [] {
    std::vector<RouteRow> out = {
      get("api_ping"),
      // Forced, as the page asks again when jobs are on their way through the RIP: the program ends,
      // and the day starts it again.
      this_pc(ask("api_quit", "POST", "", R"({"force": true})"), PC_ONLY),
      get("_favicon"),
      get("api_translations"),
      get("api_languages"),
      with_bad(ask("api_set_language", "PUT", "", R"({"language": "en"})", {"language"}), bad_file_names("language")),
      get("index"),
      with_status(get("next_page"), 302),  // to the page that is the start page now
      get("jobs_page"),
      with_status(get("jobs_next_page"), 302),
      get("versions_page"),
      get("prepare_page"),
      get("queue_page"),
      get("report_page"),
      get("api_data_notices"),
      with_bad(ask("api_data_notices_dismiss", "POST", "", "{}"), {{"id", "no-such-notice", "unknown id"}}),
      any_name(get("get_barcode", "", "/api/barcode/ROUTE{step}")),  // the barcode of any code
      get("api_hmi_status"),
      get("api_hmi_alarm"),  // the sound the printer's software leaves in the program folder (the line's)
      get("get_config"),
      // The dashboard's chosen presets (the day's sends name theirs) and its switch.
      with_bad(ask("set_config", "POST", "", R"({"selected_presets": ["{preset}"], "multi_mode": false})"),
               {{"selected_presets", "one", "bad type (text)"}, {"multi_mode", Json::array({1}), "bad type (list)"}}),
      // The parts' order, and a part made for the request renamed, or removed.
      ask("set_tab_order", "PUT", "", R"({"order": ["{part}"]})", {"order"}),
      with_bad(with_bad(ask("rename_tab", "POST", "", R"({"old": "{new_part}", "new": "{new_part}b"})", {"old", "new"}), bad_names("new")),
               {{"old", "No such part", "unknown part"}}),
      with_bad(ask("delete_tab", "POST", "", R"({"category": "{new_part}"})", {"category"}), {{"category", "No such part", "unknown part"}}),
      // The RIP's own folder scanned again (this PC alone chooses it): the presets the line runs on stay.
      with_bad(this_pc(ask("scan_folder", "POST", "", R"({"path": "{rip_root}"})", {"path"}), PC_ONLY), lan_only(bad_paths("path"))),
      // A preset of no hot folder (the day's sends name their presets), then one made for the
      // request given to a part made for it, changed, or removed.
      with_bad(ask("add_preset", "POST", "", R"({"name": "Route preset {step}", "category": "{route_part}", "resolution": "998x750"})", {"name"}),
               {{"resolution", "12x", "bad resolution"}}),
      ask("assign_preset_multi", "POST", "/api/presets/{new_preset}/assign-multi", R"({"tabs": ["{new_part}"]})", {"tabs"}),
      with_bad(ask("update_preset", "PUT", "/api/presets/{new_preset}", R"({"name": "Route preset {step} renamed", "code": "R1"})", {}),
               {{"code", "TOOLONG", "bad code (too long)"}, {"resolution", "12x", "bad resolution"}}),
      ask("delete_preset", "DELETE", "/api/presets/{new_preset}", ""),
      get("get_profiles_in_use"),
      // The line's profile and a preset made for the request (a group of its own) in use: the others
      // leave the list, which the dashboard fills again with every profile a part uses.
      ask("replace_profiles_in_use", "PUT", "", R"({"groups": ["pk:{profile}", "single:{new_preset}"]})", {"groups"}),
      // A preset made for the request (one of no profile: a group of its own) hidden from the dashboard.
      ask("set_profile_in_use", "POST", "", R"({"group": "single:{new_preset}", "in_use": false})", {"group"}),
      // The line's profile shown, as it is: its name and code, which the line's files carry, stay.
      with_bad(ask("update_profile", "PUT", "/api/profiles/{profile}", R"({"hidden": false})", {}),
               {{"code", "TOOLONG", "bad code (too long)"}, {"name", "", "bad name (empty)"}}),
      // The line's profile taken off a part it was given for the request (made for it).
      with_bad(ask("assign_profile", "POST", "/api/profiles/{profile}/assign", R"({"tab": "{profiled_part}"})", {"tab"}),
               bad_names("tab")),
      // A part of a printer folder of its own (this PC alone names the folder).
      this_pc(ask("create_media", "POST", "", R"({"name": "{route_part}", "isi_folder": "{route_part_folder}", "create_folder": true})",
                  {"name", "isi_folder"}),
              PC_ONLY),
      get("onyx_status"),
      with_status(ask("api_launch_onyx", "POST", "", "{}"), 403),  // the program never starts the RIP: refused to all
      get("api_folders_state"),
      this_pc(ask("api_folders_reveal", "POST", "", R"({"key": "isi_output"})", {"key"}), PC_ONLY),  // the file manager shows it
      with_bad(ask("api_folders_check", "POST", "", R"({"key": "isi_output"})", {"key"}), bad_paths("key")),  // the RIP's output folder
      // Once the index before it has ended (a second one meanwhile is refused 409 busy).
      with_status(ask("api_folders_index", "POST", "", R"({"key": "media:{part}{index_idle}"})", {"key"}), 202),
      get("api_folders_index_status"),
      get("api_folders_diagnostics"),
      // The shop's file server the settings name (its scan codes' share), with its user's password.
      with_bad(ask("api_folders_connect", "POST", "", R"({"host": "\\\\dayfiles", "user": "shop", "password": "day password"})",
                   {"host", "user", "password"}),
               {{"host", "\\\\elsewhere", "unknown host (no folder of the settings)"}, {"host", "", "bad host (empty)"}}),
      this_pc(ask("check_folder", "POST", "", R"({"path": "{folder}"})"), PC_ONLY),  // no path: a verdict
      this_pc(ask("browse_folders", "POST", "", R"({"path": "{folder}"})"), PC_ONLY),
      this_pc(ask("resolve_folder", "POST", "", R"({"name": "{folder}"})", {"name"}), PC_ONLY),
      met("process_pdf", "the send steps (a form of a PDF) are its requests"),
      with_bad(get("process_progress", "progress_token=routeday{step}"),
               {{"?progress_token", "x", "bad token (short)"}, {"?progress_token", "../../a", "bad token (..)"}}),
      get("art_drop"),
      get("get_history"),
      // The path form (the upload form is the Unassigned card's, of a file of the RIP's output).
      with_bad(ask("parse_isi", "POST", "", R"({"path": "{ripped}"})"), bad_paths("path", "/x.isi")),
      // A ripped file of the Unassigned card linked to a job whose files were deleted: published.
      with_bad(ask("parse_isi_to_job", "POST", "", R"({"job_id": "{relinkable_job}", "path": "{unassigned_path}"})", {"job_id", "path"}),
               [] {
                 auto bad = bad_paths("path", "/x.isi");
                 bad.push_back({"job_id", "no-such-job", "unknown job"});
                 return bad;
               }()),
      get("api_job_diagnose"),
      get("api_unassigned_list"),
      get("api_unassigned_count"),
      get("api_unassigned_older"),
      // A ripped file no job owns into the printer folder of a part made for the request (the line's
      // printer folders hold the day's sends alone).
      with_bad(ask("api_unassigned_send", "POST", "", R"({"ids": ["{unassigned}"], "part": "{new_part}"})", {"ids", "part"}),
               {{"part", "No such part", "unknown part"}}),
      ask("api_unassigned_delete", "POST", "", R"({"ids": ["{unassigned}"]})", {"ids"}),
      get("get_jobs", "limit=20"),
      get("get_job_printers"),
      get("export_jobs_csv"),
      get("get_job_stats"),
      get("job_thumbnail"),
      // A job whose ripped files are in its printer folder: the shop clears those of a full small
      // disk, and a job whose only copy went answers that it has none.
      printed(get("api_job_ripped_info")),
      printed(get("api_job_ripped_image")),
      get("api_unassigned_ripped_info", "", "/api/unassigned/{unassigned}/ripped/info"),
      get("api_unassigned_ripped_image", "", "/api/unassigned/{unassigned}/ripped"),
      ask("update_job_notes", "PUT", "/api/jobs/{job}/notes", R"({"notes": "Route note {step}"})"),
      ask("update_job_settings", "PUT", "/api/jobs/{job}/settings", R"({"mask_white": false})", {}),
      // A job of one page seen through, renamed keeping its token; its ripped file in the printer
      // folder is renamed with it.
      with_bad(ask("rename_job", "PUT", "/api/jobs/{renamable_job}/rename", R"({"new_name": "{new_job_name}"})", {"new_name"}),
               {{"new_name", "", "bad name (empty)"}, {"new_name", "a/b.pdf", "bad name (slash)"},
                {"new_name", ".hidden.pdf", "bad name (dot first)"}, {"new_name", "CON", "bad name (reserved)"}}),
      ask("delete_job", "DELETE", "/api/jobs/{deletable_job}", ""),
      ask("bulk_delete_jobs", "POST", "", R"({"ids": ["{deletable_job}"]})", {"ids"}),
      ask("api_adopted_delete", "POST", "", R"({"ids": ["{adopted}"]})", {"ids"}),
      get("storage_summary"),
      this_pc(ask("open_job_source", "POST", "/api/jobs/{ready_job}/open-source", "{}"), PC_ONLY),
      this_pc(ask("open_job_file", "POST", "/api/jobs/{ready_job}/open-file", R"({"field": "source_path"})", {"field"}), PC_ONLY),
      get("download_job_file", "field=source_path"),
      get("preview_remove_job"),
      // Its ripped files and placed PDFs go to the recycle bin, the job stays (removed, or with no files).
      ask("remove_job", "POST", "/api/jobs/{removable_job}/remove", "{}"),
      ask("delete_job_files", "POST", "", R"({"job_ids": ["{removable_job}"]})", {"job_ids"}),
      get("get_single_job"),
      get("api_job_recipe"),
      ask("api_job_recipe_keep", "POST", "", ""),  // the part's default recipe, in its printer folder
      get("api_part_groups"),
      with_bad(ask("api_create_part_group", "POST", "", R"({"name": "Route group {step}"})", {"name"}), bad_names("name")),
      ask("api_rename_part_group", "PUT", "/api/media/{part}/groups/{group}", R"({"name": "Route group {step} renamed"})", {"name"}),
      ask("api_delete_part_group", "DELETE", "/api/media/{part}/groups/{group}", ""),
      ask("api_set_job_group", "PUT", "/api/jobs/{job}/group", R"({"group": ""})"),  // out of any group
      get("job_versions"),
      get("job_artwork_rips"),
      get("api_top_artwork_versions"),
      printed(ask("bump_job_isi", "POST", "", "")),  // either of its paths
      get("get_media_seeds"),
      ask("post_media_seeds", "POST", "", R"({"force": false})"),  // the part file's height chooses them
      this_pc(ask("reveal_media_path", "POST", "/api/media/{part}/reveal", R"({"what": "printer_folder"})", {"what"}), PC_ONLY),
      ask("bump_media_seed", "POST", "", R"({"kind": "nozzle"})", {"kind"}),
      get("get_art_files"),
      with_bad(ask("rescan_art_folder", "POST", "", R"({"path": "{art_folder}"})", {"path"}), bad_paths("path")),
      with_bad(get("art_preview", "path={art_path}"), bad_paths("?path", "/mug.pdf")),
      any_name(get("api_get_file_settings", "", "/api/file-settings/{part}/route-day.pdf")),
      with_bad(ask("api_save_file_settings", "POST", "/api/file-settings/{part}/{art_file}?folder={art_folder}",
                   R"({"settings": {"mask_white": true}})", {"settings"}),
               bad_paths("?folder")),
      ask("api_delete_file_settings", "DELETE", "/api/file-settings/{part}/{art_set}?folder={art_folder}", ""),
      any_name(get("api_get_file_note", "", "/api/file-notes/{part}/route-day.pdf")),
      with_bad(ask("api_save_file_note", "POST", "/api/file-notes/{part}/{art_file}?folder={art_folder}",
                   R"({"note": "Route art note {step}"})", {"note"}),
               bad_paths("?folder")),
      get("api_print_modes"),
      // A folder of the day's pinned as an art folder (one of three, so the pins stay few), and one
      // pinned for the request unpinned: this PC alone chooses them.
      with_bad(this_pc(ask("add_art_folder", "POST", "", R"({"path": "{route_art_folder}"})"), PC_ONLY), lan_only(bad_paths("path"))),
      with_bad(this_pc(ask("remove_art_folder", "DELETE", "", R"({"path": "{pinned_art_folder}"})"), PC_ONLY),
               lan_only(bad_paths("path"))),
      // The art folder's PDF sent to a preset: a job the day follows as its own sends.
      with_bad(ask("process_file_from_path", "POST", "", R"({"path": "{sent_art_path}", "preset_id": "{preset}"})", {"path", "preset_id"}),
               bad_paths("path", "/mug.pdf")),
      get("get_settings"),
      get("list_parts_folders"),
      // The folders this PC chooses, from a LAN device: refused, and looked at by nobody.
      with_bad(ask("update_settings", "PUT", "", R"({"alert_volume": {volume}})"),
               lan_only({{"onyx_root", "{elsewhere}", "bad path (outside) of onyx_root"},
                         {"isi_output_folder", "{elsewhere}", "bad path (outside) of isi_output_folder"},
                         {"art_source", "\\\\host\\share\\x", "bad path (share) of art_source"},
                         {"scan_code_folder", "{elsewhere}/../..", "bad path (..) of scan_code_folder"},
                         {"autoprep_parts_root", "/etc", "bad path (outside, system) of autoprep_parts_root"}})),
      get("naming_preview"),
      get("discover_parts"),
      with_bad(get("api_preview", "path={art_path}&h=thumb"), bad_paths("?path", "/mug.pdf")),
      with_bad(get("api_preview_detail", "path={art_path}&vh=400&x0=0&y0=0&x1=256&y1=256"), bad_paths("?path", "/mug.pdf")),
      with_bad(get("api_preview_seam", "path={art_path}"), bad_paths("?path", "/mug.pdf")),
      with_bad(get("api_preview_info", "path={art_path}"), bad_paths("?path", "/mug.pdf")),
      with_bad(get("api_preview_press", "path={art_path}"), bad_paths("?path", "/mug.pdf")),
      // A path it may not open is listed as unknown, not refused.
      ask("api_preview_channel_check", "POST", "", R"({"paths": ["{art_path}"]})"),
      met("api_prepare_upload", "the prepare-send steps (a form of a PDF)"),
      // The Prepare page's steps on an upload of the request's own (the prepare-send steps send
      // them too, in order, with the send at their end).
      with_bad(ask("api_prepare_configure", "POST", "", R"({"temp_id": "{prep_temp}"})", {"temp_id"}),
               {{"temp_id", "../../x", "bad id (..)"}}),
      with_bad(ask("api_prepare_trap", "POST", "", R"({"temp_id": "{prep_placed}", "render_dpi": 72})", {"temp_id"}),
               {{"temp_id", "../../x", "bad id (..)"}, {"temp_id", "\\\\host\\share\\x", "bad id (share)"}}),
      with_bad(get("api_prepare_preview", "temp_id={prep_temp}&stage=source"), {{"?temp_id", "../../x", "bad id (..)"}}),
      met("api_prepare_finalize", "the prepare-send steps (a Prepare upload first)"),
      with_bad(ask("api_prepare_cleanup", "POST", "", R"({"temp_id": "{prep_temp}"})", {"temp_id"}),
               {{"temp_id", "../../x", "bad id (..)"}}),
      get("autoprep_parts"),
      get("autoprep_page_route"),
      get("autoprep_frontend_asset", "", "/autoprep/assets/autoprep.js"),
      with_body(ask("autoprep_upload", "POST", "", ""), BodyKind::PdfForm),
      ask("autoprep_mask", "POST", "", R"({"file_id": "{ap_file}", "layer": "white"})", {"file_id", "layer"}),
      with_bad(ask("autoprep_prep", "POST", "", R"({"file_id": "{ap_file}", "white_pct": 100})", {"file_id"}),
               {{"file_id", "../../../x", "bad id (..)"}, {"file_id", "\\\\host\\share\\x", "bad id (share)"}}),
      get("autoprep_download", "", "/api/autoprep/download/{ap_done}"),
      ask("autoprep_artboard_new", "POST", "", "{}"),
      met("autoprep_artboard_add_element", "the autoprep-send steps (a form of a PDF)"),
      get("autoprep_artboard_element_thumb"),
      get("autoprep_artboard_element_original", "", "/api/autoprep/artboard/{artboard}/element/{picture_elem}/original"),
      get("autoprep_artboard_element_source"),
      ask("autoprep_artboard_duplicate_element", "POST", "", "{}"),
      ask("autoprep_artboard_rasterize_element", "POST", "", "{}"),
      ask("autoprep_artboard_update_background", "POST",
          "/api/autoprep/artboard/{artboard}/element/{picture_elem}/background", R"({"remove_bg": true, "bg_tolerance": 32})"),
      ask("autoprep_artboard_apply_background_mask", "POST",
          "/api/autoprep/artboard/{artboard}/element/{picture_elem}/background/mask", R"({"mask_png": "{mask_png}"})",
          {"mask_png"}),
      ask("autoprep_artboard_delete_element", "DELETE", "", ""),
      ask("autoprep_artboard_export", "POST", "/api/autoprep/artboard/{artboard}/export", BOARD),
      met("autoprep_artboard_submit", "the autoprep-send steps (an artboard with an element)"),
      ask("autoprep_artboard_preview", "POST", "/api/autoprep/artboard/{artboard}/preview", BOARD),
      get("autoprep_artboard_download", "", "/api/autoprep/artboard/{exported}/download"),
      get("api_queue_list"),
      ask("api_queue_add", "POST", "", R"({"job_id": "{ready_job}", "customer": "{customer}"})", {"job_id"}),
      ask("api_queue_update", "PUT", "", R"({"quantity": {new_quantity}})", {}),
      get("api_queue_item"),
      get("api_customers"),
      any_name(get("api_customer_history")),  // a customer with no history has an empty one
      get("api_queue_art"),
      get("job_page"),
      // A queue item of its own: an item keeps at most ten versions.
      with_body(ask("api_queue_upload_version", "POST", "/api/queue/{new_queue}/upload-version", ""), BodyKind::PdfForm),
      ask("api_queue_reorder", "POST", "", R"({"ids": [{queue}]})", {"ids"}),
      with_status(get("wizard_page"), 302),  // to the start page, once the setup is done
      this_pc(ask("wizard_import_candidate_check", "POST", "", R"({"path": "{former_install}"})"), PC_ONLY),
      // The earlier install names the line's own folders and has no job database of its own: its
      // import keeps this install's jobs and takes its settings over (a backup of this install's
      // kept first), and the line goes on as it was.
      this_pc(ask("wizard_import", "POST", "", R"({"path": "{former_install}"})", {"path"}), PC_ONLY),
      // The older instance on the first port the wizard scans (a stand-in that counts its quits).
      with_bad(this_pc(ask("wizard_close_peer", "POST", "", R"({"port": {older_port}})", {"port"}), PC_ONLY),
               {{"port", 1, "bad port (outside the scan's)"}}),
      // The earlier install's uninstaller, as the wizard's search lists it (a stand-in that counts).
      with_bad(this_pc(ask("wizard_launch_uninstaller", "POST", "", R"({"path": "{uninstaller}"})", {"path"}), PC_ONLY),
               bad_paths("path", "/unins000.exe")),
      this_pc(get("wizard_peer_info"), PC_ONLY),
      this_pc(get("wizard_detect"), PC_ONLY),
      // The line's own folders given again, as the wizard's last page saves them (its paths alone:
      // the presets are not scanned again), and the end of a setup long done.
      with_bad(this_pc(ask("wizard_save", "POST", "", R"({"onyx_root": "{rip_root}", "isi_output_folder": "{rip_output}", "paths_only": true})"),
                       PC_ONLY),
               {{"onyx_exe", "{elsewhere}/onyx.exe", "bad program (no such file)"},
                {"autoprep_parts_root", "{elsewhere}/parts", "bad folder (no such folder)"},
                {"onyx_root", "", "bad folder (empty)"}}),
      with_bad(this_pc(ask("wizard_finish", "POST", "", R"({"eula_accepted": true})"), PC_ONLY),
               {{"eula_accepted", false, "licence not accepted"}, {"usage_analytics", "yes", "bad consent (text)"}}),
      get("download_seeds"),  // the RIP's seed preset file the installer leaves in the program folder (the line's)
      get("wizard_library_status"),
      this_pc(ask("wizard_reveal_oqs", "POST", "", "{}"), PC_ONLY),
      this_pc(ask("api_legal_accept", "POST", "", "{}"), PC_ONLY),
      get("api_legal_eula"),
      get("api_legal_third_party"),
      get("notices_page"),
      this_pc(ask("wizard_check_onyx_folder", "POST", "", R"({"path": "{folder}"})"), PC_ONLY),
      this_pc(ask("wizard_folder_info", "POST", "", R"({"path": "{folder}"})"), PC_ONLY),
      get("available_resolutions"),
      get("api_remote_access"),
      // An external address of the day's (a name nobody calls): this PC alone chooses it. The
      // code's rotation is not sent, as the day's outside caller brings the code it was given.
      with_bad(this_pc(ask("api_remote_access_action", "POST", "", R"({"action": "set-external-url", "url": "https://route-{step}.example.com"})",
                           {"action"}),
                       PC_ONLY),
               {{"action", "open-everything", "unknown action"},
                {"url", Json::array({7}), "wrong type of url"},
                {"url", Json{{"host", "route.example.com"}}, "wrong type of url (an object)"}}),
      get("api_remote_access_qr"),
      get("api_lan"),
      get("api_lan_firewall"),
      // A rule for every address of this PC (its elevated command line is a stand-in that counts).
      with_bad(this_pc(ask("api_lan_fix", "POST", "", R"({"ip": ""})"), PC_ONLY),
               {{"ip", "10.99.99.99", "bad address (not this PC's)"}, {"ip", 7, "bad address (a number)"}}),
      get("api_lan_qr", "url={lan_link}"),  // a link of this PC's LAN address, as the LAN card lists it
      get("api_lan_reach"),
      get("api_lan_details"),
      get("network_sheet_page"),
      get("api_site_status"),
      get("api_site_printers"),
      // An empty list: the day's PC stays no site's (a listed PC would be called beyond this machine).
      with_bad(ask("api_site_printers_put", "PUT", "", R"({"printers": []})", {"printers"}),
               {{"printers", Json::array({"\\\\host\\share\\x"}), "bad address (share)"},
                {"printers", Json::array({"file:///etc/passwd"}), "bad address (file)"}}),
      // A LAN device's address, where no program listens: the probe tells it unreachable.
      with_bad(ask("api_site_probe", "POST", "", R"({"url": "{lan_peer}"})"),
               {{"url", "http://127.0.0.1:9", "bad address (loopback)"}, {"url", "file:///etc/passwd", "bad address (file)"},
                {"url", "http://192.168.0.1:9/x", "bad address (with a path)"}}),
      with_bad(ask("api_site_sent_lookup", "POST", "", R"({"names": ["route-{step}.pdf"]})", {"names"}),
               {{"names", Json::array({""}), "bad name (empty)"}, {"names", Json::array({std::string(300, 'n')}), "bad name (too long)"}}),
      with_bad(ask("api_site_sent", "POST", "", R"({"names": ["route-{step}.pdf"]})", {"names"}),
               {{"names", Json::array({""}), "bad name (empty)"}, {"names", Json::array({std::string(300, 'n')}), "bad name (too long)"}}),
      // The maker's server is the day's stand-in on this PC: it offers an update, whose download is
      // staged and whose apply starts its installer (a stand-in that installs nothing) and ends the
      // program, which the day starts again; reports and usage it answers 503, so the report is kept
      // in the program folder and the usage waits in its outbox.
      get("api_check_update"),
      get("api_update_status"),
      ask("api_update_download", "POST", "", "{}"),
      // Forced, as the page asks again when jobs are on their way through the RIP.
      this_pc(ask("api_update_apply", "POST", "", R"({"force": true}{staged_update})"), PC_ONLY),
      ask("api_report_problem", "POST", "", R"({"description": "Route day {step}", "email": "day@example.com"})"),
      with_bad(ask("api_usage", "POST", "", R"({"events": [{"event": "route_day", "props": {"step": {step}}}]})", {"events"}),
               {{"events", Json::array({Json{{"event", std::string(300, 'e')}}}), "bad name (too long)"},
                {"events", Json::array({Json{{"event", "route_day"}, {"props", "x"}}}), "bad type (props text)"}}),
      get("api_site_pulse_preview"),
      get("api_printer_ink_set"),
      get("api_print_log"),
      with_status(get("designer_page_bare"), 301),  // to the designer's own folder
      get("designer_page"),
      get("designer_asset", "", "/designer/index.html"),
      get("api_designer_printer"),
      get("api_designer_parts"),
      ask("api_designer_part_confirm", "POST", "/api/designer/parts/{designer_part}/confirm",
          R"({"max_diameter_mm": 80, "total_height_mm": 200, "print_height_mm": 150})", {"max_diameter_mm"}),
      with_bad(ask("api_designer_part_create", "POST", "", TEMPLATE, {"name", "max_diameter_mm"}, 201), bad_names("name")),
      with_bad(ask("api_designer_part_update", "PUT", "/api/designer/parts/{template}", TEMPLATE, {"name", "total_height_mm"}),
               bad_names("name")),
      ask("api_designer_part_delete", "DELETE", "/api/designer/parts/{template}", ""),
      get("api_designer_docs_list"),
      ask("api_designer_docs_create", "POST", "",
          R"({"doc": {"schemaVersion": 1, "name": "Route design {step}", "partId": ""}})", {"doc"}, 201),
      get("api_designer_doc_get"),
      ask("api_designer_doc_put", "PUT", "/api/designer/docs/{new_doc}",
          R"({"doc": {"schemaVersion": 1, "name": "Route design {step} saved", "partId": ""}})", {"doc"}),
      get("api_designer_tiles_list"),
      with_body(ask("api_designer_tile_put", "PUT", "/api/designer/docs/{new_doc}/tiles/route/0_0", ""), BodyKind::Tile),
      ask("api_designer_tile_delete", "DELETE", "/api/designer/docs/{new_doc}/tiles/route/{tile}", ""),
      get("api_designer_tile_get", "", "/api/designer/docs/{new_doc}/tiles/route/{tile}"),
      ask("api_designer_version_create", "POST", "", "{}"),
      get("api_designer_versions_list"),
      get("api_designer_version_get", "", "/api/designer/docs/{doc}/versions/{version}"),
      get("api_designer_version_tile_get", "", "/api/designer/docs/{new_doc}/versions/{tiled_version}/tiles/route/0_0"),
      // A document of its own: the day's documents are never left locked by another device.
      ask("api_designer_lock", "POST", "/api/designer/docs/{new_doc}/lock", R"({"device": "shopdaydevice{step}"})", {"device"}),
      ask("api_designer_unlock", "DELETE", "/api/designer/docs/{new_doc}/lock", ""),
      get("api_designer_job", "", "/api/designer/jobs/{compile_job}"),
      ask("api_designer_place", "POST", "/api/designer/docs/{new_doc}/place",
          R"({"item": "{library_item}", "layer_id": "placed{step}", "width_in": 1, "height_in": 1, "ppi": 72})",
          {"item", "layer_id", "ppi"}, 202),
      get("api_designer_placed"),
      get("api_designer_placed_proxy", "", "/api/designer/docs/{new_doc}/placed/{placed}/proxy"),
      with_bad(ask("api_designer_upload_start", "POST", "", R"({"name": "route-{step}.pdf", "bytes": 1000})", {"name", "bytes"}, 201),
               bad_names("name")),  // a shown name: its folders are dropped, and no file takes it
      get("api_designer_upload_get"),
      met("api_designer_upload_chunk", "the designer-upload steps (an upload started first)"),
      met("api_designer_upload_finish", "the designer-upload steps (its chunks first)"),
      ask("api_designer_upload_delete", "DELETE", "", ""),
      get("api_designer_library"),
      get("api_designer_library_proxy", "", "/api/designer/library/{library_item}/proxy"),
      get("api_designer_profiles"),
      // Pass-through off, as a preset has it unless the designer's operator turned it on.
      ask("api_designer_profile_update", "PUT", "", R"({"pass_through": false})", {"pass_through"}),
      get("api_designer_profile_lut"),
      ask("api_designer_compile", "POST", "/api/designer/docs/{new_doc}/compile", std::string(R"({"print_doc": )") + PRINT_DOC + "}",
          {"print_doc"}, 202),
      get("api_designer_compiled", "", "/api/designer/docs/{new_doc}/compiled/{compiled}.pdf"),
      // A send keeps the design for the RIP and its PDF in the library; the part's operator sends it on.
      with_bad(ask("api_designer_send", "POST", "/api/designer/docs/{new_doc}/send",
                   std::string(R"({"print_doc": )") + PRINT_DOC + R"(, "part": "{part}", "version": {tiled_version}})",
                   {"print_doc", "part", "version"}, 202),
               {{"part", "No such part", "unknown part"}, {"version", 999999, "unknown version"}}),
      get("api_designer_sends"),
      with_body(ask("api_designer_picture_put", "PUT", "/api/designer/docs/{doc}/versions/{version}/pictures/front", ""),
                BodyKind::Png),
      get("api_designer_picture_get", "", "/api/designer/docs/{doc}/versions/{pictured}/pictures/front"),
      get("api_designer_segment_model"),
      // The line's model file (the stand-in runtime's, in the designer's data folder).
      get("designer_model_file", "", "/designer/models/model.onnx"),
      // The layer a placement of a picture writes (1 in at 72 ppi). The mask is named after the
      // placement, so it is always new.
      with_bad(ask("api_designer_segment", "POST", "/api/designer/docs/{new_doc}/segment",
                   R"({"layer": "picture{step}", "mask_layer": "m{placed_picture}", "pixels": [72, 72], "action": "subject"})",
                   {"layer", "mask_layer", "pixels", "action"}, 202),
               {{"pixels", Json::array({65537, 1}), "pixels beyond the side limit"},
                {"mask_layer", "a/b", "bad layer id"},
                {"action", "invert", "unknown action"}}),
      get("api_designer_fonts"),
      with_body(ask("api_designer_font_upload", "POST", "", ""), BodyKind::Font),
      get("api_designer_font_file", "", "/designer/font/{font}"),
    };
    for (auto& r : out)
      if (const auto it = changing_nothing().find(r.handler); it != changing_nothing().end()) r.changes_nothing = it->second;
    return out;
  }();
  return rows;
}

const RouteRow* route_row(const std::string& handler) {
  static const std::map<std::string, const RouteRow*> by_handler = [] {
    std::map<std::string, const RouteRow*> out;
    for (const auto& r : route_rows()) out.emplace(r.handler, &r);
    return out;
  }();
  const auto it = by_handler.find(handler);
  return it == by_handler.end() ? nullptr : it->second;
}

namespace {

std::string joined_methods(const core::RouteEntry& e) {
  std::string out;
  for (const auto& m : e.methods) out += (out.empty() ? "" : ",") + m;
  return out;
}

}  // namespace

std::vector<std::string> routes_without_rows() {
  std::vector<std::string> out;
  for (const auto& e : core::route_table())
    if (!route_row(e.handler)) out.push_back(joined_methods(e) + " " + e.path + " " + e.handler);
  return out;
}

std::vector<std::string> rows_without_routes() {
  std::set<std::string> handlers;
  for (const auto& e : core::route_table()) handlers.insert(e.handler);
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& r : route_rows()) {
    if (!handlers.count(r.handler)) out.push_back("row " + r.handler + ": no route of the table has this handler");
    if (!seen.insert(r.handler).second) out.push_back("row " + r.handler + ": twice in the table");
  }
  for (const auto& [handler, why] : changing_nothing())
    if (!seen.count(handler)) out.push_back("row " + handler + ": said to change nothing, and no row has this handler");
  return out;
}

namespace {

// What a path parameter names, by its name: a word of the state.
std::string word_of_param(const std::string& param) {
  static const std::map<std::string, std::string> words = {
      {"job_id", "ready_job"}, {"preset_id", "preset"},     {"category", "part"},   {"doc_id", "doc"},
      {"upload_id", "upload"}, {"int:item_id", "queue"},    {"path:name", "customer"}, {"path:part_name", "part"},
      {"artboard_id", "artboard"}, {"elem_id", "elem"},
  };
  const auto it = words.find(param);
  return it == words.end() ? "" : it->second;
}

// A value that names nothing that exists, for a parameter of that name.
std::string unknown_value(const std::string& param) {
  if (param.rfind("int:", 0) == 0) return "999999";
  if (param.rfind("path:", 0) == 0) return "nothing/here.pdf";
  return "000000000000";
}

std::string url_encoded(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
    else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

template <typename T>
std::optional<T> pick_of(const std::vector<T>& v, uint64_t pick) {
  if (v.empty()) return std::nullopt;
  return v[pick % v.size()];
}

std::optional<std::string> filled(const std::string& text, bool in_url, RouteState& st,
                                  std::map<std::string, std::string>& used, std::string* missing);

std::optional<std::string> value_of(const std::string& word, RouteState& st, std::map<std::string, std::string>& used);

// The text (or whole number) at `key` of a reply, a dotted key reaching into an object; nullopt
// when there is none.
std::optional<std::string> id_in(const Json& reply, const std::string& key) {
  const Json* at = &reply;
  for (size_t i = 0; i <= key.size();) {
    const size_t dot = std::min(key.find('.', i), key.size());
    if (!at->is_object() || !at->contains(key.substr(i, dot - i))) return std::nullopt;
    at = &(*at)[key.substr(i, dot - i)];
    i = dot + 1;
  }
  if (at->is_string() && !at->get<std::string>().empty()) return at->get<std::string>();
  if (at->is_number_integer()) return std::to_string(at->get<int64_t>());
  if (at->is_boolean() && at->get<bool>()) return "true";
  return std::nullopt;
}

// A thing made by a call of its own (its target and body with their words filled first, so that
// what they name is the request's too): what the reply gives at `key`.
std::optional<std::string> made(RouteState& st, std::map<std::string, std::string>& used, const std::string& method,
                                const std::string& target, const std::string& body, const std::string& key,
                                const std::string& content_type = "application/json") {
  std::string missing;
  const auto t = filled(target, true, st, used, &missing);
  if (!t) return std::nullopt;
  const bool json = content_type == "application/json";
  const auto b = json ? filled(body, false, st, used, &missing) : std::optional<std::string>(body);
  if (!b) return std::nullopt;
  return id_in(st.make(method, *t, *b, content_type), key);
}

// What a designer job (a placement, a compile) gives at `key` of its result once it has ended; it
// is given 20 s.
std::optional<std::string> job_result(RouteState& st, const std::string& job, const std::string& key) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    const Json view = st.make("GET", "/api/designer/jobs/" + job, "", "application/json");
    if (!view.is_object()) return std::nullopt;
    if (auto v = id_in(view, "result." + key)) return v;
    const std::string state = view.value("state", Json("")).is_string() ? view["state"].get<std::string>() : "";
    if (state != "queued" && state != "running") return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return std::nullopt;
}

// The value of a word now, or nullopt when the day has none.
std::optional<std::string> value_of(const std::string& word, RouteState& st, std::map<std::string, std::string>& used) {
  if (const auto it = used.find(word); it != used.end()) return it->second;
  const uint64_t pick = st.pick >> 8;
  std::optional<std::string> v;
  if (word == "job") v = pick_of(st.jobs, pick);
  else if (word == "ready_job") v = pick_of(st.ready_jobs, pick);
  else if (word == "deletable_job") v = pick_of(st.deletable_jobs, pick);
  else if (word == "printed_job") v = pick_of(st.printed_jobs, pick);
  else if (word == "removable_job") v = pick_of(st.removable_jobs, pick);
  else if (word == "relinkable_job") v = pick_of(st.relinkable_jobs, pick);
  else if (word == "route_part") v = "RoutePart" + std::to_string(st.step);
  else if (word == "new_preset" && st.make)
    v = made(st, used, "POST", "/api/presets", R"({"name": "Route preset {step}", "category": "{route_part}"})", "id");
  else if (word == "route_part_folder" && !st.route_parts.empty()) v = st.route_parts + "/RoutePart" + std::to_string(st.step);
  else if (word == "new_part" && st.make) {
    const auto name = value_of("route_part", st, used), folder = value_of("route_part_folder", st, used);
    if (name && folder) {
      const Json made_part = st.make("POST", "/api/create-media",
                                     Json{{"name", *name}, {"isi_folder", *folder}, {"create_folder", true}}.dump(), "application/json");
      if (made_part.is_object() && made_part.value("ok", false)) v = name;
    }
  }
  else if (word == "route_art_folder" && !st.route_art.empty()) {
    // A folder of the day's (one of three) to pin.
    const fs::path folder = fs::path(st.route_art) / ("art-" + std::to_string(st.step % 3));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec) v = folder.string();
  } else if (word == "pinned_art_folder" && st.make && !st.route_art.empty()) {
    // A folder of the day's pinned for the request.
    const fs::path folder = fs::path(st.route_art) / ("pinned-" + std::to_string(st.step));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec && st.make("POST", "/api/art-folders", Json{{"path", folder.string()}}.dump(), "application/json").is_object())
      v = folder.string();
  } else if (word == "rip_output") {
    if (!st.rip_output.empty()) v = st.rip_output;
  } else if (word == "rip_root") {
    if (!st.rip_root.empty()) v = st.rip_root;
  } else if (word == "lan_peer") {
    if (!st.lan_peer.empty()) v = st.lan_peer;
  }
  else if (word == "renamable_job") v = pick_of(st.renamable_jobs, pick);
  else if (word == "new_job_name") {
    // The job's token first, as the names of its files keep it.
    if (const auto job = value_of("renamable_job", st, used); job && st.tokens.count(*job))
      v = st.tokens.at(*job) + "renamed-" + std::to_string(st.step) + ".pdf";
  }
  else if (word == "preset") v = pick_of(st.presets, pick);
  else if (word == "profile") v = pick_of(st.profiles, pick);
  else if (word == "profiled_part" && st.make) {
    if (value_of("new_part", st, used) && made(st, used, "POST", "/api/profiles/{profile}/assign", R"({"tab": "{new_part}"})", "assigned"))
      v = used["new_part"];
  }
  else if (word == "part") v = pick_of(st.parts, pick);
  else if (word == "doc") v = pick_of(st.docs, pick);
  else if (word == "upload") v = pick_of(st.uploads, pick);
  else if (word == "queue") {
    if (const auto q = pick_of(st.queue_items, pick)) v = std::to_string(*q);
  } else if (word == "customer") v = st.customer;
  else if (word == "step") v = std::to_string(st.step);
  else if (word == "volume") v = std::to_string((st.pick >> 24) % 101);
  // A quantity no earlier step gave, so that an update of a queue item always changes it.
  else if (word == "new_quantity") v = std::to_string(st.step + 2);
  else if (word == "folder") v = st.folder;
  else if (word == "elem") {
    if (st.element) {
      const auto [board, elem] = st.element();
      if (!board.empty() && !elem.empty()) {
        used["artboard"] = board;
        v = elem;
      }
    }
  } else if (word == "group" && st.make) {
    v = made(st, used, "POST", "/api/media/{part}/groups", R"({"name": "Route group {step}"})", "group.id");
  } else if (word == "new_doc" && st.make) {
    v = made(st, used, "POST", "/api/designer/docs",
             R"({"doc": {"schemaVersion": 1, "name": "Route design {step}", "partId": ""}})", "id");
  } else if (word == "version" && st.make) {
    v = made(st, used, "POST", "/api/designer/docs/{doc}/versions", "{}", "n");
  } else if (word == "new_queue" && st.make) {
    v = made(st, used, "POST", "/api/queue", R"({"job_id": "{ready_job}", "customer": "{customer}"})", "id");
  } else if ((word == "unassigned" || word == "unassigned_path") && st.make && st.stray) {
    // A ripped file no job owns, once the Unassigned card lists it: its id, or its path in the
    // RIP's output (as the card links it). The watcher gives such a file up after its retries
    // (about ten ticks of a second).
    const std::string name = st.stray();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (!name.empty() && !v && std::chrono::steady_clock::now() < until) {
      const Json list = st.make("GET", "/api/unassigned", "", "application/json");
      if (list.is_object() && list.value("items", Json()).is_array())
        for (const auto& item : list["items"])
          if (item.is_object() && item.value("name", Json("")) == Json(name))
            v = word == "unassigned" ? id_in(item, "id") : std::optional<std::string>((fs::path(st.rip_output) / name).string());
      if (!v) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (!name.empty() && !v && st.gone) st.gone(name);  // not listed in time: it goes, so that nothing records it later
  } else if (word == "template" && st.make) {
    v = made(st, used, "POST", "/api/designer/parts", TEMPLATE, "id");
  } else if (word == "tile" && st.make) {
    // A tile of the route's layer on a document of the request's own.
    if (made(st, used, "PUT", "/api/designer/docs/{new_doc}/tiles/route/0_0", tile_bytes(), "tile",
             "application/octet-stream"))
      v = "0_0";
  } else if (word == "tiled_version" && st.make) {
    if (value_of("tile", st, used)) v = made(st, used, "POST", "/api/designer/docs/{new_doc}/versions", "{}", "n");
  } else if (word == "pictured" && st.make) {
    if (value_of("version", st, used) &&
        made(st, used, "PUT", "/api/designer/docs/{doc}/versions/{version}/pictures/front", png_picture(), "side",
             "image/png"))
      v = used["version"];
  } else if (word == "font" && st.make) {
    const Json fonts = st.make("GET", "/api/designer/fonts", "", "application/json");
    if (fonts.is_object() && fonts.value("fonts", Json()).is_array())
      for (const auto& f : fonts["fonts"])
        if (f.is_object() && f.value("available", false) && f.value("id", Json()).is_string()) {
          v = f["id"].get<std::string>();
          break;
        }
    // None listed: one of this PC's fonts uploaded.
    if (!v && st.file)
      if (const std::string font = st.file("font"); !font.empty())
        v = id_in(st.make("POST", "/api/designer/fonts", font, "application/octet-stream"), "font.id");
  } else if (word == "picture_item" && st.make) {
    // A picture uploaded for it (a placement of it writes a layer's tiles).
    const std::string png = png_picture();
    const Json made_upload = st.make("POST", "/api/designer/uploads",
                                     Json{{"name", "picture-" + std::to_string(st.step) + ".png"}, {"bytes", png.size()}}.dump(),
                                     "application/json");
    if (const auto upload = id_in(made_upload, "id"))
      if (!st.make("PUT", "/api/designer/uploads/" + *upload + "/0", png, "application/octet-stream").is_null() &&
          !st.make("POST", "/api/designer/uploads/" + *upload + "/finish", "{}", "application/json").is_null())
        v = "u_" + *upload;
  } else if (word == "library_item" && st.make) {
    // One in two a picture uploaded for it, else what the library lists first (the day's PDFs,
    // placed as originals).
    if ((st.pick >> 40) % 2 == 0) v = value_of("picture_item", st, used);
    const Json library = v ? Json() : st.make("GET", "/api/designer/library", "", "application/json");
    for (const char* list : {"pinned", "uploads"})
      if (!v && library.is_object() && library.value(list, Json()).is_array() && !library[list].empty())
        v = id_in(library[list][0], "id");
  } else if (word == "place_job" && st.make) {
    v = made(st, used, "POST", "/api/designer/docs/{new_doc}/place",
             R"({"item": "{library_item}", "layer_id": "placed{step}", "width_in": 1, "height_in": 1, "ppi": 72})", "job");
  } else if (word == "placed" && st.make) {
    if (value_of("place_job", st, used)) v = job_result(st, used["place_job"], "place_id");
  } else if (word == "picture_place_job" && st.make) {
    v = made(st, used, "POST", "/api/designer/docs/{new_doc}/place",
             R"({"item": "{picture_item}", "layer_id": "picture{step}", "width_in": 1, "height_in": 1, "ppi": 72})", "job");
  } else if (word == "placed_picture" && st.make) {
    if (value_of("picture_place_job", st, used)) v = job_result(st, used["picture_place_job"], "place_id");
  } else if (word == "compile_job" && st.make) {
    v = made(st, used, "POST", "/api/designer/docs/{new_doc}/compile", std::string(R"({"print_doc": )") + PRINT_DOC + "}",
             "job");
    // Its end waited for: a compile still writing is the line's work, no later request's change.
    if (v) job_result(st, *v, "compile_id");
  } else if (word == "compiled" && st.make) {
    if (value_of("compile_job", st, used)) v = job_result(st, used["compile_job"], "compile_id");
  } else if (word == "art_set" && st.make) {
    if (made(st, used, "POST", "/api/file-settings/{part}/{art_file}?folder={art_folder}",
             R"({"settings": {"mask_white": true}})", "saved"))
      v = used["art_file"];
  } else if (word == "ap_file" && st.form) {
    v = id_in(st.form("/api/autoprep/upload", "pdf"), "file_id");
  } else if (word == "ap_done" && st.make) {
    if (value_of("ap_file", st, used) &&
        made(st, used, "POST", "/api/autoprep/prep", R"({"file_id": "{ap_file}"})", "download_url"))
      v = used["ap_file"];
  } else if (word == "prep_temp" && st.form) {
    v = id_in(st.form("/api/prepare/upload", "pdf"), "temp_id");
  } else if (word == "prep_placed" && st.make) {
    if (value_of("prep_temp", st, used) && made(st, used, "POST", "/api/prepare/configure", R"({"temp_id": "{prep_temp}"})", "stage"))
      v = used["prep_temp"];
  } else if (word == "picture_elem" && st.artboard && st.form) {
    const std::string board = st.artboard();
    if (!board.empty())
      if (const auto elem = id_in(st.form("/api/autoprep/artboard/" + board + "/element", "png"), "elem_id")) {
        used["artboard"] = board;
        v = elem;
      }
  } else if (word == "mask_png") {
    v = "data:image/png;base64," + util::base64_encode(png_picture());
  } else if (word == "designer_part") {
    if (!st.designer_part.empty()) v = st.designer_part;
  } else if (word == "former_install") {
    if (!st.former_install.empty()) v = st.former_install;
  } else if (word == "older_port") {
    if (st.older_port) v = std::to_string(st.older_port);
  } else if (word == "uninstaller") {
    if (!st.uninstaller.empty()) v = st.uninstaller;
  } else if (word == "art_folder") {
    if (!st.art_folder.empty()) v = st.art_folder;
  } else if (word == "art_file") {
    if (!st.art_file.empty()) v = st.art_file;
  } else if (word == "art_path") {
    if (!st.art_folder.empty() && !st.art_file.empty()) v = st.art_folder + "/" + st.art_file;
  } else if (word == "sent_art_path" && st.art_copy) {
    if (std::string path = st.art_copy(); !path.empty()) v = path;
  } else if (word == "ripped") {
    v = pick_of(st.ripped, pick);
  } else if (word == "exported" && st.make) {
    // An artboard with its element, exported: what its download gives.
    std::string missing;
    if (value_of("elem", st, used)) {
      const std::string board = used["artboard"];
      if (const auto b = filled(BOARD, false, st, used, &missing))
        if (st.make("POST", "/api/autoprep/artboard/" + board + "/export", *b, "application/json").is_object()) v = board;
    }
  } else if (word == "lan_link" && st.make) {
    // The first of this PC's LAN addresses the LAN card lists, as the link it shows.
    const Json lan = st.make("GET", "/api/lan", "", "application/json");
    if (lan.is_object() && lan.value("addresses", Json()).is_array() && !lan["addresses"].empty() && lan.value("port", Json()).is_number_integer())
      if (const auto ip = id_in(lan["addresses"][0], "ip")) v = "http://" + *ip + ":" + std::to_string(lan["port"].get<int64_t>()) + "/";
  } else if (word == "staged_update" && st.make) {
    // No word of the text: the update the maker's server offers is downloaded and staged.
    if (st.make("POST", "/api/update/download", "{}", "application/json").is_object()) v = "";
  } else if (word == "index_idle" && st.make) {
    // No word of the text: the index before the request's has ended (it is given 30 s).
    if (index_ended([&] { return st.make("GET", "/api/folders/index/status", "", "application/json"); }, 30).is_object()) v = "";
  } else if (word == "adopted" && st.make && st.legacy) {
    // A ripped file from before the program in a printer folder, adopted by the folder's index.
    const auto [part, name] = st.legacy();
    if (!part.empty() && value_of("index_idle", st, used) &&
        st.make("POST", "/api/folders/index", Json{{"key", "media:" + part}}.dump(), "application/json").is_object()) {
      if (index_ended([&] { return st.make("GET", "/api/folders/index/status", "", "application/json"); }, 30).is_object()) {
        const Json list = st.make("GET", "/api/jobs?feed=adopted&search=" + url_encoded(name), "", "application/json");
        if (list.is_object() && list.value("jobs", Json()).is_array())
          for (const auto& job : list["jobs"])
            if (job.is_object() && job.value("filename", Json("")) == Json(name)) v = id_in(job, "id");
      }
    }
  } else if (word == "artboard") {
    if (st.artboard) {
      const std::string id = st.artboard();
      if (!id.empty()) v = id;
    }
  }
  if (v) used[word] = *v;
  return v;
}

// `text` with each of its words given `value_for`'s value: URL-encoded in a target, JSON-escaped
// in a body. A word with none leaves it unfilled (the word in *missing).
std::optional<std::string> with_words(const std::string& text, bool in_url,
                                      const std::function<std::optional<std::string>(const std::string&)>& value_for,
                                      std::string* missing) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const size_t open = text.find('{', i);
    const size_t close = open == std::string::npos ? std::string::npos : text.find('}', open);
    const std::string word = close == std::string::npos ? "" : text.substr(open + 1, close - open - 1);
    const bool is_word = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string::npos;
    if (!is_word) {
      const size_t next = open == std::string::npos ? text.size() : open + 1;
      out += text.substr(i, next - i);
      i = next;
      continue;
    }
    out += text.substr(i, open - i);
    const auto v = value_for(word);
    if (!v) {
      *missing = word;
      return std::nullopt;
    }
    if (in_url) out += url_encoded(*v);
    else {
      const std::string quoted = Json(*v).dump();
      out += quoted.substr(1, quoted.size() - 2);
    }
    i = close + 1;
  }
  return out;
}

// `text` with its words filled by what exists now.
std::optional<std::string> filled(const std::string& text, bool in_url, RouteState& st,
                                  std::map<std::string, std::string>& used, std::string* missing) {
  return with_words(text, in_url, [&](const std::string& word) { return value_of(word, st, used); }, missing);
}

// The route's path with each parameter given as a word, or as what `unknown` puts there.
std::string path_with_words(const core::RouteEntry& e, bool unknown, std::string* unnamed) {
  std::string out;
  for (size_t i = 0; i < e.path.size();) {
    if (e.path[i] != '<') {
      out += e.path[i++];
      continue;
    }
    const size_t end = e.path.find('>', i);
    const std::string param = e.path.substr(i + 1, end - i - 1);
    if (unknown) out += unknown_value(param);
    else {
      const std::string word = word_of_param(param);
      if (word.empty() && unnamed && unnamed->empty()) *unnamed = param;
      out += "{" + word + "}";
    }
    i = end + 1;
  }
  return out;
}

bool has_params(const core::RouteEntry& e) { return e.path.find('<') != std::string::npos; }

std::string method_of(const RouteRow& row, const core::RouteEntry& e) {
  return row.method.empty() ? e.methods.front() : row.method;
}

}  // namespace

std::string path_with_unknown_ids(const core::RouteEntry& e) { return path_with_words(e, true, nullptr); }
std::string method_of_route(const RouteRow& row, const core::RouteEntry& e) { return method_of(row, e); }
std::string url_encoded_text(const std::string& s) { return url_encoded(s); }

namespace {

std::string deflated(const std::string& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  if (compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
               static_cast<uLong>(raw.size())) != Z_OK)
    return "";
  out.resize(size);
  return out;
}

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string png_chunk(const std::string& type, const std::string& data) {
  const std::string typed = type + data;
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
  return be32(static_cast<uint32_t>(data.size())) + typed + be32(crc);
}

}  // namespace

std::string png_picture() {
  constexpr uint32_t SIDE = 16;
  std::string rows;
  for (uint32_t y = 0; y < SIDE; ++y) {
    rows += '\0';  // no filter
    for (uint32_t x = 0; x < SIDE; ++x) rows += std::string{static_cast<char>(200), static_cast<char>(x * 16), static_cast<char>(y * 16)};
  }
  const std::string header = be32(SIDE) + be32(SIDE) + std::string{8, 2, 0, 0, 0};  // 8-bit RGB
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) + png_chunk("IDAT", deflated(rows)) +
         png_chunk("IEND", "");
}

std::string tile_bytes() { return deflated(std::string(64 * 64 * 4, '\x7f')); }

std::optional<RouteRequest> well_formed(const RouteRow& row, const core::RouteEntry& entry, RouteState& state,
                                        std::string* none_because) {
  if (!row.built) {
    *none_because = row.reason;
    return std::nullopt;
  }
  RouteRequest r;
  r.method = method_of(row, entry);
  r.variant = "well-formed";
  std::string unnamed;
  std::string target = row.target.empty() ? path_with_words(entry, false, &unnamed) : row.target;
  if (row.target.empty() && !row.job_word.empty())
    for (size_t at; (at = target.find("{ready_job}")) != std::string::npos;) target.replace(at, 11, "{" + row.job_word + "}");
  if (!unnamed.empty()) {
    *none_because = "the day has nothing to name its <" + unnamed + ">";
    return std::nullopt;
  }
  std::string missing;
  // An element names its artboard: made first, so that {artboard} names the element's.
  for (const char* elem : {"elem", "picture_elem"})
    if (target.find("{" + std::string(elem) + "}") != std::string::npos && !value_of(elem, state, r.used)) {
      *none_because = "no AutoPrep element could be made now";
      return std::nullopt;
    }
  const auto t = filled(target, true, state, r.used, &missing);
  const auto b = t ? filled(row.body, false, state, r.used, &missing) : std::nullopt;
  const auto q = b ? filled(row.query, true, state, r.used, &missing) : std::nullopt;
  if (!t || !b || !q) {
    *none_because = "the day has no " + missing + " now";
    return std::nullopt;
  }
  r.target = *t + (q->empty() ? "" : "?" + *q);
  r.body = *b;
  if (row.body_kind == BodyKind::Tile) {
    r.body = tile_bytes();
    r.content_type = "application/octet-stream";
  } else if (row.body_kind == BodyKind::Png) {
    r.body = png_picture();
    r.content_type = "image/png";
  } else if (row.body_kind == BodyKind::Font || row.body_kind == BodyKind::PdfForm) {
    const bool font = row.body_kind == BodyKind::Font;
    r.body = state.file ? state.file(font ? "font" : "pdf") : "";
    if (r.body.empty()) {
      *none_because = font ? "this PC has no font file to upload" : "the day has no PDF to upload";
      return std::nullopt;
    }
    r.content_type = "application/octet-stream";
    if (!font) {
      const std::string boundary = "----ShopDayRouteBoundary" + std::to_string(state.step);
      r.body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"route-" +
               std::to_string(state.step) + ".pdf\"\r\nContent-Type: application/pdf\r\n\r\n" + r.body + "\r\n--" +
               boundary + "--\r\n";
      r.content_type = "multipart/form-data; boundary=" + boundary;
    }
  }
  return r;
}

namespace {

// Shapes a hostile caller gives a value: JSON nested deep, an array of a great many elements, an
// array of millions of empty arrays (each cheap to send, dear to hold), an object of a million
// keys (dear to read key by key), a text of megabytes. Each is JSON text of its own (too deep to be
// built as a value here), the largest near the program's bound of a body held in memory, so that
// what a reader builds of it is as much as a body can make.
const std::vector<std::pair<std::string, std::string>>& hostile_shapes() {
  static const std::vector<std::pair<std::string, std::string>> shapes = [] {
    constexpr size_t DEPTH = 100000, ELEMENTS = 1000000, EMPTY_ARRAYS = 5000000, KEYS = 1000000, TEXT_BYTES = size_t{8} << 20;
    static_assert(EMPTY_ARRAYS * 3 < web::MAX_MEMORY_BODY_BYTES - (size_t{1} << 20), "the empty arrays fit a body held in memory");
    std::string wide = "[", empties = "[", keys = "{";
    for (size_t i = 0; i < ELEMENTS; ++i) wide += i ? ",0" : "0";
    empties.reserve(EMPTY_ARRAYS * 3 + 1);
    for (size_t i = 0; i < EMPTY_ARRAYS; ++i) empties += i ? ",[]" : "[]";
    for (size_t i = 0; i < KEYS; ++i) keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return std::vector<std::pair<std::string, std::string>>{
        {"hostile (deep)", std::string(DEPTH, '[') + std::string(DEPTH, ']')},
        {"hostile (wide)", wide + "]"},
        {"hostile (empty arrays)", empties + "]"},
        {"hostile (many keys)", keys + "}"},
        {"hostile (megabytes)", "\"" + std::string(TEXT_BYTES, 'x') + "\""},
    };
  }();
  return shapes;
}

// `base` once with each hostile shape as the value of `field` of its JSON object `body`, the
// variant named after the shape, the field and `after`.
void add_hostile(const RouteRequest& base, const Json& body, const std::string& field, const std::string& after,
                 std::vector<RouteRequest>& out) {
  static const std::string MARK = "\"shop-day hostile value\"";
  Json marked = body;
  marked[field] = "shop-day hostile value";
  const std::string text = marked.dump();
  const size_t at = text.find(MARK);
  for (const auto& [variant, raw] : hostile_shapes()) {
    RouteRequest r = base;
    r.body = text.substr(0, at) + raw + text.substr(at + MARK.size());
    r.content_type = "application/json";
    r.variant = variant + " of " + field + after;
    out.push_back(std::move(r));
  }
}

}  // namespace

std::vector<RouteRequest> malformed(const RouteRow& row, const core::RouteEntry& entry,
                                    const std::optional<RouteRequest>& good, const std::string& elsewhere) {
  std::vector<RouteRequest> out;
  const std::string method = good ? good->method : method_of(row, entry);
  if (has_params(entry) && !row.any_name) {
    RouteRequest r;
    r.method = method;
    r.target = path_with_words(entry, true, nullptr);
    r.body = good ? good->body : (method == "GET" || method == "DELETE" ? "" : "{}");
    r.variant = "unknown id";
    out.push_back(r);
    // With no well-formed request to shape them, the hostile values go to the unknown id.
    if (!good && method != "GET" && method != "DELETE") add_hostile(r, Json::object(), "name", ", unknown id", out);
  }
  // A request naming what the day cannot have now (a fault on kept it from being made, or there is
  // none yet) is sent with names of nothing in their place, so that the route is called under every
  // fault: it must refuse them.
  if (!good && !has_params(entry) && row.body_kind == BodyKind::Json &&
      (row.sending == Sending::Day || row.sending == Sending::ThisPcOnly)) {
    bool named = false;
    const auto nothing = [&named](const std::string& word) -> std::optional<std::string> {
      named = true;
      return unknown_value(word);
    };
    std::string unused;
    RouteRequest r;
    r.method = method;
    r.target = *with_words((row.target.empty() ? entry.path : row.target) + (row.query.empty() ? "" : "?" + row.query), true,
                           nothing, &unused);
    r.body = *with_words(row.body, false, nothing, &unused);
    if (r.body.empty() && method != "GET" && method != "DELETE") r.body = "{}";
    r.variant = "unknown names";
    if (named) out.push_back(std::move(r));
  }
  if (!good) return out;
  const Json body = good->content_type == "application/json" ? util::lenient_parse(good->body).value_or(Json()) : Json();
  for (const auto& b : row.bad) {
    RouteRequest r = *good;
    r.variant = b.variant;
    r.lan_only = b.lan_only;
    Json value = b.value;
    if (value.is_string()) {
      std::string text = value.get<std::string>();
      if (const size_t at = text.find("{elsewhere}"); at != std::string::npos) text.replace(at, 11, elsewhere);
      value = text;
    }
    if (b.field.rfind('?', 0) == 0) {
      // A query argument given the value instead.
      const std::string arg = b.field.substr(1) + "=";
      const size_t q = r.target.find('?');
      std::string path = r.target.substr(0, q), query = q == std::string::npos ? "" : r.target.substr(q + 1);
      std::string kept;
      for (size_t i = 0; i <= query.size();) {
        const size_t amp = std::min(query.find('&', i), query.size());
        const std::string pair = query.substr(i, amp - i);
        if (!pair.empty() && pair.rfind(arg, 0) != 0) kept += (kept.empty() ? "" : "&") + pair;
        i = amp + 1;
      }
      const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
      r.target = path + "?" + kept + (kept.empty() ? "" : "&") + arg + url_encoded(text);
    } else {
      if (!body.is_object()) continue;
      Json changed = body;
      changed[b.field] = value;
      r.body = changed.dump();
    }
    out.push_back(r);
  }
  if (!body.is_object()) return out;
  // Each hostile shape as the value of the body's first needed field (else its first, else a name).
  if (good->method != "GET") {
    const std::string field = !row.required.empty() && body.contains(row.required.front()) ? row.required.front()
                              : !body.empty()                                            ? body.begin().key()
                                                                                         : "name";
    add_hostile(*good, body, field, "", out);
  }
  for (const auto& field : row.required) {
    if (!body.contains(field)) continue;
    RouteRequest gone = *good;
    Json without = body;
    without.erase(field);
    gone.body = without.dump();
    gone.variant = "missing field " + field;
    out.push_back(gone);
    RouteRequest typed = *good;
    Json wrong = body;
    const Json& v = body[field];
    wrong[field] = v.is_string() ? Json(Json::array({7})) : v.is_number() ? Json("seven") : Json(12345);
    typed.body = wrong.dump();
    typed.variant = "wrong type of " + field;
    out.push_back(typed);
  }
  return out;
}

}  // namespace tollmark::shopday
