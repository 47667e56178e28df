#include "app/main_sequence.hpp"

#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <vector>

#include "app/browser_ports.hpp"
#include "app/instance.hpp"
#include "app/leftover_sweep.hpp"
#include "app/routes.hpp"
#include "app/serving_socket.hpp"
#include "app/test_clock.hpp"
#include "app/test_disk_faults.hpp"
#include "app/test_release_key.hpp"
#include "app/window.hpp"
#include "core/app.hpp"
#include "core/connection.hpp"
#include "core/exit_path.hpp"
#include "core/outgoing_calls.hpp"
#include "core/fault_log.hpp"
#include "core/pages.hpp"
#include "core/services.hpp"
#include "core/settings_save.hpp"
#include "core/startup_guard.hpp"
#include "core/stop_signals.hpp"
#include "core/temp_sweep.hpp"
#include "core/thread_logging.hpp"
#include "db/library_gc.hpp"
#include "net/deadline.hpp"
#include "net/lan/lan_routes.hpp"
#include "net/placement_starts.hpp"
#include "platform/file_names.hpp"
#include "platform/system.hpp"
#include "rip/submit/hot_folder.hpp"
#include "rip/submit/send_rows.hpp"
#include "setup/telemetry/pulse_content.hpp"
#include "setup/update_staging.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "web/server.hpp"

