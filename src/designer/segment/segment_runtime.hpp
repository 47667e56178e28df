#pragma once
// The model runtime that subject segmentation runs on. It is optional: the PC may have none, and
// the designer then only reports why segmentation is unavailable. A runtime opens inference
// sessions on model files; the sessions are kept, one per model file path, for the life of the
// App (a model loads once; a second caller waits for a load in progress).
//
// Which runtime there is comes from a finder asked afresh at every use, so a runtime installed
// while the program runs counts from the next call on. The default finder loads the ONNX runtime
// library when the PC has it; tests put a stub runtime in its place.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

// A failure of the model runtime (loading a model, running it) or of segmentation being
// unavailable; the message says what went wrong.
class SegmentFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A tensor of 32-bit floats, row-major.
struct SegmentTensor {
  std::vector<int64_t> shape;
  std::vector<float> data;
};

// One open inference session on one model file. Runs may come from several threads at once.
class SegmentSession {
 public:
  virtual ~SegmentSession() = default;
  // The name of the model's first input.
  virtual std::string first_input_name() = 0;
  // Runs the model asking for all its outputs, with `input` as its only input under `input_name`;
  // gives the first output read as 32-bit floats. Throws SegmentFailure when the run fails.
  virtual SegmentTensor run(const std::string& input_name, const SegmentTensor& input) = 0;
};

class SegmentRuntime {
 public:
  virtual ~SegmentRuntime() = default;
  // A new session on the model file at `model_path`, on the CPU only, the runtime logging errors
  // and fatal errors only. Throws SegmentFailure for an unreadable or invalid model file.
  virtual std::shared_ptr<SegmentSession> open(const std::string& model_path) = 0;
};

// Gives the runtime, or nullptr when there is none. Never throws.
using SegmentRuntimeFinder = std::function<std::shared_ptr<SegmentRuntime>()>;
// Reads an environment variable: nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The segmentation services of one App (an App service).
class SegmentService {
 public:
  explicit SegmentService(core::App& app);

  // Replaces the runtime finder (tests: a stub runtime, or none).
  void set_runtime_finder(SegmentRuntimeFinder finder);
  // Replaces the environment the model search reads (tests).
  void set_env(EnvLookup env);

  // The runtime as the finder answers now, or nullptr.
  std::shared_ptr<SegmentRuntime> runtime();
  // The environment lookup in use.
  EnvLookup env();

  // The session of `model_path`, opened on first use (under the load lock). Throws SegmentFailure
  // when there is no runtime or the model does not open; nothing is kept then.
  std::shared_ptr<SegmentSession> session_for(const std::string& model_path);
  // How many sessions have been opened (tests).
  size_t sessions_opened();

 private:
  util::Mutex config_mu_;
  SegmentRuntimeFinder finder_ TM_GUARDED_BY(config_mu_);
  EnvLookup env_ TM_GUARDED_BY(config_mu_);
  util::Mutex load_mu_;  // held while a model loads
  std::map<std::string, std::shared_ptr<SegmentSession>> sessions_ TM_GUARDED_BY(load_mu_);
};

// The real environment.
std::optional<std::string> process_env(const char* name);

}  // namespace tollmark::designer
