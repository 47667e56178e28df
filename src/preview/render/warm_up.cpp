/*
 * Works out which combinations of hidden groups to render and runs those renders, either on the
 * calling thread or through a background queue. start_preview_warm_up queues prerender_all, which
 * renders the plain page first and then shares the combinations among a few threads. Each of its
 * renders goes through prerender_safe, so one that fails does not stop the others.
 */
#include "preview/render/warm_up.hpp"

#include <atomic>
#include <set>
#include <thread>

#include "core/app.hpp"
#include "core/work_queue.hpp"
#include "preview/render/prepared_source.hpp"
#include "preview/render/render_pipeline.hpp"
#include "util/log.hpp"

namespace tollmark::preview {

namespace {

// The App's queue of background warm-ups.
struct WarmUpQueue {
  explicit WarmUpQueue(core::App& app) : queue(app.workers, "preview-warm-up", 2) {}
  ~WarmUpQueue() { queue.stop(); }
  core::KeyedWorkQueue queue;
};

}  // namespace

std::vector<std::vector<std::string>> warm_up_combinations(const std::vector<std::string>& group_texts) {
  std::vector<std::vector<std::string>> out;
  const size_t n = group_texts.size();
  // More than 4 groups give an empty list, not the first 4, so prerender_all then stops after the
  // plain page. With 4 groups there are 15 combinations.
  if (n == 0 || n > WARM_UP_MAX_GROUPS) return out;
  std::vector<std::set<std::string>> groups;
  for (const auto& t : group_texts) groups.push_back(parse_hide_names(t));
  // Choices of r groups in lexicographic order of positions, r = 1..n.
  for (size_t r = 1; r <= n; ++r) {
    std::vector<size_t> pick(r);
    for (size_t i = 0; i < r; ++i) pick[i] = i;
    while (true) {
      // The set drops names that several chosen groups share and puts the rest in sorted order.
      std::set<std::string> names;
      for (size_t i : pick) names.insert(groups[i].begin(), groups[i].end());
      out.emplace_back(names.begin(), names.end());
      // Finds the rightmost position that can still move up; those after it already hold their
      // largest value. For n = 3, r = 2 and pick {0, 2}, the 2 is at its limit, so 0 becomes 1 and
      // the next is refilled to 2, giving {1, 2}. There both are at their limit, i reaches 0 and
      // the loop ends.
      size_t i = r;
      while (i > 0 && pick[i - 1] == n - r + i - 1) --i;
      if (i == 0) break;
      ++pick[i - 1];
      for (size_t j = i; j < r; ++j) pick[j] = pick[j - 1] + 1;
    }
  }
  return out;
}

void prerender_safe(core::App& app, const std::string& pdf_path, int page_num, const std::vector<std::string>& hide,
                    const std::string& hide_mode) {
  // On a pool thread an exception that escaped would end the whole program.
  try {
    render_preview_to_cache(app, pdf_path, page_num, std::set<std::string>(hide.begin(), hide.end()), hide_mode,
                            Json(nullptr));
  } catch (const std::exception& e) {
    log::warning(std::string("Background preview render failed: ") + e.what());
  }
}

void prerender_all(core::App& app, const std::string& pdf_path, const std::vector<std::string>& group_texts,
                   const std::string& hide_mode, int page_num) {
  prerender_safe(app, pdf_path, page_num, {}, HIDE_MODE_OCG);
  const auto combos = warm_up_combinations(group_texts);
  if (combos.empty()) return;
  // Workers draw indexes from this shared counter, so no combination is rendered twice and a slow
  // render does not hold up the rest. The joins below keep the locals alive that the threads use
  // by reference.
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  const size_t workers = std::min(combos.size(), WARM_UP_MAX_WORKERS);
  for (size_t w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (size_t i = next++; i < combos.size(); i = next++) prerender_safe(app, pdf_path, page_num, combos[i], hide_mode);
    });
  }
  for (auto& t : pool) t.join();
}

bool start_preview_warm_up(core::App& app, const std::string& pdf_path, const std::vector<std::string>& group_texts,
                           const std::string& hide_mode, int page_num) {
  if (!app.rasteriser_available) return false;
  // The group texts are not in the key, so a request that differs only in its groups counts as the
  // same warm-up.
  const std::string key = pdf_path + "|" + hide_mode + "|" + std::to_string(page_num);
  return app.service<WarmUpQueue>()->queue.submit(
      key, [&app, pdf_path, group_texts, hide_mode, page_num] { prerender_all(app, pdf_path, group_texts, hide_mode, page_num); });
}

bool queue_preview_warm_up(core::App& app, const std::string& key, std::function<void()> task) {
  if (!app.rasteriser_available) return false;
  return app.service<WarmUpQueue>()->queue.submit(key, std::move(task));
}

}  // namespace tollmark::preview
