#pragma once
// A stand-in model runtime for the segmentation tests: it "finds" the subject as the pixels that
// are darker than mid grey (ink on a white ground), answering logits of +/-`strength` on a square
// map, and records what it was given.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "designer/segment/segment_runtime.hpp"

namespace tollmark::test {

struct StubRecord {
  std::mutex mu;  // guards the members below
  std::vector<std::string> opened;             // model paths, in order
  std::vector<std::vector<int64_t>> inputs;    // shapes of the run inputs
  std::vector<std::string> input_names;
  std::atomic<int> opening{0};                 // opens in progress
  std::atomic<int> most_opening{0};
};

class StubSession : public designer::SegmentSession {
 public:
  // `on_run` is the runtime's own member, read at every run.
  StubSession(std::shared_ptr<StubRecord> rec, int map_px, float strength, const std::function<void()>* on_run)
      : rec_(std::move(rec)), map_px_(map_px), strength_(strength), on_run_(on_run) {}
  std::string first_input_name() override { return "input_image"; }
  designer::SegmentTensor run(const std::string& name, const designer::SegmentTensor& input) override {
    {
      std::lock_guard lk(rec_->mu);
      rec_->inputs.push_back(input.shape);
      rec_->input_names.push_back(name);
    }
    if (*on_run_) (*on_run_)();
    if (input.shape.size() != 4) throw designer::SegmentFailure("bad input rank");
    const int64_t ih = input.shape[2], iw = input.shape[3];
    designer::SegmentTensor out;
    out.shape = {1, 1, map_px_, map_px_};
    out.data.resize(static_cast<size_t>(map_px_) * map_px_);
    for (int y = 0; y < map_px_; ++y)
      for (int x = 0; x < map_px_; ++x) {
        const int64_t sx = x * iw / map_px_, sy = y * ih / map_px_;
        const float red = input.data[static_cast<size_t>(sy * iw + sx)];  // normalised red
        out.data[static_cast<size_t>(y) * map_px_ + x] = red < 0.0f ? strength_ : -strength_;
      }
    return out;
  }

 private:
  std::shared_ptr<StubRecord> rec_;
  int map_px_;
  float strength_;
  const std::function<void()>* on_run_;
};

class StubRuntime : public designer::SegmentRuntime {
 public:
  explicit StubRuntime(std::shared_ptr<StubRecord> rec) : rec_(std::move(rec)) {}
  int map_px = 1024;
  float strength = 20.0f;
  std::chrono::milliseconds open_delay{0};
  bool fail_open = false;
  std::function<void()> on_run;

  std::shared_ptr<designer::SegmentSession> open(const std::string& path) override {
    const int now = ++rec_->opening;
    int seen = rec_->most_opening.load();
    while (now > seen && !rec_->most_opening.compare_exchange_weak(seen, now)) {
    }
    if (open_delay.count() > 0) std::this_thread::sleep_for(open_delay);
    --rec_->opening;
    if (fail_open) throw designer::SegmentFailure("not a model");
    {
      std::lock_guard lk(rec_->mu);
      rec_->opened.push_back(path);
    }
    return std::make_shared<StubSession>(rec_, map_px, strength, &on_run);
  }

 private:
  std::shared_ptr<StubRecord> rec_;
};

}  // namespace tollmark::test
