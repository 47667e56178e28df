// shop-day: a compressed shop day of the whole line on this machine. The program runs on a fresh
// program folder with the RIP stand-in on its hot folders and a stand-in printer log; a seeded
// schedule of operations and faults runs against it, and what must always hold is checked while it
// runs and at the end. The same seed gives the same schedule; a violation names the seed, the step,
// the operation and what was expected, and `--replay SEED --until STEP` runs the day to that step.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>

#include "day.hpp"
#include "line.hpp"
#include "route_requests.hpp"
#include "schedule.hpp"
#include "support/isolated_network.hpp"

namespace fs = std::filesystem;
using namespace tollmark::shopday;

namespace {

void on_signal(int) { g_stop_day = true; }

fs::path own_folder() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : self.parent_path();
}

// The day's LAN, in a network namespace of the day's own: this PC's LAN address (on its loopback
// interface, so the program counts it as its own) and the LAN devices' (reached by a local route
// alone, so the program meets them as other machines).
constexpr const char* PC_LAN_ADDRESS = "10.74.0.1";
const std::vector<std::string> LAN_DEVICES = {"10.74.0.11", "10.74.0.12", "10.74.0.13", "10.74.0.14"};
// The outside caller: a public address (one of the documentation's, which no real host has), in
// none of the program's networks, reached as the LAN devices are. Nothing leaves the namespace.
constexpr const char* OUTSIDE_CALLER = "198.51.100.23";

// A remote-access code of the day's own, as the program's are made (18 random bytes, base64url).
std::string remote_code() {
  static const char* ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 24; ++i) out += ALPHABET[rd() % 64];
  return out;
}

uint64_t random_seed() {
  std::random_device rd;
  return (static_cast<uint64_t>(rd()) << 32 | rd()) % 1000000000ull;
}

