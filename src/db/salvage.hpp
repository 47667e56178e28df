#pragma once
// Salvage of a damaged SQLite file: copies every table of our own schema that can still be read
// (reading past damaged pages) into a new file, rebuilds our indexes, then merges back from a
// backup the rows that the damage lost. Reads the damaged copy and the backup only.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/connection.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::db {

// Table name -> rows copied (plus rows brought back from the backup), in the order copied.
using SalvageResult = std::vector<std::pair<std::string, int64_t>>;

// Copies `damaged` into `target` (created). `backup`, when given and present, supplies rows missing
// from the salvaged tables. Only tables and indexes whose names belong to our schema are recreated;
// triggers and views of the damaged file never are. Every file is opened on the App's file layer.
// Throws DbError when a file cannot be opened.
// `lost`, when given, receives the tables of our own that neither the damaged file nor the backup
// gave back (their rows unreadable, none copied), in the order met.
SalvageResult db_salvage(const core::App& app, const std::filesystem::path& damaged, const std::filesystem::path& target,
                         const std::optional<std::filesystem::path>& backup = std::nullopt,
                         std::vector<std::string>* lost = nullptr);

// Copies the rows of `table` (columns `cols`) from src to dst in rowid order, skipping ahead past
// unreadable spots (1, 10, 100, ... 100000 rowids). Returns the rows inserted (ignored conflicts
// included); `read_failed`, when given, is set when a read of `src` failed. Does not commit.
int64_t db_copy_rows(core::Connection& src, core::Connection& dst, const std::string& table, const std::vector<std::string>& cols,
                     bool* read_failed = nullptr);

// Names of the tables and indexes that this program's schema creates in the job database.
bool is_own_table(const std::string& name);
bool is_own_index(const std::string& name);

}  // namespace tollmark::db
