/*
 * Turns raw ink amounts into corrected ones, weighting multi-level channels by the dots really
 * present in the raster. compute_corrected_ink asks compute_binary_corrections for a factor per
 * such channel, applies it and builds a new total. The measuring step checks that the file fits
 * its layout, counts the stored rows, in several threads when the raster is large, and weights the
 * counts with the profile's level volumes. When it returns no factors, those channels fall back to
 * the level-one volume.
 */
#include "isi/ink_correction.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <thread>

#include "isi/isi_header.hpp"
#include "isi/isi_raster.hpp"
#include "isi/printer_models.hpp"
#include "settings/settings.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::isi {

namespace {

// The most counting threads.
constexpr uint64_t BAND_MAX_THREADS = 8;
// What the bands' buffers may hold together.
constexpr uint64_t BAND_MEMORY_BYTES = 32ull << 20;
// What one read of a band takes: small enough that the bytes are still in the core's cache when
// they are counted.
constexpr size_t BAND_WINDOW_BYTES = 256u << 10;

double number_or(const Json& v, double fallback) { return v.is_number() ? v.get<double>() : fallback; }

double level_one_volume(const MachineProfile& profile) {
  auto it = profile.level_volumes.find(1);
  return it != profile.level_volumes.end() ? it->second : 1.0;
}

// A level the profile does not list weighs its own number, the same weight it has in the nominal
// count.
double level_volume(const MachineProfile& profile, int level) {
  auto it = profile.level_volumes.find(level);
  return it != profile.level_volumes.end() ? it->second : static_cast<double>(level);
}

// Channels with at most one drop level need no counting, as one fixed volume covers them. The
// position in this list is the channel's index in all the sums later on.
std::vector<std::string> channels_to_count(const Json& max_drops) {
  std::vector<std::string> out;
  if (!max_drops.is_object()) return out;
  for (const auto& [ch, d] : max_drops.items())
    if (d.is_number() && d.get<double>() >= 2) out.push_back(ch);
  return out;
}

std::string factors_text(const Json& factors) {
  std::string out = "{";
  bool first = true;
  for (const auto& [ch, f] : factors.items()) {
    if (!first) out += ", ";
    first = false;
    // Rounded for the log line only; the factors returned keep full precision.
    out += "'" + ch + "': " + Json(round_half_even(f.get<double>(), 4)).dump();
  }
  return out + "}";
}

}  // namespace

IsiRasterFacts raster_facts(const fs::path& path, const IsiHeader& header) {
  IsiRasterFacts f;
  f.path = path;
  f.hdots = header.hdots;
  f.vdots = header.vdots;
  f.preview_size = header.preview_size;
  f.colormap = header.colormap;
  f.compression = header.compression;
  return f;
}

IsiRasterFacts raster_facts(const fs::path& path, const Json& record) {
  IsiRasterFacts f;
  f.path = path;
  // A missing or non-numeric entry becomes 0, and a fraction is cut off.
  auto whole = [&](const char* key) {
    const Json v = util::get_or(record, key);
    return v.is_number() ? static_cast<int64_t>(v.get<double>()) : int64_t{0};
  };
  f.hdots = whole("hdots");
  f.vdots = whole("vdots");
  f.preview_size = whole("preview_size");
  const Json cm = util::get_or(record, "colormap");
  if (cm.is_array())
    for (const auto& v : cm)
      if (v.is_string()) f.colormap.push_back(v.get<std::string>());
  f.compression = util::get_text(record, "compression");
  return f;
}

