/*
 * Fills the hooks with default answers that work before any other subsystem has installed its own
 * function. The path hooks read the settings at each call, so a changed setting counts at once,
 * and they hold a reference to the app, which must outlive them.
 */
#include "net/net_hooks.hpp"

#include "core/app.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::net {
namespace {

// Tests the path in its local form but returns the trimmed setting text. Empty means unset or not
// found.
std::string existing_setting_path(core::App& app, const char* key, bool want_dir) {
  std::string text = util::trim(util::get_text(app.settings.snapshot(), key));
  if (text.empty()) return "";
  auto p = platform::local_path(text);
  bool ok = want_dir ? platform::is_folder(app.files(), p) : platform::is_file(app.files(), p);
  return ok ? text : "";
}

}  // namespace

// preset_code gets no default, so a caller of get must test it before calling.
NetHooks::NetHooks(core::App& app) {
  pending_publish_summary = [] {
    return Json{{"waiting", 0}, {"failed", 0}, {"folders", Json::object()}};
  };
  isi_watcher_status = [](bool) { return std::string("off"); };
  // Never calls the progress function.
  index_printer_folder = [](const Json& folder, const std::function<void(int, int)>&) {
    return empty_folder_index_result(folder, "unknown");
  };
  onyx_exe_path = [&app] { return existing_setting_path(app, "onyx_exe_path", false); };
  parts_root = [&app] { return existing_setting_path(app, "autoprep_parts_root", true); };
}

// Has ok=false and zero counters whatever the code; finished_at is the time of this call.
Json empty_folder_index_result(const Json& folder, const std::string& code, double elapsed_s) {
  return Json{{"ok", false},
              {"code", code},
              {"folder_id", util::get_text(folder, "id")},
              {"name", util::get_text(folder, "name")},
              {"path", util::get_text(folder, "path")},
              {"scanned", 0},
              {"added", 0},
              {"updated", 0},
              {"unchanged", 0},
              {"unreadable", 0},
              {"missing", 0},
              {"skipped_owned", 0},
              {"truncated", false},
              {"oldest", ""},
              {"newest", ""},
              {"elapsed_s", elapsed_s},
              {"finished_at", util::now_epoch()}};
}

}  // namespace tollmark::net
