#include "isi/ink_correction.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <thread>

#include "isi/isi_header.hpp"
#include "isi/isi_raster.hpp"
#include "isi/printer_models.hpp"
#include "settings/settings.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::rip {

namespace {

// The most counting threads.
constexpr uint64_t BAND_MAX_THREADS = 6;
// What the bands' buffers may hold together.
constexpr uint64_t BAND_MEMORY_BYTES = 32ull << 20;

std::array<DotCounts, 256> build_lut() {
  std::array<DotCounts, 256> lut{};
  for (int b = 0; b < 256; ++b) {
    DotCounts c;
    for (int shift = 0; shift < 8; shift += 2) {
      switch ((b >> shift) & 3) {
        case 1: ++c.n1; break;
        case 2: ++c.n2; break;
        case 3: ++c.n3; break;
        default: break;
      }
    }
    lut[static_cast<size_t>(b)] = c;
  }
  return lut;
}

double number_or(const Json& v, double fallback) { return v.is_number() ? v.get<double>() : fallback; }

double level_one_volume(const MachineProfile& profile) {
  auto it = profile.level_volumes.find(1);
  return it != profile.level_volumes.end() ? it->second : 1.0;
}

double level_volume(const MachineProfile& profile, int level) {
  auto it = profile.level_volumes.find(level);
  return it != profile.level_volumes.end() ? it->second : static_cast<double>(level);
}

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
    out += "'" + ch + "': " + Json(round_half_even(f.get<double>(), 4)).dump();
  }
  return out + "}";
}

}  // namespace

const std::array<DotCounts, 256>& pixel_lut() {
  static const std::array<DotCounts, 256> lut = build_lut();
  return lut;
}

namespace {

void count_levels_lut(const uint8_t* data, size_t n, LevelCounts& out) {
  const auto& lut = pixel_lut();
  for (size_t i = 0; i < n; ++i) {
    if (!data[i]) continue;
    const DotCounts& c = lut[data[i]];
    out.n1 += c.n1;
    out.n2 += c.n2;
    out.n3 += c.n3;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Eight bytes at a time: the low and high bit of every 2-bit dot, counted with the CPU's popcount.
__attribute__((target("popcnt"))) void count_levels_popcnt(const uint8_t* data, size_t n, LevelCounts& out) {
  constexpr uint64_t LOW = 0x5555555555555555ull;
  size_t i = 0;
  uint64_t n1 = 0, n2 = 0, n3 = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, data + i, 8);
    if (!w) continue;
    const uint64_t lo = w & LOW, hi = (w >> 1) & LOW;
    n1 += static_cast<uint64_t>(__builtin_popcountll(lo & ~hi));
    n2 += static_cast<uint64_t>(__builtin_popcountll(hi & ~lo));
    n3 += static_cast<uint64_t>(__builtin_popcountll(lo & hi));
  }
  out.n1 += n1;
  out.n2 += n2;
  out.n3 += n3;
  count_levels_lut(data + i, n - i, out);
}
#endif

}  // namespace

void count_levels(const uint8_t* data, size_t n, LevelCounts& out) {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool popcnt = __builtin_cpu_supports("popcnt");
  if (popcnt) {
    count_levels_popcnt(data, n, out);
    return;
  }
#endif
  count_levels_lut(data, n, out);
}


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

