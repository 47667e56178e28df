// GET/POST /api/media/<category>/seeds, POST /api/media/<category>/reveal and
// POST /api/media/<category>/bump-seed.
#include "jobs/part_routes/seed_routes.hpp"

#include <cmath>

#include "core/app.hpp"
#include "db/job_snapshots.hpp"
#include "rip/part_files/isi_to_top.hpp"
#include "parts/part_folder_answer.hpp"
#include "parts/part_printer_folder.hpp"
#include "rip/part_files/seed_files.hpp"
#include "rip/part_files/seed_folder.hpp"
#include "net/deadline.hpp"
#include "net/folder_probe.hpp"
#include "net/net_errors.hpp"
#include "net/net_paths.hpp"
#include "net/publish_failure.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "isi/media_types.hpp"
#include "rip/ripped/self_touch.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "core/http.hpp"
#include "web/request_text.hpp"

namespace tollmark::jobs {

namespace {

double two_decimals(double v) { return std::round(v * 100.0) / 100.0; }

bool is_regular(core::App& app, const std::string& text) {
  return platform::is_file(app.files(), platform::local_path(text));
}

core::Response error_reply(int status, const std::string& text, const std::string& code = "",
                           const Json& extra = Json::object()) {
  Json body{{"error", text}};
  body["code"] = code.empty() ? core::error_code_for("", status) : code;
  for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
  return core::Response::json(body, status);
}

// A part without the geometry of its part file, told by why.
core::Response part_file_refusal(core::App& app, core::Request& req, const rip::PartFileLookup& look) {
  return error_reply(rip::part_file_missing_status(look.missing), web::tr(app, &req, rip::part_file_missing_key(look.missing)),
                     look.missing ? look.missing : "no_part_file");
}

// The part a route names, looked at before anything else the request holds: one the settings do
// not name is not found.
void require_part(core::App& app, const std::string& category) {
  if (!isi::media_type_names(app.settings.snapshot()).count(category))
    throw core::HttpError(404, "err_unknown_part", "part_not_found", Json{{"part", category}});
}

core::Response get_media_seeds(core::App& app, core::Request& req) {
  const std::string category = req.param("category");
  require_part(app, category);
  const auto part = rip::seed_part_for_category(app, category);
  const std::string folder = parts::isi_printer_folder_for_category(app, category);
  Json selection = Json::object();
  Json status = Json::object();
  if (part) {
    const auto choices = rip::seed_selection(rip::list_seed_files(app), part->height_in);
    // The chosen names' copies in the printer folder (printer path, seed path), looked at within the
    // folder's deadline: a share that stops answering leaves them unread, never the caller waiting.
    std::vector<std::pair<std::string, std::string>> looks;
    for (const auto& choice : choices) {
      selection[choice.kind] = Json{{"name", choice.file ? Json(choice.file->name) : Json(nullptr)},
                                    {"height_in", choice.file ? Json(choice.file->height_in) : Json(nullptr)},
                                    {"reason", choice.reason}};
      if (choice.file && !folder.empty())
        looks.emplace_back(platform::local_path(net::join_folder_path(folder, choice.file->name)).string(),
                           choice.file->path);
    }
    const auto copies = net::within_folder_deadline(app, folder, [looks, files = app.shared_files()] {
      std::vector<rip::SeedCopy> out;
      for (const auto& [dest, seed] : looks) out.push_back(rip::seed_copy_in_folder(*files, dest, seed));
      return out;
    });
    size_t next = 0;
    for (const auto& choice : choices) {
      rip::SeedCopy copy = rip::SeedCopy::absent;
      if (choice.file && !folder.empty()) copy = copies ? (*copies)[next++] : rip::SeedCopy::unreadable;
      status[choice.kind] = rip::seed_copy_name(copy);
    }
  }
  return core::Response::json(Json{{"part_height_in", part ? Json(two_decimals(part->height_in)) : Json(nullptr)},
                                  {"part_file", part ? Json(part->file) : Json(nullptr)},
                                  {"folder", folder},
                                  {"selection", std::move(selection)},
                                  {"status", std::move(status)}});
}

core::Response post_media_seeds(core::App& app, core::Request& req) {
  require_part(app, req.param("category"));
  const bool force = util::truthy(util::get_or(req.json_object(), "force"));
  Json result = rip::seed_media_folder(app, req.param("category"), force, &req);
  if (!util::get_text(result, "error").empty()) {
    // A part file that could not be read, or a folder that did not answer, is no refused ask.
    const std::string code = util::get_text(result, "code");
    const int status = rip::part_file_missing_status(code.c_str());
    return core::Response::json(result, status == 404 ? 400 : status);
  }
  result["ok"] = true;
  return core::Response::json(result);
}

core::Response reveal_media_path(core::App& app, core::Request& req) {
  const std::string category = req.param("category");
  require_part(app, category);
  const Json what_value = util::get_or(req.json_object(), "what");
  const std::string what = what_value.is_string() ? what_value.get<std::string>() : "";
  if (what != "printer_folder" && what != "part_file") {
    const std::string shown = what_value.is_null() ? "None" : isi::value_text(what_value);
    return error_reply(400, util::replace_all(web::tr(app, &req, "err_invalid_field"), "{field}", shown), "invalid",
                       Json{{"field", "what"}});
  }
  const std::string folder = parts::isi_printer_folder_for_category(app, category);
  if (folder.empty() || !platform::is_folder(app.files(), platform::local_path(folder))) {
    if (parts::folder_does_not_answer(app, folder)) return parts::part_folder_unreachable_reply(app, &req);
    return error_reply(404, util::replace_all(web::tr(app, &req, "err_part_no_printer_folder"), "{part}", category),
                       "no_folder");
  }
  std::string target = folder;
  if (what == "part_file") {
    const auto look = rip::look_up_part_file(app, category);
    if (!look.part) return part_file_refusal(app, req, look);
    target = net::join_folder_path(folder, look.part->file);
    if (!is_regular(app, target)) return error_reply(404, web::tr(app, &req, "err_no_part_file_in_printer_folder"), "no_part_file");
  }
  try {
    db::reveal_file_in_file_manager(app.files(), target);
  } catch (const std::exception& e) {
    log::warning(std::string("Part reveal failed: ") + e.what());
    return error_reply(404, web::tr(app, &req, "err_file_no_longer_exists"), "file_no_longer_exists");
  }
  return core::Response::json(Json{{"ok", true}});
}

core::Response bump_media_seed(core::App& app, core::Request& req) {
  const std::string category = req.param("category");
  require_part(app, category);
  const Json kind_value = util::get_or(req.json_object(), "kind");
  const std::string kind = util::to_lower(util::trim(util::truthy(kind_value) ? isi::value_text(kind_value) : ""));
  if (std::find(rip::SEED_KINDS.begin(), rip::SEED_KINDS.end(), kind) == rip::SEED_KINDS.end())
    return error_reply(400, web::tr(app, &req, "err_unknown_seed_kind"), "unknown_seed_kind");
  const std::string folder = parts::isi_printer_folder_for_category(app, category);
  if (folder.empty() || !net::folder_ready(app, folder)) {
    if (parts::folder_does_not_answer(app, folder)) return parts::part_folder_unreachable_reply(app, &req);
    return error_reply(404, web::tr(app, &req, "err_no_printer_folder_for_media"), "no_folder");
  }
  const auto part_file = rip::look_up_part_file(app, category);
  if (!part_file.part) return part_file_refusal(app, req, part_file);
  const auto& part = part_file.part;
  std::optional<rip::SeedFile> chosen;
  for (const auto& choice : rip::seed_selection(rip::list_seed_files(app), part->height_in))
    if (choice.kind == kind) chosen = choice.file;
  if (!chosen)
    return error_reply(404, util::replace_all(web::tr(app, &req, "err_no_starter_file_bundled"), "{kind}", kind),
                       "no_starter_file_bundled");

  const std::string target = net::join_folder_path(folder, chosen->name);
  // Only a name that holds nothing is given the starter: a look that fails replaces nothing.
  platform::FileStatus there;
  const auto look = platform::file_status(app.files(), platform::local_path(target), there);
  if (look && !platform::names_nothing(look) && look != std::errc::is_a_directory && look != std::errc::not_supported)
    return error_reply(500, web::tr(app, &req, "err_seed_copy_unreadable"), "unreadable");
  try {
    if (look) {
      rip::copy_seed_file(app.files(), *chosen, folder);
      log::info("bump_media_seed: added " + kind + " (" + chosen->name + ") to " + folder + " for '" + category + "'");
    }
    const double stamp = rip::bump_stamp_for_folder(app.files(), folder);
    rip::note_isi_touched(app, target, stamp);
    platform::throw_if_failed(platform::set_file_times(app.files(), platform::local_path(target), stamp));
  } catch (const std::exception& e) {
    // The path is the log's; the reply tells the failure as the folder's seeding does (a full disk
    // is the disk-full sentence), naming no folder of this PC.
    log::error("bump_media_seed: the " + kind + " starter of '" + category + "' was not updated: " + e.what());
    const std::string code = net::net_error_code(e);
    const std::string sentence = net::publish_failure_sentence(app, e, code, folder, &req);
    if (code == "disk_full") return error_reply(507, sentence, "disk_full");
    return error_reply(500, sentence, "could_not_update_file");
  }
  log::info("bump_media_seed: bumped " + kind + " seed for '" + category + "': " + target);
  return core::Response::json(Json{{"ok", true}, {"kind", kind}, {"name", chosen->name}});
}

}  // namespace

Json auto_seed_newly_assigned_media_folders(core::App& app, const Json& prev_folders, const Json& new_folders) {
  Json out = Json::array();
  if (!new_folders.is_object()) return out;
  for (const auto& [category, value] : new_folders.items()) {
    const std::string folder = util::trim(isi::value_text(value));
    if (folder.empty()) continue;
    const std::string before = util::trim(isi::value_text(util::get_or(prev_folders, category)));
    if (before == folder) continue;
    const auto look = rip::look_up_part_file(app, category);
    if (!look.part) {
      out.push_back(Json{{"category", category}, {"seeded", false}, {"reason", look.missing}});
      continue;
    }
    const auto& part = look.part;
    out.push_back(Json{{"category", category},
                       {"seeded", true},
                       {"height_in", two_decimals(part->height_in)},
                       {"result", rip::seed_media_folder(app, category, false)}});
  }
  return out;
}

void register_seed_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["get_media_seeds"] = [&app](core::Request& req) { return get_media_seeds(app, req); };
  handlers["post_media_seeds"] = [&app](core::Request& req) { return post_media_seeds(app, req); };
  handlers["reveal_media_path"] = [&app](core::Request& req) { return reveal_media_path(app, req); };
  handlers["bump_media_seed"] = [&app](core::Request& req) { return bump_media_seed(app, req); };
}

}  // namespace tollmark::jobs
