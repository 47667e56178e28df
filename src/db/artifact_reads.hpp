#pragma once
// The one reading of artifact records by job that the record and the rendered readers share.
#include <string>
#include <vector>

#include "core/connection.hpp"

namespace tollmark::db {

// The distinct ids of `job_ids`, in the order they first come.
std::vector<std::string> distinct_job_ids(const std::vector<std::string>& job_ids);
// The statement, bound, that reads the artifact records of one chunk of job ids (see chunked),
// ordered by page_num then role. With `rowid`, each row's rowid follows its columns, as the last
// column, named "rowid".
core::Statement artifacts_of_jobs_statement(core::Connection& conn, const std::vector<std::string>& chunk,
                                            bool rowid = false);

}  // namespace tollmark::db