Json compute_binary_corrections(const IsiRasterFacts& raster, const Json& max_drops, const MachineProfile& profile,
                                uint64_t band_min_bytes) {
  Json factors = Json::object();
  const std::vector<std::string> counted = channels_to_count(max_drops);
  if (counted.empty() || profile.level_volumes.empty()) return factors;

  const std::vector<std::string>& order = raster.colormap.empty() ? profile.binary_order : raster.colormap;
  const bool uncompressed = util::iequals(raster.compression, ISI_UNCOMPRESSED);
  const RasterLayout layout = raster_layout(raster.hdots, raster.vdots, raster.preview_size, order.size(), uncompressed);

  RasterRowReader reader(raster.path, layout);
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
  for (size_t i = 0; i < order.size(); ++i) {
    auto it = std::find(counted.begin(), counted.end(), order[i]);
    if (it != counted.end()) plane_channel[i] = static_cast<int>(it - counted.begin());
  }
  // Planes after the last counted one are never looked at, so they need no decoding.
  size_t last_plane = 0;
  for (size_t i = 0; i < plane_channel.size(); ++i)
    if (plane_channel[i] >= 0) last_plane = i + 1;
  const uint64_t decoded = layout.plane_bytes * last_plane;
  const size_t pb = static_cast<size_t>(layout.plane_bytes);
  auto count_band = [&](RasterRowReader& band, int64_t first, int64_t end, std::vector<LevelCounts>& counts) {
    band.limit_decoded_bytes(decoded);
    band.seek(first);
    for (int64_t r = first; r < end && band.next(); ++r) {
      const uint8_t* row = band.row().data();
      for (size_t p = 0; p < plane_channel.size(); ++p)
        if (plane_channel[p] >= 0) count_levels(row + p * pb, pb, counts[static_cast<size_t>(plane_channel[p])]);
    }
  };

  // A large raster is counted in bands of rows, one thread each; the counts are sums, so the
  // result does not depend on the split.
  const int64_t rows = reader.readable_rows();
  const uint64_t work = decoded * static_cast<uint64_t>(rows);
  // Each band holds a read window (at least 4 MB, or a packed row), a table window and a row.
  const uint64_t band_memory = std::max<uint64_t>(4u << 20, decoded + decoded / 64 + 16) + (1u << 20) + decoded;
  const uint64_t cap = std::min<uint64_t>({BAND_MAX_THREADS, BAND_MEMORY_BYTES / band_memory,
                                           std::max(1u, std::thread::hardware_concurrency())});
  const size_t threads = static_cast<size_t>(std::clamp<uint64_t>(work / std::max<uint64_t>(band_min_bytes, 1), 1, std::max<uint64_t>(cap, 1)));
  std::vector<std::vector<LevelCounts>> band_counts(threads, std::vector<LevelCounts>(counted.size()));
  if (threads == 1) {
    count_band(reader, 0, rows, band_counts[0]);
  } else {
    std::vector<std::exception_ptr> failures(threads);
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (size_t t = 0; t < threads; ++t) {
      const int64_t first = rows * static_cast<int64_t>(t) / static_cast<int64_t>(threads);
      const int64_t end = rows * static_cast<int64_t>(t + 1) / static_cast<int64_t>(threads);
      pool.emplace_back([&, t, first, end] {
        try {
          RasterRowReader band(raster.path, layout);
          count_band(band, first, end, band_counts[t]);
        } catch (...) {
          failures[t] = std::current_exception();
        }
      });
    }
    for (auto& th : pool) th.join();
    for (auto& f : failures)
      if (f) std::rethrow_exception(f);
  }
  std::vector<LevelCounts> counts(counted.size());
  for (const auto& band : band_counts)
    for (size_t c = 0; c < counts.size(); ++c) {
      counts[c].n1 += band[c].n1;
      counts[c].n2 += band[c].n2;
      counts[c].n3 += band[c].n3;
    }

  const double v1 = level_volume(profile, 1), v2 = level_volume(profile, 2), v3 = level_volume(profile, 3);
  for (size_t c = 0; c < counted.size(); ++c) {
    const uint64_t n1 = counts[c].n1, n2 = counts[c].n2, n3 = counts[c].n3;
    const double nominal = static_cast<double>(n1 + 2 * n2 + 3 * n3);
    double factor = level_one_volume(profile);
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
      if (ch == "total") continue;
      const double raw = number_or(value, 0.0);
      const double drop = max_drops.is_object() && max_drops.contains(ch) ? number_or(max_drops[ch], 0.0) : 1.0;
      double factor = 1.0;
      if (drop == 0 || raw == 0)
        factor = 1.0;
      else if (drop == 1)
        factor = level1;
      else
        factor = factors.contains(ch) ? factors[ch].get<double>() : level1;
      double v = raw * factor;
      if (profile.is_dual_head(ch)) v *= 2;
      v = round_half_even(v, 4);
      out[ch] = v;
      total += v;
    }
  }
  out["total"] = round_half_even(total, 4);
  return out;
}

Json compute_corrected_ink(const Json& raw_ink, const Json& max_drops, const web::Settings& settings,
                           const IsiRasterFacts* raster) {
  return compute_corrected_ink(raw_ink, max_drops, machine_profile(settings), raster);
}

}  // namespace tollmark::rip
