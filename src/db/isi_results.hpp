#pragma once
// A ripped file's results on its job: header facts, the RIP's ink figures, the corrected figures,
// the largest drop sizes and the file's path. A job split into pages gets one file per page; each
// page's share of ink is kept per page number (table job_page_ink), so a page ripped again replaces
// its share instead of adding to it, and isi_parsed turns 1 once every page has arrived.
// Safe from any thread; the read and the write of one call are one immediate transaction.
#include <cstdint>
#include <optional>
#include <string>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}
namespace tollmark::core {
class Connection;
}

namespace tollmark::db {

// Writes the results of `isi` (a header record: image_name, media_name, hdpi, vdpi, hdots, vdots,
// preview_size, colormap, ink_usage_ml, max_drop_sizes) onto the job. With `accumulate` false the
// job's figures are replaced. With `accumulate` true this is page `page_num` of a split job
// (0: the page is unknown; the first page without results is taken); a path already recorded on
// the job is skipped. A write the database did not take (full, failing, locked past its wait) is
// thrown (core::is_told_db_error) and nothing is written; the other failures (unknown job in split
// mode, bad header fields) are logged and nothing is written.
void db_update_isi(core::App& app, const std::string& job_id, const Json& isi,
                   const std::optional<std::string>& isi_filepath = std::nullopt, bool accumulate = false,
                   int64_t page_num = 0);

}  // namespace tollmark::db
