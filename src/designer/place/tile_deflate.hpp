#pragma once
// The compression of a layer's tiles: each tile is one zlib stream (any zlib reader inflates it),
// made with libdeflate, which compresses several times faster than zlib. The tiles of one tile row
// are independent, so they are compressed on up to PLACE_DEFLATE_THREADS threads at once, and a
// layer writer hands over one batch at a time and goes on making the next rows meanwhile.
// deflate_tile and deflate_tiles are safe from any thread; a TileBatchDeflater is used by one.
#include <cstddef>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

namespace tollmark::designer {

// The most threads one batch is compressed on (never more than the processor's cores), and the
// most tiles a layer writer hands over at once (about 1.3 MB each while they wait).
constexpr unsigned PLACE_DEFLATE_THREADS = 4;
constexpr size_t PLACE_DEFLATE_BATCH_TILES = 16;
// libdeflate's level 4 makes photographs' tiles as small as zlib's level 6 does, in about a third
// of zlib's time.
constexpr int PLACE_DEFLATE_LEVEL = 4;

// One zlib stream of `size` bytes. Throws std::bad_alloc when no compressor can be made.
std::string deflate_tile(const uint8_t* data, size_t size);

// The zlib stream of each tile, in order; compressed on the calling thread and on up to
// PLACE_DEFLATE_THREADS - 1 more, all joined before it returns. Rethrows the first failure.
std::vector<std::string> deflate_tiles(const std::vector<std::vector<uint8_t>>& tiles);

// One batch of tiles compressed in the background (deflate_tiles on a thread of its own) while
// the caller goes on. At most one batch is pending; the destructor waits for it.
class TileBatchDeflater {
 public:
  TileBatchDeflater() = default;
  ~TileBatchDeflater();
  TileBatchDeflater(const TileBatchDeflater&) = delete;
  TileBatchDeflater& operator=(const TileBatchDeflater&) = delete;

  bool pending() const { return pending_.valid(); }
  // Starts compressing `tiles`; the batch before must have been taken (take()). Compresses on the
  // calling thread when no thread can be started.
  void start(std::vector<std::vector<uint8_t>> tiles);
  // The streams of the pending batch, in order, once they are made; rethrows its failure.
  std::vector<std::string> take();

 private:
  std::future<std::vector<std::string>> pending_;
};

}  // namespace tollmark::designer
