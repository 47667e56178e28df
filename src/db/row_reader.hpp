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
  explicit RowReader(const Statement& st);
  // The current row of the statement as an object keyed by column names, in column order.
  Json row(const Statement& st) const;

 private:
  std::vector<std::string> names_;
};

}  // namespace tollmark::db