// The table of every route's requests against the route table: each route has its row, each row
// its route. Prints what is wrong (exit 1), else how the rows stand (exit 0).
int print_route_rows() {
  const auto without = tollmark::shopday::routes_without_rows();
  const auto stray = tollmark::shopday::rows_without_routes();
  for (const auto& r : without) std::printf("no row for the route %s\n", r.c_str());
  for (const auto& r : stray) std::printf("%s\n", r.c_str());
  if (!without.empty() || !stray.empty()) return 1;
  std::map<std::string, int> by;
  for (const auto& row : tollmark::shopday::route_rows()) {
    using tollmark::shopday::Sending;
    const char* how = row.sending == Sending::MetByDay ? "met by the day's own steps"
                      : !row.built ? "no well-formed request built"
                      : row.sending == Sending::ThisPcOnly ? "well-formed, this PC only" : "well-formed";
    ++by[how];
  }
  std::printf("routes %zu, rows %zu\n", tollmark::core::route_table().size(), tollmark::shopday::route_rows().size());
  for (const auto& [how, n] : by) std::printf("  %-32s %d\n", how.c_str(), n);
  // The routes given hostile values in their queries, forms and path parameters.
  // The routes called malformed when the day has nothing of what their request names: by an
  // unknown id in their path, else by names of nothing in their body or query.
  int queries = 0, heads = 0, forms = 0, fonts = 0, params = 0, ids = 0, names = 0;
  for (const auto& e : tollmark::core::route_table()) {
    const auto* row = tollmark::shopday::route_row(e.handler);
    if (row && row->sending != tollmark::shopday::Sending::MetByDay)
      for (const auto& q : tollmark::shopday::malformed(*row, e, std::nullopt, "/elsewhere")) {
        if (q.variant == "unknown id") ++ids;
        else if (q.variant == "unknown names") ++names;
      }
    if (row && tollmark::shopday::takes_hostile_inputs(*row, e)) {
      if (e.takes_form || row->body_kind == tollmark::shopday::BodyKind::PdfForm) ++forms;
      if (row->body_kind == tollmark::shopday::BodyKind::Font) ++fonts;
      if (tollmark::shopday::method_of_route(*row, e) == "GET") {
        ++heads;
        if (!tollmark::shopday::query_args(*row).empty()) ++queries;
      }
    }
    if (row && tollmark::shopday::takes_hostile_path_params(*row, e)) ++params;
  }
  std::printf("hostile queries %d, over-long heads %d, hostile forms %d, hostile font bodies %d, hostile path parameters %d\n",
              queries, heads, forms, fonts, params);
  std::printf("with nothing to name: unknown ids %d, unknown names %d\n", ids, names);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"shop-day: the whole line for a compressed shop day under seeded operations and faults"};
  uint64_t seed = 0, replay = 0;
  int64_t steps = -1, until = -1, print_schedule = -1;
  double minutes = 0, hours = 0, allowance = 1024;
  std::string work, program, server, fake_rip, resources, demo_tools, corpus;
  bool keep = false, no_disk = false, no_lan = false, no_share = false;
  const fs::path here = own_folder();
  cli.add_option("--seed", seed, "The day's seed (default: a random one, printed)");
  cli.add_option("--steps", steps, "Run this many steps");
  cli.add_option("--minutes", minutes, "Run steps for this many minutes (default 3)");
  cli.add_option("--hours", hours, "Run steps for this many hours");
  auto* replay_opt = cli.add_option("--replay", replay, "Run the day of this seed again ...");
  cli.add_option("--until", until, "... up to and with this step")->needs(replay_opt);
  replay_opt->needs("--until");
  std::string record_file, against;
  cli.add_option("--record", record_file, "Keep the day's record in this file (default: day-record.tsv in the work folder)");
  cli.add_option("--against", against, "Hold this run against a day's record kept before (a replay says where it departs)");
  cli.add_option("--print-schedule", print_schedule, "Print the seed's first N steps and exit (nothing runs)");
  cli.add_option("--work-dir", work, "Folder for the day's folders (default: a fresh one under the temp folder)");
  cli.add_option("--program-dir", program, "The program folder (default: <work-dir>/program)");
  cli.add_option("--server", server, "The program (default: tollmark beside this tool)");
  cli.add_option("--fake-rip", fake_rip, "The RIP stand-in (default: fake-rip beside this tool)");
  cli.add_option("--resources", resources, "The front-end files' folder (default: this tool's folder)");
  cli.add_option("--demo-tools", demo_tools, "The Windows tools' stand-ins")->default_str(SHOP_DAY_SOURCE_DIR "/scripts/demo-tools");
  cli.add_option("--corpus", corpus, "The PDFs sent")->default_str(SHOP_DAY_SOURCE_DIR "/tests/data/corpus");
  cli.add_option("--memory-allowance-mib", allowance,
                 "What the program may hold above its idle size and its body budget (default 1024)");
  std::vector<std::string> skip;
  cli.add_option("--skip", skip, "Run steps of this kind (kill, rip-stop, disk-full...) as settles instead");
  std::vector<std::string> aim;
  cli.add_option("--aim", aim,
                 "KIND=WEIGHT: draw steps of this kind with this weight (the schedule's own are 2 to 30; 0: never); "
                 "the schedule is then the seed's and the aims' together");
  cli.add_flag("--keep", keep, "Keep the work folder after a day without violations");
  cli.add_flag("--no-small-disk", no_disk, "Do not mount a small disk for a printer folder");
  cli.add_flag("--no-share", no_share, "Do not mount a printer folder as a network share (its stalls run as settles)");
  cli.add_flag("--no-lan", no_lan, "Make no network namespace: the LAN devices call from this PC");
  bool route_rows = false;
  cli.add_flag("--route-rows", route_rows,
               "Hold the table of every route's requests to the route table, print how many the day sends, and exit");
  std::string crash;
  cli.add_option("--crash-at", crash,
                 "STEP:HOW (exception, thread-exception or abort): end the day before that step as a crash would (the test of its clean-up)")
      ->group("");
  bool every_hostile = false;
  cli.add_flag("--every-hostile", every_hostile,
               "A search for faults: each route call sends every hostile query, form and path parameter request of its row, not one drawn")
      ->group("");
  std::vector<std::string> routes;
  cli.add_option("--routes", routes,
                 "HANDLER...: the route calls draw only the rows of these handlers (a day aimed at a route of its own)")
      ->group("");
  std::vector<std::string> program_faults;
  cli.add_option("--program-faults", program_faults,
                 "KIND...: the program disk's faults are only of these kinds (read-only, full, fills-up, unreadable, "
                 "files-unreadable, shop-unreadable), so that a day aimed at one meets every route under it")
      ->check(CLI::IsMember({"read-only", "full", "fills-up", "unreadable", "files-unreadable", "shop-unreadable"}))
      ->group("");
  double step_deadline = tollmark::shopday::DayOptions::STEP_DEADLINE_S;
  cli.add_option("--step-deadline", step_deadline, "SECONDS: the longest a step may run (the test of the day's deadline)")
      ->check(CLI::PositiveNumber)
      ->group("");
  CLI11_PARSE(cli, argc, argv);
  if (route_rows) return print_route_rows();
  for (const auto& h : routes)
    if (!tollmark::shopday::route_row(h)) {
      std::fprintf(stderr, "shop-day: --routes %s: no row of the route requests' table has that handler\n", h.c_str());
      return 2;
    }

  const bool seeded = cli.count("--seed") > 0 || cli.count("--replay") > 0;
  if (cli.count("--replay")) seed = replay;
  if (!seeded) seed = random_seed();
  Aims aims;
  for (const auto& a : aim) {
    const size_t eq = a.find('=');
    const auto op = op_of_name(a.substr(0, eq));
    int weight = -1;
    if (eq != std::string::npos) {
      try {
        weight = std::stoi(a.substr(eq + 1));
      } catch (const std::exception&) {
      }
    }
    if (!op || !is_drawn(*op) || weight < 0 || weight > 1000) {
      std::fprintf(stderr, "shop-day: --aim %s: give KIND=WEIGHT, a kind of step the schedule draws and a weight of 0 to 1000\n",
                   a.c_str());
      return 2;
    }
    aims[*op] = weight;
  }
  if (print_schedule >= 0) {
    Schedule s(seed, aims);
    for (int64_t i = 0; i < print_schedule; ++i) std::cout << describe(s.next()) << "\n";
    return 0;
  }

  DayOptions day;
  day.seed = seed;
  day.steps = cli.count("--replay") ? until + 1 : steps;
  day.seconds = hours > 0 ? hours * 3600 : (minutes > 0 ? minutes : 3) * 60;
  day.memory_allowance_mib = allowance;
  day.skipped = {skip.begin(), skip.end()};
  day.aims = aims;
  if (!crash.empty()) {
    const size_t colon = crash.find(':');
    day.crash_how = colon == std::string::npos ? "exception" : crash.substr(colon + 1);
    try {
      day.crash_step = std::stoll(crash.substr(0, colon));
    } catch (const std::exception&) {
      day.crash_step = -1;
    }
    if (day.crash_step < 0 || (day.crash_how != "exception" && day.crash_how != "thread-exception" && day.crash_how != "abort")) {
      std::fprintf(stderr, "shop-day: --crash-at %s: give STEP:exception, STEP:thread-exception or STEP:abort\n", crash.c_str());
      return 2;
    }
  }
  day.every_hostile = every_hostile;
  day.step_deadline_s = step_deadline;
  day.routes = {routes.begin(), routes.end()};
  day.program_faults = program_faults;
  day.corpus = corpus.empty() ? fs::path(SHOP_DAY_SOURCE_DIR "/tests/data/corpus") : fs::path(corpus);

  LineOptions line;
  fs::path made;
  if (work.empty()) {
    made = fs::temp_directory_path() /
           ("shop-day-" + std::to_string(seed) + "-" + std::to_string(::getpid()));
    work = made.string();
  }
  line.work_dir = fs::absolute(work);
  day.record = record_file.empty() ? line.work_dir / "day-record.tsv" : fs::absolute(record_file);
  if (!against.empty()) day.against = fs::absolute(against);
  if (!program.empty()) line.program_dir = fs::absolute(program);
  line.server_binary = server.empty() ? here / "tollmark" : fs::path(server);
  line.fake_rip_binary = fake_rip.empty() ? here / "fake-rip" : fs::path(fake_rip);
  line.resource_dir = resources.empty() ? here : fs::path(resources);
  line.demo_tools = demo_tools.empty() ? fs::path(SHOP_DAY_SOURCE_DIR "/scripts/demo-tools") : fs::path(demo_tools);
  line.small_disk = !no_disk;
  line.network_share = !no_share;
  // Before any thread: the whole day (the tool, the program, the RIP stand-in) moves into the
  // namespace, where this PC's calls still come from 127.0.0.1.
  if (no_lan) line.no_lan_reason = "--no-lan given";
  else {
    std::vector<std::string> callers = LAN_DEVICES;
    callers.push_back(OUTSIDE_CALLER);
    if (tollmark::test::enter_own_network({PC_LAN_ADDRESS}, callers, &line.no_lan_reason)) {
      line.lan_address = PC_LAN_ADDRESS;
      line.lan_devices = LAN_DEVICES;
      line.outside_caller = OUTSIDE_CALLER;
      line.remote_code = remote_code();
    }
  }

  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  signal(SIGPIPE, SIG_IGN);
  std::printf("shop-day: seed %llu, %s, work folder %s\n", static_cast<unsigned long long>(seed),
              day.steps >= 0 ? (std::to_string(day.steps) + " steps").c_str()
                             : (std::to_string(static_cast<int>(day.seconds)) + " s").c_str(),
              line.work_dir.c_str());
  std::fflush(stdout);
  std::optional<Violation> v;
  try {
    Line l(line);
    if (!l.printer_disk() || !l.hot_disk()) std::printf("shop-day: no small disks for the folders (cannot mount one here)\n");
    if (!l.share())
      std::printf("shop-day: no network share (%s): the share-stall steps run as settles\n", l.no_share_reason().c_str());
    if (line.lan_devices.empty())
      std::printf("shop-day: no LAN devices (%s): the LAN's callers call from this PC\n", line.no_lan_reason.c_str());
    Day d(l, day);
    v = d.run();
    d.print_summary();
    if (v) {
      // The replay names what made the schedule and what the day left out, as this day was given them.
      std::string as_given;
      for (const auto& a : aim) as_given += " --aim " + a;
      for (const auto& k : skip) as_given += " --skip " + k;
      if (every_hostile) as_given += " --every-hostile";
      for (const auto& h : routes) as_given += " --routes " + h;
      for (const auto& k : program_faults) as_given += " --program-faults " + k;
      as_given += " --against " + day.record.string();
      std::printf("\nVIOLATION seed %llu step %lld op %s\n  check:    %s\n  expected: %s\n  replay:   shop-day --replay %llu --until %lld%s\n  work folder kept: %s\n",
                  static_cast<unsigned long long>(seed), static_cast<long long>(v->step), v->op.c_str(), v->check.c_str(),
                  v->expected.c_str(), static_cast<unsigned long long>(seed), static_cast<long long>(v->step),
                  as_given.c_str(), line.work_dir.c_str());
    }
  } catch (const std::exception& e) {
    std::printf("shop-day: %s\n", e.what());
    return 2;
  }
  std::fflush(stdout);
  if (!v && !keep && !made.empty()) {
    std::error_code ec;
    fs::remove_all(made, ec);
  }
  if (g_stop_day && !v) {
    std::printf("shop-day: stopped by a signal\n");
    return 130;
  }
  std::printf(v ? "shop-day: FAILED\n" : "shop-day: every check held\n");
  return v ? 1 : 0;
}
