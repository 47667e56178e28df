#pragma once
// Rendering a page's previews ahead of the operator: the page with nothing hidden, then, for 1 to
// 4 channel groups, every combination of groups hidden, at the default height, into the memory
// cache. Failures are logged and skipped.
#include <functional>
#include <string>
#include <vector>

namespace tollmark::core {
class App;
}

namespace tollmark::preview {

inline constexpr size_t WARM_UP_MAX_GROUPS = 4;
inline constexpr size_t WARM_UP_MAX_WORKERS = 3;

// The sets of names each warm-up render hides, in render order after the plain page: for n groups
// (1 to 4) the 2^n - 1 unions of every choice of groups, smaller choices first. Each group text
// is names joined by commas.
std::vector<std::vector<std::string>> warm_up_combinations(const std::vector<std::string>& group_texts);

// One render into the memory cache; a failure is logged as a warning.
void prerender_safe(core::App& app, const std::string& pdf_path, int page_num, const std::vector<std::string>& hide,
                    const std::string& hide_mode);

// The whole warm-up on the calling thread (combinations on up to 3 threads of its own); returns
// when every render has ended.
void prerender_all(core::App& app, const std::string& pdf_path, const std::vector<std::string>& group_texts,
                   const std::string& hide_mode, int page_num = 0);

// prerender_all in the background on the App's warm-up queue; a warm-up of the same file, mode
// and page that is queued or running is not started twice. False when nothing was queued.
bool start_preview_warm_up(core::App& app, const std::string& pdf_path, const std::vector<std::string>& group_texts,
                           const std::string& hide_mode, int page_num = 0);

// Queues another warm-up task on that same background queue; false when a task of `key` is queued
// or running (or the rasteriser is unavailable).
bool queue_preview_warm_up(core::App& app, const std::string& key, std::function<void()> task);

}  // namespace tollmark::preview