namespace tollmark::app {

namespace fs = std::filesystem;
namespace {

struct Options {
  int port = core::DEFAULT_PORT;
  std::string host;
  bool no_browser = false;
  bool new_instance = false;
  std::string config;
  bool autoprep_dev = false;
  bool prepress_standalone = false;
  std::string parts_root;
  bool remove_app_window = false;
};

constexpr double UPDATE_STAGING_SECOND_PRUNE_S = 45.0;
constexpr double WINDOW_DELAY_S = 1.0;
constexpr double WINDOW_DELAY_AFTER_UPDATE_S = 8.0;

fs::path expand_user_path(const std::string& text, const fs::path& base) {
  std::string s = text;
  if (!s.empty() && s[0] == '~') {
    const char* home = std::getenv("HOME");
    s = std::string(home ? home : "") + s.substr(1);
  }
  fs::path p(s);
  if (!p.is_absolute()) p = base / p;
  return p;
}

// The start's banner, one entry a line: where to go, what is watched, where the files are.
std::vector<std::string> banner_lines(core::App& app, const std::string& listens, int port, const std::string& url) {
  auto cfg = app.settings.snapshot();
  auto text = [&](const char* k) { return util::get_text(cfg, k); };
  size_t presets = cfg.contains("presets") && cfg["presets"].is_array() ? cfg["presets"].size() : 0;
  std::vector<std::string> b;
  b.push_back(std::string("Quarvel v") + core::VERSION);
  b.push_back(std::string(23, '-'));
  b.push_back("App:      " + url);
  b.push_back("Listens:  " + listens + ", port " + std::to_string(port));
  b.push_back("Presets:  " + std::to_string(presets) + " configured");
  if (app.prepress_standalone_mode) b.push_back("Mode:     PrePress standalone");
  else if (app.autoprep_dev_mode) b.push_back("Mode:     AutoPrep dev");
  else b.push_back("Mode:     Tollmark");
  if (!text("onyx_root").empty()) b.push_back("RIP folder: " + text("onyx_root") + " (watching)");
  if (!text("art_source").empty()) b.push_back("Art:      " + text("art_source"));
  if (!text("isi_output_folder").empty()) b.push_back("RIP output folder: " + text("isi_output_folder") + " (watching)");
  b.push_back("Folder:   " + app.paths.base_dir.string());
  b.push_back("Database: " + app.db.path().string());
  b.push_back("Config:   " + app.config_path().string());
  b.push_back("Log:      " + (app.paths.base_dir / "tollmark.log").string());
  b.push_back("Press Ctrl+C to stop");
  return b;
}

void stop_watchers(core::App& app) {
  rip::stop_preset_watcher(app);
  rip::stop_isi_watcher(app);
  rip::stop_hmi_watcher(app);
  rip::stop_publish_queue(app);
  net::stop_folder_probe(app);
}

// Logging and the fault log; true when the log writes to a terminal itself.
// A folder that cannot be made or written fails every later step with a text that blames
// something else: the write check below refuses the start with the reason, so the error of its
// making is not needed here.
bool start_logging(core::App& app) {
  platform::make_folders(app.files(), app.paths.base_dir);
  if (const std::string problem = core::folder_write_problem(app.files(), app.paths.base_dir); !problem.empty()) core::refuse_start(problem);
  const bool console_log = isatty(2) || std::getenv("TOLLMARK_LOG_CONSOLE") != nullptr;
  log::setup_logging(app.paths.base_dir, console_log);
  const fs::path fault_file = app.paths.base_dir / "faulthandler.log";
  if (auto err = core::enable_fault_log(fault_file); err.empty())
    log::info("faulthandler enabled -> " + fault_file.string());
  else
    log::warning("faulthandler setup failed: " + err);
  return console_log;
}

// The command line into `o`; the exit code when the program ends here (help, a wrong option).
std::optional<int> read_command_line(int argc, char** argv, Options& o) {
  CLI::App cli{"KORVA Tollmark"};
  cli.add_option("--port", o.port, "Port (default: 5111)");
  cli.add_option("--host", o.host, "Bind host. Defaults to 127.0.0.1 in standalone PrePress mode, otherwise 0.0.0.0 (every interface, IPv4 and IPv6)");
  cli.add_flag("--no-browser", o.no_browser, "Don't auto-open the app window");
  cli.add_flag("--new-instance", o.new_instance, "Start even if Quarvel is already running on this port");
  cli.add_option("--config", o.config, "Config JSON path (useful for portable dev)");
  cli.add_flag("--autoprep-dev", o.autoprep_dev, "Run AutoPrep in portable UI/dev mode without printer services");
  cli.add_flag("--prepress-standalone", o.prepress_standalone,
               "Run the standalone PrePress web app without Tollmark/Onyx services");
  cli.add_option("--parts-root", o.parts_root, "AutoPrep part library override");
  cli.add_flag("--remove-app-window", o.remove_app_window,
               "Uninstall Quarvel's app from its private browser profile and exit (the uninstaller runs this)");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    std::cout << cli.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << cli.help() << "error: " << e.what() << "\n";
    return 2;
  }
  if (o.port < 1 || o.port > 65535) {
    std::cerr << "error: --port must be between 1 and 65535\n";
    return 2;
  }
  return std::nullopt;
}

// Modes and the settings path. Only a development build lets `dev_features` switch anything on.
void set_modes(core::App& app, const Options& o) {
  app.shipped_build = TOLLMARK_SHIPPED_BUILD != 0;
  app.prepress_standalone_mode = o.prepress_standalone;
  app.autoprep_dev_mode = o.autoprep_dev || o.prepress_standalone;
  if (!o.config.empty()) {
    auto p = expand_user_path(o.config, app.paths.base_dir);
    // A folder the settings cannot go to fails their first save, which says so.
    if (const platform::WriteError err = platform::make_folders(app.files(), p.parent_path()))
      log::warning("Settings folder not made: " + err.describe());
    app.settings.set_path(p);
  } else if (app.prepress_standalone_mode) {
    app.settings.set_path(app.paths.base_dir / "prepress_standalone_config.json");
  }
}

// Translations, settings and their in-memory overrides.
void load_settings(core::App& app, const Options& o, bool dev) {
  web::load_translations(app);
  web::warn_stale_frozen_overrides(app);
  app::load_config(app);
  // The parts folder of the command line passes the rules as every change does: one refused is
  // logged and not stored.
  core::change_settings_checked(app, "the AutoPrep parts folder of the start", [&](Json& cfg) {
    if (!o.parts_root.empty()) {
      cfg["autoprep_parts_root"] = expand_user_path(o.parts_root, app.paths.base_dir).string();
    } else if (dev && !util::truthy(util::get_or(cfg, "autoprep_parts_root"))) {
      cfg["autoprep_parts_root"] = (app.paths.base_dir / "dev" / "mock_parts").string();
    }
  });
  app.settings.update([&](Json& cfg) {
    if (dev) cfg["onboarding_completed"] = true;
    if (app.prepress_standalone_mode) {
      cfg["presets"] = Json::array();
      cfg["selected_presets"] = Json::array();
      cfg["multi_mode"] = false;
    }
  });
}

// The host to bind: the command line's, else loopback alone in standalone PrePress mode and every
// interface otherwise.
std::string choose_bind_host(core::App& app, const Options& o) {
  std::string host = util::trim(o.host);
  if (host.empty()) host = app.prepress_standalone_mode ? "127.0.0.1" : EVERY_INTERFACE_HOST;
  app.bind_host = host;
  log::info("Bind host: " + host);
  return host;
}

// A running peer or a wedged port on the range: the exit code when a copy serving this program
// folder takes over this start (its window shown). `other_install_port` is set to the port of
// another install found on the range.
std::optional<int> meet_running_peer(core::App& app, const Options& o, std::optional<int>& other_install_port) {
  // Only a copy that serves this program folder takes over this start; another install on the
  // range is left alone and this one serves on the next free port.
  auto scan = find_running_peer(app, o.port, core::PORT_SPAN, -1, PeerFilter{program_folder_id(app), false});
  other_install_port = scan.other_install_port;
  if (other_install_port && util::trim(app.settings.get_text("onyx_root")).empty())
    log::info("This install's config is unconfigured; the first-run wizard's import step will offer to close the "
              "instance on port " + std::to_string(*other_install_port) + " and bring its settings over");
  if (scan.peer_port) {
    log::info("Quarvel " + scan.peer_version.value_or("") + " is already running on " + std::to_string(*scan.peer_port) +
              "; showing its window instead of starting another");
    show_peer_window(app, *scan.peer_port, o.no_browser);
    return 0;
  }
  if (scan.wedged_port) {
    std::string p = std::to_string(*scan.wedged_port);
    core::refuse_start("Port " + p + " is in use by a process that isn't responding. If Quarvel is stuck, end it in Task "
                 "Manager or reboot; if another application owns port " + p +
                 ", change Quarvel's port in the config or start it with --port and another port.");
  }
  return std::nullopt;
}

// The serving socket on the first free port of the range, the move told when it is not the one asked.
BoundSocket bind_first_free_port(const std::string& host, const Options& o, const std::optional<int>& other_install_port) {
  auto bound = bind_serving_socket(host, o.port);
  if (!bound.ok())
    core::refuse_start("No available port in range " + std::to_string(o.port) + "-" + std::to_string(o.port + core::PORT_SPAN - 1));
  if (bound.port != o.port) {
    log::info("Port " + std::to_string(o.port) + " unavailable, using " + std::to_string(bound.port) + " instead");
    std::cerr << "Port " << o.port << " is taken"
              << (other_install_port && *other_install_port == o.port ? " by another Quarvel install" : "")
              << "; this one moved to port " << bound.port << ": http://127.0.0.1:" << bound.port << "\n";
  }
  if (browser_refuses_port(bound.port)) {
    const std::string text = "Warning: port " + std::to_string(bound.port) +
                             " is one that browsers refuse as unsafe (ERR_UNSAFE_PORT): Quarvel serves on it, but no "
                             "browser will show its pages. Start it with --port and another port (the default is " +
                             std::to_string(core::DEFAULT_PORT) + ").";
    log::warning(text);
    std::cerr << text << "\n";
  }
  return bound;
}

// Secret key, the install's own ids, database.
void prepare_data(core::App& app, bool dev) {
  web::ensure_secret_key(app);
  // What the pages read as this install's own is made here, once, so that no read has to write it.
  try {
    net::lan::ensure_remote_token(app);
    setup::ensure_install_id(app);
  } catch (const std::exception& e) {
    log::warning(std::string("The remote-access code or the install id was not saved at the start: ") + e.what());
  }
  log::info(dev ? "AutoPrep dev mode enabled - skipping updates, Onyx launch, and printer watchers"
                : "Skipping Onyx auto-launch; operator controls Onyx manually");
  db::init_db(app);
}

// What earlier runs left: update staging, leftovers, temporary folders; the start's placement id.
void housekeeping(core::App& app, bool dev) {
  setup::prune_update_staging(app);
  app.workers.after("UpdateStagingPrune", UPDATE_STAGING_SECOND_PRUNE_S, [&app] { setup::prune_update_staging(app); });
  // The leftovers first: a folder they empty is taken by the temp sweep in the same start.
  tollmark::app::sweep_leftovers(app);
  core::sweep_temp_dirs(app.files(), app.paths.base_dir);
  // Sends the last run did not finish are settled before any ripped file is matched to its job.
  rip::finish_unfinished_sends(app);
  // This start's id goes into the names of its copies into printer folders; once recorded, a later
  // start knows such a copy, should this start's end cut it, as its program's own.
  net::begin_placement_start(app.files(), app.paths.base_dir);
  // Pages an earlier start left half placed in the hot folders (its end cut the placement, and the
  // undo too, as a power cut does) go before the RIP could be handed anything of this start.
  rip::sweep_hot_folder_temps(app);
  if (!dev) {
    app.workers.spawn("StarterResize", [&app](core::Worker&) { jobs::resize_starter_files_once(app); });
    hmi::start_print_log_ingest(app);
  }
  // Each route that writes there makes its folder again and tells the failure to its caller.
  for (const char* folder : {"ProcessedPDFs", "_prepare_temp"})
    if (const platform::WriteError err = platform::make_folders(app.files(), app.paths.base_dir / folder))
      log::warning("Folder not made at start: " + err.describe());
  // Then one sweep of the whole library: files left unreferenced when the program last stopped.
  app.workers.spawn("LibraryMigration", [&app](core::Worker&) {
    db::migrate_to_library(app);
    db::library_gc(app);
  });
}

// The printing line's workers.
void start_line_workers(core::App& app) {
  rip::start_preset_watcher(app);
  rip::start_isi_watcher(app);
  rip::start_hmi_watcher(app);
  net::start_folder_probe(app);
  rip::start_publish_queue(app);
  core::install_unhandled_exception_logging();
  setup::start_telemetry_retry(app);
  site::start_site_poller(app);
  log::info("Lab worker disabled for customer MVP");
  app.workers.spawn("InitialReportExport", [&app](core::Worker&) { jobs::export_report(app); });
  jobs::start_report_timer(app);
}

// Port, address, banner: the address of the app on this PC.
std::string announce(core::App& app, const BoundSocket& bound, bool console_log) {
  app.serving_port = bound.port;
  const std::string url = "http://127.0.0.1:" + std::to_string(bound.port);
  // Each line a log line of its own; on standard error as plain lines too, unless the log already
  // writes there (a terminal), so the address is shown however the program was started.
  const auto lines = banner_lines(app, bound.listens, bound.port, url);
  for (const auto& line : lines) log::info(line);
  if (!console_log) {
    std::string plain = "\n";
    for (const auto& line : lines) plain += "  " + line + "\n";
    std::cerr << plain << std::flush;
  }
  return url;
}

// The app window opener: after a moment, or after an update's restart once no window reconnected.
void schedule_app_window(core::App& app, const std::string& url) {
  double delay = WINDOW_DELAY_S;
  bool waited = false;
  int found = 0;
  auto window = app.service<WindowState>();
  if (setup::consume_restart_marker(app)) {
    found = setup::local_app_windows(app);
    if (found == 0) {
      log::info("Restarted after an update; no Quarvel window on screen, opening one");
    } else {
      std::string phrase = found > 0 ? std::to_string(found) + " Quarvel window(s) on screen" : "window count unavailable";
      log::info("Restarted after an update; " + phrase + "; waiting up to 8 s for one to reconnect");
      delay = WINDOW_DELAY_AFTER_UPDATE_S;
      waited = true;
      window->set_pending(true);
    }
  }
  window->set_timer(app.workers.after("AppWindowOpener", delay, [&app, url, waited, found] {
    open_window_unless_reclaimed(app, url, waited, found);
  }));
}

int run(int argc, char** argv, core::App& app) {
  const bool console_log = start_logging(app);
  Options o;
  if (auto code = read_command_line(argc, argv, o)) return *code;

  // Removal of the app window.
  if (o.remove_app_window) {
    auto removed = setup::remove_app_window(app);
    std::string joined = util::join(removed, ", ");
    std::cout << "removed: " << (joined.empty() ? "nothing" : joined) << std::endl;
    return 0;
  }

  set_modes(app, o);
  const bool dev = app.autoprep_dev_mode;
  // Instance lock, or hand-over to the instance that holds it.
  if (!dev && !acquire_instance_lock(app)) {
    if (auto code = second_launch(app, o.port, o.new_instance, o.no_browser)) return *code;
  }
  // The end-session window does not exist on this platform.
  load_settings(app, o, dev);
  const std::string host = choose_bind_host(app, o);
  std::optional<int> other_install_port;
  if (!o.new_instance && !dev)
    if (auto code = meet_running_peer(app, o, other_install_port)) return *code;
  auto bound = bind_first_free_port(host, o, other_install_port);
  prepare_data(app, dev);
  housekeeping(app, dev);
  if (!dev) start_line_workers(app);
  const std::string url = announce(app, bound, console_log);

  // Stop signals are taken by a thread of their own (blocked everywhere else, see run_main).
  web::HttpServer server(app.router, app.files(), app.paths.base_dir / "_temp");
  core::StopSignalThread stop_signals([&](int sig) {
    // Whatever hangs (a share, a name server, a client), the process leaves within the deadline,
    // letting go of the program folder and the port for the next start even while it lingers.
    core::leave_by_stop_deadline([&app, listening = bound.fd] {
      web::stop_listening(listening);
      release_instance_lock(app);
    });
    // The job database's log is folded into its file by the next start: a disk busy with what
    // LAN devices sent holds such a sync for seconds.
    core::leave_logs_to_next_open();
    // A request handler waiting on a peer or a share must not hold the stop: its call ends now.
    core::stop_outgoing_calls(app);
    net::network_folder_calls(app).stop();
    if (sig == SIGTERM) {
      log::info("Shutting down watchers...");
      stop_watchers(app);
      log::info("Shutdown complete");
    }
    server.stop();
  });
  if (!o.no_browser) schedule_app_window(app, url);

  // Serve.
  server.adopt_socket(bound.fd);
  core::mark_started();
  core::startup_note("serving on " + host + ":" + std::to_string(bound.port) + " (pid " + std::to_string(getpid()) + ")");
  server.serve();

  // Final stop step.
  stop_watchers(app);
  log::info("Shutdown complete");
  stop_signals.stop();
  app.stop_workers();
  log::flush();
  return 0;
}

}  // namespace

int run_main(int argc, char** argv) {
  // Before any thread: the allocator's arenas are bounded, so that resident memory stays flat
  // however many handler threads come and go.
  platform::bound_malloc_arenas();
  // Stop signals go to one thread that waits for them; block them before any thread starts.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto paths = core::default_paths(*platform::local_file_system());
  std::vector<std::string> args(argv, argv + argc);
  const std::shared_ptr<platform::FileSystem> files = with_test_disk_faults(with_test_power_cut(platform::local_file_system(), paths.base_dir), paths.base_dir);
  const std::unique_ptr<TestClock> test_clock = start_test_clock();
  core::install_startup_guard(files, paths.base_dir, args);
  // Until the start is complete a failing thread is also noted in startup.log.
  core::install_unhandled_exception_logging();
  int code = 1;
  try {
    core::App app(paths, files);
    trust_test_release_key(app);
    core::load_pages(app);
    register_routes(app);
    code = run(argc, argv, app);
  } catch (const std::exception& e) {
    core::startup_failed(e.what());
    code = 1;
  }
  log::flush();
  // Leave without running static destructors while request threads may still be finishing.
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace tollmark::app
