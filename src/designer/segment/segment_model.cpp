/*
 * Searches the disk for a usable model file, then builds a status and a JSON reply on the result.
 * The reply takes the path from the status, so one call describes one search. The Hugging Face
 * part of the search reads its variables through the lookup held by SegmentService, so replacing
 * that lookup redirects it. A missing file comes back as a value: nullopt from the search, a
 * reason in the status.
 */
#include "designer/segment/segment_model.hpp"

#include <pwd.h>
#include <unistd.h>

#include "core/app.hpp"
#include "designer/data_folder.hpp"
#include "platform/file_reads.hpp"
#include "util/utf8.hpp"

namespace tollmark::designer {
namespace {

// A variable set to an empty string counts as unset, so callers move on to their next choice.
std::optional<std::string> non_empty(const EnvLookup& env, const char* name) {
  auto v = env(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

fs::path home_folder(const EnvLookup& env) {
  if (auto home = non_empty(env, "HOME")) return *home;
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  // getpwuid_r returns 0 with a null found when the user has no entry, hence both tests. pw_dir
  // points into buf, so the path has to be built before the function returns.
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) return found->pw_dir;
  return "/";
}

std::string trim_blanks(const std::string& s) {
  const char* blanks = " \t\n\r\f\v";
  const size_t a = s.find_first_not_of(blanks);
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(blanks) - a + 1);
}

// A snapshot name usable as one folder name: no separator, no "." or "..", no control character.
bool single_segment(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':') return false;
  return true;
}

}  // namespace

fs::path segment_hf_cache(const EnvLookup& env) {
  if (auto hub = non_empty(env, "HF_HUB_CACHE")) return *hub;
  if (auto home = non_empty(env, "HF_HOME")) return fs::path(*home) / "hub";
  return home_folder(env) / ".cache" / "huggingface" / "hub";
}

std::optional<fs::path> designer_segment_weights(core::App& app) {
  // Both names are tried here before the cache, so a model.onnx in this folder wins over a
  // model_fp16.onnx there.
  const fs::path own = designer_data_root(app) / "models" / DESIGNER_SEGMENT_MODEL;
  for (const char* name : SEGMENT_FILES)
    if (platform::is_file(app.files(), own / name)) return own / name;

  std::string repo_folder = std::string("models--") + SEGMENT_REPO;
  // Gives models--onnx-community--BiRefNet_lite-ONNX, the hub cache's folder naming. The inserted
  // text has no slash, so searching on from the same position ends.
  for (size_t at = 0; (at = repo_folder.find('/', at)) != std::string::npos;) repo_folder.replace(at, 1, "--");
  const fs::path repo = segment_hf_cache(app.service<SegmentService>()->env()) / repo_folder;
  auto text = platform::read_file(app.files(), repo / "refs" / "main");
  if (!text || !util::is_strict_utf8(*text)) return std::nullopt;
  const std::string snapshot = trim_blanks(*text);
  // The text of refs/main becomes part of a path, so a value like "../x" ends the search here.
  if (!single_segment(snapshot)) return std::nullopt;
  for (const char* name : SEGMENT_FILES) {
    const fs::path candidate = repo / "snapshots" / snapshot / "onnx" / name;
    if (platform::is_file(app.files(), candidate)) return candidate;
  }
  return std::nullopt;
}

SegmentStatus designer_segment_status(core::App& app) {
  SegmentStatus s;
  s.weights = designer_segment_weights(app);
  if (!s.weights) {
    s.reason = "no_weights";
    return s;
  }
  if (!app.service<SegmentService>()->runtime()) {
    s.reason = "no_runtime";
    return s;
  }
  s.ok = true;
  return s;
}

Json segment_model_facts(core::App& app) {
  const SegmentStatus s = designer_segment_status(app);
  Json out{{"available", s.ok}, {"model", DESIGNER_SEGMENT_MODEL}, {"license", SEGMENT_LICENSE}, {"input_px", SEGMENT_PX}};
  if (s.weights) {
    out["weights_url"] = "/designer/models/" + s.weights->filename().string();
    platform::FileStatus st;
    if (const std::error_code ec = app.files().status(*s.weights, st)) throw fs::filesystem_error("cannot look at", *s.weights, ec);
    out["weights_bytes"] = static_cast<int64_t>(st.size);
  }
  if (!s.reason.empty()) out["reason"] = s.reason;
  return out;
}

}  // namespace tollmark::designer
