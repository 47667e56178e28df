#pragma once
// The job history by artwork: submitted jobs cut into artwork groups (one part, one family key),
// a page being a slice of groups, newest group first, optionally capped by a number of rips, with
// counts over the whole filtered history (rips, artworks, removed, per part, per printer).
// Safe from any thread; family keys come from the per-App FamilyKeyMemo. Throws core::DbError.
#include <cstdint>
#include <optional>
#include <string>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {

struct JobHistoryQuery {
  int64_t limit = 50;   // artwork groups per page; below 0 counts as 0
  int64_t offset = 0;   // groups skipped; below 0 counts as 0
  std::string search;   // LIKE text over file name, preset name, part and notes
  std::string part;     // exact part ("" keeps all; a null part is "")
  bool include_removed = false;
  std::optional<std::string> since;
  std::string printer;  // "", "self", one of ours, or another printer's name
  std::string focus;    // a job whose group joins the page even outside the slice
  int64_t max_rips = 0; // cap on the rips of a page; 0: none
};


// {jobs: decorated records of the page's groups newest first, count, summary: {rips, artworks,
// shown, parts, printers, removed}}.
Json db_job_history_page(core::App& app, const JobHistoryQuery& query = {});

}  // namespace tollmark::jobs
