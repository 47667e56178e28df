#pragma once
// What the start-up sequence and the core's routes call in the other subsystems. Each function is
// declared here, low in the tree, and defined in its owner's folder; the start links them together.
#include <string>
#include <vector>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::web {
void load_translations(core::App& app);            // languages manifest and tables
void warn_stale_frozen_overrides(core::App& app);
void ensure_secret_key(core::App& app);
}  // namespace tollmark::web

namespace tollmark::app {
void load_config(core::App& app);                  // reads, repairs, migrates and installs the settings
}  // namespace tollmark::app

namespace tollmark::jobs {
void export_report(core::App& app);                // the HTML job report, one at a time
void start_report_timer(core::App& app);           // every 600 s
}  // namespace tollmark::jobs

namespace tollmark::db {
void init_db(core::App& app);                      // opens, checks, migrates the job database
void migrate_to_library(core::App& app);           // one-off move of old job files (thread body)
}  // namespace tollmark::db

namespace tollmark::parts {
// Names of the jobs still going through the RIP (newest 60), or one entry saying the check failed.
std::vector<std::string> pipeline_busy(core::App& app);
}  // namespace tollmark::parts

namespace tollmark::rip {
void start_preset_watcher(core::App& app);         // when the RIP folder is set and ready
void stop_preset_watcher(core::App& app);
void start_isi_watcher(core::App& app);
void stop_isi_watcher(core::App& app);
void start_hmi_watcher(core::App& app);
void stop_hmi_watcher(core::App& app);
void start_publish_queue(core::App& app);
void stop_publish_queue(core::App& app);

// The preset records after a scan of the RIP folder cfg["onyx_root"], merged with cfg["presets"]
// (the settings load's re-scan; `cfg` is the document being loaded, not yet app.settings).
Json rescan_presets_for_migration(core::App& app, const Json& cfg);
}  // namespace tollmark::rip

namespace tollmark::net {
void start_folder_probe(core::App& app);
void stop_folder_probe(core::App& app);
}  // namespace tollmark::net

namespace tollmark::site {
void start_site_poller(core::App& app);            // the SitePoller thread (sibling PCs)
}  // namespace tollmark::site

namespace tollmark::jobs {
Json resize_starter_files_once(core::App& app);  // {parts, pending}
}  // namespace tollmark::jobs

namespace tollmark::hmi {
void start_print_log_ingest(core::App& app);
}  // namespace tollmark::hmi

namespace tollmark::setup {
void usage_outbox_clear(core::App& app);           // deletes usage events not yet forwarded
void prune_update_staging(core::App& app);
bool consume_restart_marker(core::App& app, double max_age_s = 180.0);
void start_telemetry_retry(core::App& app);
// Stores the site-pulse consent in `cfg` (the caller saves); switching it off drops unsent pulses.
void set_site_pulse(core::App& app, Json& cfg, bool enabled);
// Removes the app window's installed web apps and its record; the texts name what was removed.
std::vector<std::string> remove_app_window(core::App& app);
// App windows on screen, or -1 when they cannot be counted (always -1 here).
int local_app_windows(core::App& app);
// Opens the operator's app window on `url`; with `watch`, waits for it to load the page. False
// only when no way of opening one worked (each failure is logged).
bool open_app_window(core::App& app, const std::string& url, bool watch = false);
}  // namespace tollmark::setup