// Returns one factor per counted channel, or an empty object when there is nothing to count, the
// profile has no level volumes or the file fails a check. `band_min_bytes` is the decoded work
// that justifies each thread.
Json compute_binary_corrections(const IsiRasterFacts& raster, const Json& max_drops, const MachineProfile& profile,
                                uint64_t band_min_bytes) {
  Json factors = Json::object();
  const std::vector<std::string> counted = channels_to_count(max_drops);
  if (counted.empty() || profile.level_volumes.empty()) return factors;

  // The plane order named by the raster wins over the profile's.
  const std::vector<std::string>& order = raster.colormap.empty() ? profile.binary_order : raster.colormap;
  const bool uncompressed = util::iequals(raster.compression, ISI_UNCOMPRESSED);
  const RasterLayout layout = raster_layout(raster.hdots, raster.vdots, raster.preview_size, order.size(), uncompressed);

  platform::FileSystem& files = raster.files ? *raster.files : *platform::local_file_system();
  RasterRowReader reader(files, raster.path, layout, BAND_WINDOW_BYTES);
  if (!reader.ok()) {
    log::warning("Binary correction: cannot read " + raster.path.string() + ": " + reader.error());
    return factors;
  }
  const uint64_t size = reader.file_size();
  if (layout.row_bytes() > ISI_MAX_ROW_BYTES) {
    log::warning("Binary correction: row length " + std::to_string(layout.row_bytes()) + " bytes is beyond the limit");
    return factors;
  }
  if (uncompressed) {
    // Only the first row has to fit; the number of rows to count comes from readable_rows below.
    if (layout.vdots > 0 && layout.raster_start + layout.row_bytes() > size) {
      log::warning("Binary correction: rows extend beyond file");
      return factors;
    }
  } else {
    // The table must lie within the file before anything is sized from vdots.
    if (layout.table_end() > size) {
      log::warning("Binary correction: row offset table extends beyond file");
      return factors;
    }
    // Entry 0 marks where row 0 ends: the file's own length when there is one row.
    auto first = reader.table_entry(0);
    if (!first || *first == 0 || *first > size) {
      log::warning("Binary correction: invalid first row offset");
      return factors;
    }
  }

  // Per plane: the index of the counted channel it feeds, or -1.
  std::vector<int> plane_channel(order.size(), -1);
  // Planes with the same channel name share one counter. A counted channel that has no plane keeps
  // zero counts and ends with the level-one volume.
  for (size_t i = 0; i < order.size(); ++i) {
    auto it = std::find(counted.begin(), counted.end(), order[i]);
    if (it != counted.end()) plane_channel[i] = static_cast<int>(it - counted.begin());
  }
  // Planes after the last counted one are never looked at, so they need no decoding.
  size_t last_plane = 0;
  // One past the last counted plane: with planes 1 and 3 counted it is 4, so four planes of each
  // row are decoded.
  for (size_t i = 0; i < plane_channel.size(); ++i)
    if (plane_channel[i] >= 0) last_plane = i + 1;
  const uint64_t decoded = layout.plane_bytes * last_plane;
  const StoredRowCounter row_counter(plane_channel, static_cast<size_t>(layout.plane_bytes), static_cast<size_t>(decoded));
  // Moves the position of the reader it is given and adds to `sums`, so two threads must share
  // neither. A row the reader cannot deliver ends the band; the rows before it stay counted.
  auto count_band = [&](RasterRowReader& band, int64_t first, int64_t end, std::vector<DotSums>& sums) {
    band.limit_decoded_bytes(decoded);
    band.seek(first);
    for (int64_t r = first; r < end; ++r) {
      const auto stored = band.next_stored();
      if (!stored) break;
      if (uncompressed)
        row_counter.count_plain(*stored, sums);
      else
        row_counter.count_packed(*stored, sums);
    }
  };

  // A large raster is counted in bands of rows, one thread each; the counts are sums, so the
  // result does not depend on the split.
  const int64_t rows = reader.readable_rows();
  const uint64_t work = decoded * static_cast<uint64_t>(rows);
  // Each band holds a read window (or a packed row when longer) and a table window.
  const uint64_t band_memory = std::max<uint64_t>(BAND_WINDOW_BYTES, decoded + decoded / 64 + 16) + (1u << 20);
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
  const uint64_t cap = std::min<uint64_t>({BAND_MAX_THREADS, BAND_MEMORY_BYTES / band_memory,
                                           std::max(1u, std::thread::hardware_concurrency())});
  // 100 MiB of work at 16 MiB per band gives six threads if the cap allows. A very long row can
  // bring the cap to 0, and clamp needs its upper bound to be no less than its lower one.
  const size_t threads = static_cast<size_t>(std::clamp<uint64_t>(work / std::max<uint64_t>(band_min_bytes, 1), 1, std::max<uint64_t>(cap, 1)));
  std::vector<std::vector<DotSums>> band_counts(threads, std::vector<DotSums>(counted.size()));
  if (threads == 1) {
    count_band(reader, 0, rows, band_counts[0]);
  } else {
    std::vector<std::exception_ptr> failures(threads);
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (size_t t = 0; t < threads; ++t) {
      // Each band ends where the next begins, so no row is missed or counted twice: 10 rows in
      // three bands are 0-3, 3-6 and 6-10, the end excluded.
      const int64_t first = rows * static_cast<int64_t>(t) / static_cast<int64_t>(threads);
      const int64_t end = rows * static_cast<int64_t>(t + 1) / static_cast<int64_t>(threads);
      // The loop's values are copied because they are gone before the thread finishes; everything
      // else outlives the join below.
      pool.emplace_back([&, t, first, end] {
        try {
          RasterRowReader band(files, raster.path, layout, BAND_WINDOW_BYTES);
          count_band(band, first, end, band_counts[t]);
        } catch (...) {
          // An exception leaving a thread's function would end the program, so it is kept for the
          // calling thread.
          failures[t] = std::current_exception();
        }
      });
    }
    // All threads are joined before anything is rethrown, as destroying a joinable std::thread
    // also ends the program.
    for (auto& th : pool) th.join();
    for (auto& f : failures)
      if (f) std::rethrow_exception(f);
  }
  std::vector<LevelCounts> counts(counted.size());
  for (const auto& band : band_counts)
    for (size_t c = 0; c < counts.size(); ++c) {
      const LevelCounts add = band[c].counts();
      counts[c].n1 += add.n1;
      counts[c].n2 += add.n2;
      counts[c].n3 += add.n3;
    }

  const double v1 = level_volume(profile, 1), v2 = level_volume(profile, 2), v3 = level_volume(profile, 3);
  for (size_t c = 0; c < counted.size(); ++c) {
    const uint64_t n1 = counts[c].n1, n2 = counts[c].n2, n3 = counts[c].n3;
    // The nominal count takes a level 2 dot as two drops and a level 3 dot as three. With 100
    // level 1 and 50 level 2 dots and volumes 1.0 and 1.8, nominal is 200, actual 190 and the
    // factor 0.95.
    const double nominal = static_cast<double>(n1 + 2 * n2 + 3 * n3);
    double factor = level_one_volume(profile);
    // A channel without dots would divide by zero; it keeps the level-one volume.
    if (nominal != 0) {
      const double actual = static_cast<double>(n1) * v1 + static_cast<double>(n2) * v2 + static_cast<double>(n3) * v3;
      factor = actual / nominal;
    }
    factors[counted[c]] = factor;
  }
  log::info("Binary correction factors: " + factors_text(factors));
  return factors;
}

