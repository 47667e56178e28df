/*
 * Holds the replaceable runtime finder and environment lookup, and opens model sessions on demand.
 * One mutex covers the two settings, the other the session map and loading; session_for takes the
 * load lock first and the settings lock inside it, so code taking both must keep that order.
 */
#include "designer/segment/segment_runtime.hpp"

#include <cstdlib>

#include "designer/segment/onnx_runtime.hpp"

namespace tollmark::designer {

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

SegmentService::SegmentService(core::App&) : finder_(onnx_runtime_finder()), env_(process_env) {}

void SegmentService::set_runtime_finder(SegmentRuntimeFinder finder) {
  util::MutexLock lk(config_mu_);
  finder_ = std::move(finder);
}

void SegmentService::set_env(EnvLookup env) {
  util::MutexLock lk(config_mu_);
  env_ = std::move(env);
}

std::shared_ptr<SegmentRuntime> SegmentService::runtime() {
  SegmentRuntimeFinder finder;
  {
    util::MutexLock lk(config_mu_);
    // The finder is copied out and called after the lock is released, so a slow finder does not
    // hold up the setters or env().
    finder = finder_;
  }
  return finder ? finder() : nullptr;
}

EnvLookup SegmentService::env() {
  util::MutexLock lk(config_mu_);
  return env_;
}

std::shared_ptr<SegmentSession> SegmentService::session_for(const std::string& model_path) {
  util::MutexLock lk(load_mu_);
  auto it = sessions_.find(model_path);
  if (it != sessions_.end()) return it->second;
  auto rt = runtime();
  if (!rt) throw SegmentFailure("no_runtime");
  auto session = rt->open(model_path);
  if (!session) throw SegmentFailure("the model runtime opened no session");
  // Reached only after a successful open, so a failed load leaves no entry and the next call tries
  // again.
  sessions_.emplace(model_path, session);
  return session;
}

size_t SegmentService::sessions_opened() {
  util::MutexLock lk(load_mu_);
  return sessions_.size();
}

}  // namespace tollmark::designer
