#pragma once
// Indexes beside the schema's own that serve hot queries (job lists ordered by time, coded rows
// for the next scan code). Idempotent; runs on the caller's connection (and transaction).
namespace tollmark::db {
class Connection;
void create_perf_indexes(Connection& conn);
}  // namespace tollmark::db
