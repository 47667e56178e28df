// init_db (quick check, backup, schema steps) on a database of 100000 jobs.
#include <benchmark/benchmark.h>

#include "core/app.hpp"
#include "db/schema.hpp"
#include "db_bench_dir.hpp"
#include "util/ids.hpp"

namespace {

// Fills the table outside the timed loop, so the figure covers only repeat runs of init_db on a
// full database; the first call, on an empty folder, is not measured.
void BM_InitDb100kJobs(benchmark::State& state) {
  tollmark::bench::BenchDir dir;
  tollmark::core::App app({dir.path(), dir.path()});
  tollmark::db::init_db(app);
  {
    auto conn = tollmark::db::get_db(app);
    // One transaction holds all 100000 inserts, which spares a commit per row. The enclosing block
    // ends the statement, the transaction and the connection before the timed runs begin.
    tollmark::core::Transaction tx(conn);
    auto st = conn.prepare(
        "INSERT INTO jobs (id, timestamp, filename, preset_name, category, resolution, output_path, source_path, "
        "split_output_paths, isi_parsed, ink_black_corrected) VALUES (?, ?, ?, 'Glossy', ?, '600x600', ?, ?, ?, 1, 0.5)");
    for (int i = 0; i < 100000; ++i) {
      std::string id = tollmark::util::new_id12();
      st.reset();
      st.bind_all({id, "2026-01-01 10:00:00", "Artwork " + std::to_string(i) + ".pdf", i % 2 ? "Mugs" : "Pens",
                   "C:/Onyx/Hot/Artwork__tm" + id + ".pdf", "C:/Tollmark/ProcessedPDFs/Library/ab/" + id + "/a.pdf",
                   "[]"});
      st.run();
    }
    tx.commit();
  }
  for (auto _ : state) tollmark::db::init_db(app);
}
BENCHMARK(BM_InitDb100kJobs)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
