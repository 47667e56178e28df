#pragma once
// Reading many wide rows as JSON objects: the column names are taken once per statement and each
// row is built by appending, which keeps a row of n columns at O(n) instead of a key search per
// column. For hot lists (job lists, history, artifacts).
#include <string>
#include <vector>

#include "core/connection.hpp"

namespace tollmark::db {

class RowReader {
 public:
  explicit RowReader(const core::Statement& st);
  // Reads the first `columns` columns of each row only (those after them are the caller's).
  RowReader(const core::Statement& st, int columns);
  // The current row of the statement as an object keyed by column names, in column order, with
  // room for `spare` more members that the caller adds afterwards (no reallocation then).
  Json row(const core::Statement& st, size_t spare = 0) const;
  // The same row written as JSON text (the bytes util::py_dumps gives for row()) onto `out`,
  // without building the object.
  void append_text(const core::Statement& st, std::string& out) const;

 private:
  std::vector<std::string> names_;
  std::vector<std::string> keys_;  // each name quoted, with the separators before its value
};

}  // namespace tollmark::db