Json compute_corrected_ink(const Json& raw_ink, const Json& max_drops, const MachineProfile& profile,
                           const IsiRasterFacts* raster) {
  Json factors = Json::object();
  if (raster && !raster->path.empty() && !channels_to_count(max_drops).empty())
    factors = compute_binary_corrections(*raster, max_drops, profile);

  const double level1 = level_one_volume(profile);
  Json out = Json::object();
  double total = 0.0;
  if (raw_ink.is_object()) {
    for (const auto& [ch, value] : raw_ink.items()) {
      // The incoming total is ignored; a new one is built from the corrected channels.
      if (ch == "total") continue;
      const double raw = number_or(value, 0.0);
      // A channel that max_drops does not list counts as single-drop, while a listed value that is
      // not a number counts as 0 and leaves the amount uncorrected.
      const double drop = max_drops.is_object() && max_drops.contains(ch) ? number_or(max_drops[ch], 0.0) : 1.0;
      double factor = 1.0;
      if (drop == 0 || raw == 0)
        factor = 1.0;
      else if (drop == 1)
        factor = level1;
      else
        factor = factors.contains(ch) ? factors[ch].get<double>() : level1;
      double v = raw * factor;
      // Doubling comes after the factor: raw 2.0 at 0.95 gives 1.9, and 3.8 on a dual-head
      // channel.
      if (profile.is_dual_head(ch)) v *= 2;
      v = round_half_even(v, 4);
      out[ch] = v;
      // Adds the rounded amounts, so the total agrees with the channel values returned.
      total += v;
    }
  }
  out["total"] = round_half_even(total, 4);
  return out;
}

// Looks up the machine profile from the settings, then runs the calculation above.
Json compute_corrected_ink(const Json& raw_ink, const Json& max_drops, const settings::Settings& settings,
                           const IsiRasterFacts* raster) {
  return compute_corrected_ink(raw_ink, max_drops, machine_profile(settings), raster);
}

}  // namespace tollmark::isi
