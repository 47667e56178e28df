#pragma once
// Fixed values of the ripped-file pipeline shared by the watcher, the publish queue, the
// printer-folder index and the Unassigned card. (The ink channels and tag names live in
// isi/ink_profiles.hpp, the naming rules in isi/isi_naming.hpp, the self-touch limits in
// rip/ripped/self_touch.hpp and the name-match window in rip/ripped/isi_match.hpp.)
#include <array>
#include <string_view>

namespace tollmark::rip {

// Waits between attempts to publish a copy into a printer folder; the last one repeats.
inline constexpr std::array<int, 4> PUBLISH_BACKOFF_SCHEDULE = {30, 60, 120, 300};
// The longest a failed copy waits for its next try: a stored try further off was set by a PC clock
// since set back (it ran ahead), and is due now.
inline constexpr int PUBLISH_BACKOFF_MAX_S = PUBLISH_BACKOFF_SCHEDULE.back();
inline constexpr double PUBLISH_QUEUE_SCAN_INTERVAL_S = 30.0;  // between two full scans of the queue
inline constexpr double PUBLISH_QUEUE_POLL_SLEEP_S = 2.0;      // pause of the queue's loop between checks
// The copies the publish queue manages (a condition on a job_artifacts row `a`): failed ones, and
// any created since the database first recorded publish_queue_since.
inline constexpr std::string_view PUBLISH_QUEUE_SCOPE_SQL =
    "(a.status = 'failed' OR a.created_at >= COALESCE((SELECT value FROM db_meta WHERE key = "
    "'publish_queue_since'), ''))";
// ... of which those whose page's ripped file has arrived.
inline constexpr std::string_view PUBLISH_QUEUE_ARRIVED_SQL =
    "(a.status = 'failed' OR EXISTS (SELECT 1 FROM job_artifacts i WHERE i.job_id = a.job_id AND "
    "i.page_num = a.page_num AND i.role = 'isi' AND COALESCE(i.actual_path, '') != ''))";
inline constexpr int ADOPT_SCAN_MAX_FILES = 5000;           // files one printer-folder index looks at
inline constexpr int ADOPT_COMMIT_EVERY = 100;              // rows per commit while indexing
inline constexpr int UNASSIGNED_OLDER_CAP = 500;            // older files one output-folder scan describes
inline constexpr int UNASSIGNED_OLD_DAYS = 30;              // age past which a waiting file counts as old
inline constexpr double UNASSIGNED_FIT_TOLERANCE_IN = 0.01;  // how much taller than a part an image may be

}  // namespace tollmark::rip
