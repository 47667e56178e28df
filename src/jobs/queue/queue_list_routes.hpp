#pragma once
// GET /api/queue (one day's items with their linked job's pipeline and ink, and for items still
// being proofed the RIP jobs made from their files) and GET /api/queue/<id> (one item with its
// candidate jobs). Read-only; handlers run on request threads.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {

constexpr size_t QUEUE_CANDIDATES_PER_FILE = 8;   // day's queue: newest jobs kept per file
constexpr size_t QUEUE_CANDIDATES_PER_ITEM = 12;  // day's queue: candidates shown per item
constexpr size_t QUEUE_DETAIL_CANDIDATES = 24;    // one item: candidates over all its files

void register_queue_list_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::jobs
