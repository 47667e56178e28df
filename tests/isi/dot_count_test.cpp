#include <gtest/gtest.h>

#include <random>

#include "isi/dot_count.hpp"
#include "isi/ink_correction.hpp"
#include "isi/ink_profiles.hpp"
#include "isi/isi_header.hpp"
#include "platform/file_system.hpp"
#include "isi/isi_packbits.hpp"
#include "support/isi_writer.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::isi {
namespace {

using test::IsiSpec;
using test::TempDir;

LevelCounts table_counts(const uint8_t* data, size_t n) {
  LevelCounts c;
  for (size_t i = 0; i < n; ++i) {
    c.n1 += pixel_lut()[data[i]].n1;
    c.n2 += pixel_lut()[data[i]].n2;
    c.n3 += pixel_lut()[data[i]].n3;
  }
  return c;
}

void expect_counts(const LevelCounts& got, const LevelCounts& want) {
  EXPECT_EQ(got.n1, want.n1);
  EXPECT_EQ(got.n2, want.n2);
  EXPECT_EQ(got.n3, want.n3);
}

// Sums kept over many spans of every length (the vector blocks, their masked tails and repeated
// bytes) give what the byte table gives.
TEST(DotCount, SumsOverManySpansAgreeWithTheTable) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(4096);
  for (auto& b : data) b = static_cast<uint8_t>(rng() % 5 == 0 ? 0 : rng());
  DotSums sums;
  LevelCounts want;
  size_t at = 0;
  for (size_t n : {0u, 1u, 7u, 8u, 63u, 64u, 65u, 127u, 128u, 129u, 200u, 1000u}) {
    sums.add(data.data() + at, n);
    const LevelCounts c = table_counts(data.data() + at, n);
    want.n1 += c.n1;
    want.n2 += c.n2;
    want.n3 += c.n3;
    at += n;
  }
  for (uint8_t value : {uint8_t{0x1B}, uint8_t{0xFF}, uint8_t{0x40}}) {
    sums.add_repeated(value, 300);
    want.n1 += pixel_lut()[value].n1 * 300u;
    want.n2 += pixel_lut()[value].n2 * 300u;
    want.n3 += pixel_lut()[value].n3 * 300u;
  }
  expect_counts(sums.counts(), want);
}

// A stored row counted as it lies gives the counts of the row decoded, plane by plane, for whole,
// damaged and cut-off streams alike, with runs that cross plane boundaries.
TEST(DotCount, StoredRowCountsLikeTheDecodedRow) {
  std::mt19937 rng(3);
  const size_t plane_bytes = 50, planes = 4;
  const std::vector<int> plane_counter{0, -1, 1, -1};
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::string row(plane_bytes * planes, '\0');
    for (size_t i = 0; i < row.size();) {  // runs of repeats and of noise
      const size_t len = 1 + rng() % 40;
      const bool same = rng() % 2;
      const char v = static_cast<char>(rng());
      for (size_t k = 0; k < len && i < row.size(); ++k, ++i) row[i] = same ? v : static_cast<char>(rng());
    }
    std::string stream = test::packbits_encode(row);
    if (round % 3 == 1) stream.resize(rng() % stream.size());                     // cut off
    if (round % 3 == 2) stream[rng() % stream.size()] = static_cast<char>(rng());  // damaged
    if (round % 7 == 0) stream.insert(0, 1, static_cast<char>(128));              // a no-op header
    const size_t decoded = plane_bytes * (round % 4 == 3 ? 2 : planes);

    std::vector<uint8_t> out(decoded);
    decode_packbits(stream, 0, out.data(), decoded);
    std::vector<DotSums> sums(2);
    StoredRowCounter(plane_counter, plane_bytes, decoded).count_packed(stream, sums);
    for (size_t p = 0; p < planes; ++p) {
      if (plane_counter[p] < 0) continue;
      const size_t from = std::min(p * plane_bytes, decoded), to = std::min((p + 1) * plane_bytes, decoded);
      expect_counts(sums[static_cast<size_t>(plane_counter[p])].counts(), table_counts(out.data() + from, to - from));
    }

    std::vector<DotSums> plain(2);
    const std::string_view cut = std::string_view(row).substr(0, row.size() - rng() % 20);
    StoredRowCounter(plane_counter, plane_bytes, decoded).count_plain(cut, plain);
    for (size_t p = 0; p < planes; ++p) {
      if (plane_counter[p] < 0) continue;
      const size_t from = std::min(p * plane_bytes, std::min(decoded, cut.size()));
      const size_t to = std::min((p + 1) * plane_bytes, std::min(decoded, cut.size()));
      expect_counts(plain[static_cast<size_t>(plane_counter[p])].counts(),
                    table_counts(reinterpret_cast<const uint8_t*>(cut.data()) + from, to - from));
    }
  }
}

// Rows wide enough that the planes after the counted ones are left unread: the factors are those of
// the dots drawn, packed or not, cut short or not, on one thread or several.
TEST(DotCount, WideRowsCountOnlyTheirLeadingPlanes) {
  TempDir dir;
  const auto& zond = profile_row("zond");
  auto level = [](size_t plane, int64_t row, int64_t col) {
    return static_cast<int>((static_cast<uint64_t>(row * 7 + col * 13) * (plane + 1) >> 3) % 4);
  };
  IsiSpec s;
  s.hdots = 40000;  // 10000 bytes a plane: a tail of several planes is worth leaving unread
  s.vdots = 9;
  s.level = level;
  // Black (plane 0) by its dots; the expected factor from the drawn levels.
  uint64_t n[4] = {};
  for (int64_t r = 0; r < s.vdots; ++r)
    for (int64_t c = 0; c < s.hdots; ++c) ++n[level(0, r, c)];
  const double v1 = zond.level_volumes.at(1), v2 = zond.level_volumes.at(2), v3 = zond.level_volumes.at(3);
  const double want = (static_cast<double>(n[1]) * v1 + static_cast<double>(n[2]) * v2 + static_cast<double>(n[3]) * v3) /
                      static_cast<double>(n[1] + 2 * n[2] + 3 * n[3]);
  for (std::string compression : {"PackBits", "NONE"}) {
    SCOPED_TRACE(compression);
    s.compression = compression;
    const auto p = dir / ("wide-" + compression + ".isi");
    const uint64_t size = test::write_isi(p, s);
    auto h = parse_isi_header(*platform::local_file_system(), p, zond);
    ASSERT_TRUE(h);
    const Json drops = {{"black", 3}};
    const Json whole = compute_binary_corrections(raster_facts(p, *h), drops, zond);
    EXPECT_DOUBLE_EQ(whole["black"].get<double>(), want);
    EXPECT_EQ(compute_binary_corrections(raster_facts(p, *h), drops, zond, 1).dump(), whole.dump());
    // Cut inside the last row's unread tail: every row still counts in full.
    fs::resize_file(p, size - 5000);
    EXPECT_EQ(compute_binary_corrections(raster_facts(p, *h), drops, zond, 1).dump(), whole.dump());
  }
}

}  // namespace
}  // namespace tollmark::isi
