/*
 * Compresses tiles with libdeflate, spreading a batch over a few threads that draw indexes from a
 * shared counter. TileBatchDeflater runs such a batch behind a future: start, then take, then the
 * next start.
 */
#include "designer/place/tile_deflate.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace tollmark::designer {

namespace {

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

Compressor make_compressor() {
  Compressor c(libdeflate_alloc_compressor(PLACE_DEFLATE_LEVEL));
  if (!c) throw std::bad_alloc();
  return c;
}

std::string deflate_with(libdeflate_compressor* c, const uint8_t* data, size_t size) {
  std::string out(libdeflate_zlib_compress_bound(c, size), '\0');
  // The bound always fits, so the count is never 0.
  out.resize(libdeflate_zlib_compress(c, data, size, out.data(), out.size()));
  return out;
}

}  // namespace

std::string deflate_tile(const uint8_t* data, size_t size) {
  const Compressor c = make_compressor();
  return deflate_with(c.get(), data, size);
}

// Each worker has its own compressor, because one cannot be used by two threads at once.
std::vector<std::string> deflate_tiles(const std::vector<std::vector<uint8_t>>& tiles) {
  std::vector<std::string> out(tiles.size());
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::exception_ptr failure;  // guarded by mu
  auto work = [&] {
    try {
      const Compressor c = make_compressor();
      // The atomic counter hands each index to one worker, and each writes only its own element of
      // out, so no lock is needed.
      for (size_t i = next++; i < tiles.size(); i = next++) out[i] = deflate_with(c.get(), tiles[i].data(), tiles[i].size());
    } catch (...) {
      std::lock_guard lk(mu);
      if (!failure) failure = std::current_exception();
      // Moves the counter to the end, so the other workers stop after the tile they are on.
      next = tiles.size();
    }
  };
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // The calling thread works too, hence one less: 16 tiles on 8 cores give 3 helpers. An empty
  // batch subtracts nothing, which avoids wrapping below zero.
  const size_t helpers = std::min<size_t>({PLACE_DEFLATE_THREADS, cores, tiles.size()}) - (tiles.empty() ? 0 : 1);
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (size_t i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads: the ones there (and this one) take the rest
    }
  }
  work();
  for (auto& t : threads) t.join();
  // All helpers are joined by now, so failure can be read without the mutex.
  if (failure) std::rethrow_exception(failure);
  return out;
}

}  // namespace tollmark::designer

namespace tollmark::designer {

TileBatchDeflater::~TileBatchDeflater() {
  // wait does not rethrow, so the failure of a batch never taken is dropped.
  if (pending_.valid()) pending_.wait();
}

void TileBatchDeflater::start(std::vector<std::vector<uint8_t>> tiles) {
  // Shared, so the tiles are still here for the catch below when the thread cannot be started.
  auto batch = std::make_shared<const std::vector<std::vector<uint8_t>>>(std::move(tiles));
  try {
    pending_ = std::async(std::launch::async, [batch] { return deflate_tiles(*batch); });
  } catch (const std::system_error&) {
    std::promise<std::vector<std::string>> done;
    try {
      done.set_value(deflate_tiles(*batch));
    } catch (...) {
      // Stored rather than thrown, so a failure reaches the caller from take() in both cases.
      done.set_exception(std::current_exception());
    }
    pending_ = done.get_future();
  }
}

// get() also empties the future, so pending() is false afterwards; call this only while a batch is
// pending.
std::vector<std::string> TileBatchDeflater::take() { return pending_.get(); }

}  // namespace tollmark::designer
