#pragma once
// Placement of prepared PDFs into a RIP preset's hot folder. The PDF is prepared in a private stage
// folder (_temp/stage_XXXXXXXX in the program folder), turned by 180 degrees when the part prints
// turned, and every page is brought into the hot folder under a temporary name first; only when all
// pages are there are they renamed to their final names. The RIP takes a file once it shows under
// its final name, so it never sees a half-written or unturned page. On any failure every temporary
// file and every page already renamed by this placement is removed again.
//
// Safe from any thread: placements keep apart through the random parts of their stage folders and
// temporary names; none takes a lock. Rendering inside the preparation holds the App's render lock.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.hpp"
#include "rip/submit/pdf_split.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::rip {

constexpr const char* STAGE_PARENT_DIR = "_temp";     // in the program folder
constexpr const char* STAGE_PREFIX = "stage_";        // + 8 random hex digits
constexpr const char* HOT_TEMP_PREFIX = ".publishing-";
constexpr int MEDIA_ROTATION_NONE = 0;
constexpr int MEDIA_ROTATION_TURNED = 2;              // print the part turned by 180 degrees

// A failed placement. The message begins with the job label and a colon; an underlying failure is
// attached as the nested exception.
class HotFolderPublishError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Temporary path of a page file in the hot folder: ".publishing-" + this start's id
// (net::this_start_id) + "-" + name + PUBLISH_TEMP_SUFFIX. A page's name is its job's own (its rip
// token), so no two placements of one start share it.
std::filesystem::path hot_temp_path(const std::filesystem::path& out_dir, const std::string& name);

// Whether `name` is a hot folder's temporary page of an earlier start of this program folder: that
// start's end (a kill, a power cut) cut its placement, and nothing will come of the page.
bool hot_temp_of_an_earlier_start(std::string_view name);

// Removes from every preset's hot folder that answers the temporary pages earlier starts left
// (each folder within its deadline); how many. Called at the start, once its id is recorded.
size_t sweep_hot_folder_temps(core::App& app);

// Every page's own /Rotate (0 when absent, a fraction cut towards zero, reduced into 0..359) and
// whether all equal `expected` reduced the same way. A file that cannot be read gives
// (false, ["open failed: " + error]). Never throws.
struct RotationCheck {
  bool ok = false;
  Json observed = Json::array();  // integers, or the one text of an open failure
};
RotationCheck verify_rotation(const std::filesystem::path& pdf_path, long long expected_rotate);
// The observed values as a bracketed list: "[180, 0]" or "['open failed: ...']".
std::string format_observed(const Json& observed);

// Places the files of `results` into out_dir through `files` (created with its parents when missing), turned by
// 180 degrees first when media_rotation is 2 (any code other than 0 and 2 is logged and counts as
// 0). Returns the results with output_path rewritten to the final paths. Throws
// HotFolderPublishError (naming the files that could not be taken back out of the hot folder, when
// any); a failure to create the hot folder throws platform::WriteFailed.
std::vector<SplitResult> publish_split_results_to_hotfolder(platform::FileSystem& files, std::vector<SplitResult> results,
                                                            const std::filesystem::path& out_dir,
                                                            int media_rotation = MEDIA_ROTATION_NONE,
                                                            const std::string& job_label = "job");

struct PrepareOptions {
  SplitOptions split;
};

// The pages of a PDF prepared for the RIP in a stage folder of their own, not yet placed. The
// folder and whatever is left in it go with the object.
class StagedPages {
 public:
  StagedPages(platform::FileSystem& files, const std::filesystem::path& folder);  // creates the folder
  ~StagedPages();
  StagedPages(const StagedPages&) = delete;
  StagedPages& operator=(const StagedPages&) = delete;
  const std::filesystem::path& folder() const { return folder_; }
  platform::FileSystem& files() const { return files_; }  // what the pages are written through

  std::vector<SplitResult> results;  // one per page file, each output_path in the stage folder
  std::string label;                 // the base file name, for log lines and errors

 private:
  platform::FileSystem& files_;
  std::filesystem::path folder_;
};

// Prepares temp_pdf for the RIP in a fresh stage folder under base_dir/_temp (see
// split_and_adjust_pdf for what it may throw; the stage folder is removed then). base_filename
// names the page files and labels every log line and error; a name that is not a plain file name
// (empty, "." or "..", or holding a slash or backslash) throws std::invalid_argument before
// anything is written.
std::unique_ptr<StagedPages> stage_for_publish(platform::FileSystem& files, const std::filesystem::path& base_dir,
                                               const std::filesystem::path& temp_pdf, const std::string& res_key,
                                               const std::string& base_filename, std::recursive_mutex& render_lock,
                                               const PrepareOptions& options = {});
// Places staged pages into out_dir (see publish_split_results_to_hotfolder).
std::vector<SplitResult> place_staged(StagedPages& staged, const std::filesystem::path& out_dir, int media_rotation);

// Both in one: prepares and places; the stage folder is removed in every case.
std::vector<SplitResult> prepare_for_publish(platform::FileSystem& files, const std::filesystem::path& base_dir,
                                             const std::filesystem::path& temp_pdf,
                                             const std::filesystem::path& out_dir, const std::string& res_key,
                                             const std::string& base_filename, int media_rotation,
                                             std::recursive_mutex& render_lock, const PrepareOptions& options = {});

// The entry point for every route that sends a PDF to a RIP preset: prepares the stored upload
// `temp_pdf` for the preset's resolution `res_key` (check it against the resolution table first:
// an unknown key throws std::out_of_range) and places it into the preset's hot folder `hot_folder`
// (a Windows-style text is mapped onto this machine), with `base_filename` the tokenized file name
// (tokenized_rip_filename) and `media_rotation` the part's rotation code. Returns one result per
// file placed, each output_path in the hot folder. Throws PageDimensionMismatch (its message is
// meant for the operator), PdfError, preview::RasterError, HotFolderPublishError or
// std::filesystem::filesystem_error; nothing is left in the hot folder or the stage area then.
std::vector<SplitResult> prepare_and_place(core::App& app, const std::filesystem::path& temp_pdf,
                                           const std::string& hot_folder, const std::string& res_key,
                                           const std::string& base_filename, int media_rotation,
                                           const PrepareOptions& options = {});
// The same in two steps, so that the preparation may run while the job is being recorded: the
// preparation in the App's stage area (with its render lock), then the placement into the hot folder.
std::unique_ptr<StagedPages> stage_upload(core::App& app, const std::filesystem::path& temp_pdf,
                                          const std::string& res_key, const std::string& base_filename,
                                          const PrepareOptions& options = {});
std::vector<SplitResult> place_upload(StagedPages& staged, const std::string& hot_folder, int media_rotation);

}  // namespace tollmark::rip
