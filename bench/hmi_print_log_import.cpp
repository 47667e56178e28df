// The first import of a 50 MB event-log output (about 90000 entries, 15000 prints) into an empty
// job database: time per run and the process's peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <fstream>

#include "core/app.hpp"
#include "db/schema.hpp"
#include "db_bench_dir.hpp"
#include "hmi/print_log.hpp"

namespace {

// The minute is 10 + id % 50, so it keeps two digits and stays within 10 to 59: id 49 gives 08:59
// and id 50 goes back to 08:10. The text goes in unescaped, so it must hold no XML markup
// characters.
std::string entry(int64_t id, const std::string& text) {
  return "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System><Provider Name='Tarnel'/>"
         "<EventID Qualifiers='0'>1</EventID><Version>0</Version><Level>4</Level><Task>0</Task><Opcode>0</Opcode>"
         "<Keywords>0x80000000000000</Keywords><TimeCreated SystemTime='2024-05-01T08:" +
         std::to_string(10 + id % 50) + ":00.1234567Z'/><EventRecordID>" + std::to_string(id) +
         "</EventRecordID><Correlation/><Execution ProcessID='4200' ThreadID='77'/><Channel>Application</Channel>"
         "<Computer>PRINTER-PC</Computer><Security/></System><EventData><Data>" + text + "</Data></EventData></Event>\n";
}

void BM_FirstImport50MB(benchmark::State& state) {
  tollmark::bench::BenchDir dir;
  const auto log_path = dir.path() / "events.xml";
  size_t bytes = 0;
  {
    // The stream lives in a block of its own, so its destructor flushes and closes the log before
    // the import reads it.
    std::ofstream out(log_path, std::ios::binary);
    int64_t id = 1;
    static const char* cycle[] = {"Print Cycle Started", "ISINote: image height = 152.4", "Maximum ZD print speed: 350",
                                  "Starting print of Mug_Blue, total 8 passes, R-Speed 120.5", "Print Started: 08:15:42",
                                  "Print complete: 95.2 sec"};
    // The size is checked between cycles only, so the log passes 50 MiB by less than one cycle and
    // ends with a finished print.
    while (bytes < 50u * 1024 * 1024) {
      for (const char* text : cycle) {
        const std::string e = entry(id++, text);
        out << e;
        bytes += e.size();
      }
    }
  }
  for (auto _ : state) {
    // Setup is kept off the clock; each run gets a new directory and database, so no run finds
    // entries of an earlier one.
    state.PauseTiming();
    tollmark::bench::BenchDir base;
    tollmark::core::App app({base.path(), base.path()});
    app.shipped_build = false;
    app.settings.set("lab_hmi_paths", tollmark::Json{{"event_log", log_path.string()}});
    tollmark::db::init_db(app);
    tollmark::hmi::PrintLog log(app);
    state.ResumeTiming();
    benchmark::DoNotOptimize(log.ingest());
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // Linux gives ru_maxrss in kB. It is the high-water mark of the whole process, setup included.
  state.counters["peak_rss_mb"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
  state.counters["log_mb"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_FirstImport50MB)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
