/*
 * Drives the ONNX runtime through the function table of a library loaded at run time. The finder
 * loads the library once under its lock and wraps it in a runtime, the runtime opens sessions from
 * model paths, and a session copies its tensors in and out. Runtime and sessions share one
 * OrtLoaded, so the library and its environment outlive whichever of them goes last. Calls that
 * return a status go through OrtApi::check, which turns a failure into SegmentFailure.
 */
#include "designer/segment/onnx_runtime.hpp"

#include <cstring>
#include <mutex>

#include "platform/dynamic_library.hpp"
#include "util/log.hpp"
#include "util/mutex.hpp"

namespace tollmark::designer {
namespace {

// The runtime's C interface: a table of function pointers reached through OrtGetApiBase. The
// table's order is fixed for every version of the interface, so version 1 (the oldest) is asked
// for and the positions below hold for every runtime since.
struct OrtStatus;
// These types are declared and never defined here: the code only passes their pointers back to the
// library, so their layout does not matter.
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtAllocator;
struct OrtTensorTypeAndShapeInfo;
struct OrtRunOptions;

using AnyFn = void (*)();
// The library hands out a pointer to this struct, so the two members must keep their order and
// signatures.
struct OrtApiBase {
  const AnyFn* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)();
};

// Passed to the library as plain ints, so the values must equal those of its own enums; the
// compiler cannot check that.
constexpr int ORT_LOGGING_LEVEL_ERROR = 3;
constexpr int ORT_TENSOR_FLOAT = 1;
constexpr int ORT_ARENA_ALLOCATOR = 1;  // OrtArenaAllocator
constexpr int ORT_MEM_TYPE_DEFAULT = 0;

// Positions in the table.
enum OrtFn : size_t {
  // Counted from 0 in whole pointers, so RUN = 9 is the tenth entry. A wrong position still
  // compiles and calls some other function.
  GET_ERROR_MESSAGE = 2,
  CREATE_ENV = 3,
  CREATE_SESSION = 7,
  RUN = 9,
  CREATE_SESSION_OPTIONS = 10,
  SET_SESSION_LOG_SEVERITY_LEVEL = 22,
  SESSION_GET_OUTPUT_COUNT = 31,
  SESSION_GET_INPUT_NAME = 36,
  SESSION_GET_OUTPUT_NAME = 37,
  CREATE_TENSOR_WITH_DATA = 49,
  GET_TENSOR_MUTABLE_DATA = 51,
  GET_TENSOR_ELEMENT_TYPE = 60,
  GET_DIMENSIONS_COUNT = 61,
  GET_DIMENSIONS = 62,
  GET_TENSOR_TYPE_AND_SHAPE = 65,
  CREATE_CPU_MEMORY_INFO = 69,
  ALLOCATOR_FREE = 76,
  GET_ALLOCATOR_WITH_DEFAULT_OPTIONS = 78,
  RELEASE_ENV = 92,
  RELEASE_STATUS = 93,
  RELEASE_MEMORY_INFO = 94,
  RELEASE_SESSION = 95,
  RELEASE_VALUE = 96,
  RELEASE_TENSOR_TYPE_AND_SHAPE_INFO = 99,
  RELEASE_SESSION_OPTIONS = 100,
};

// A thin view of the table that owns nothing, so it is cheap to make for each use. The table must
// stay loaded while the view is in use.
class OrtApi {
 public:
  explicit OrtApi(const AnyFn* table) : t_(table) {}
  // The cast is unchecked: Fn must be the exact signature of the entry at this position.
  template <typename Fn>
  Fn get(OrtFn at) const {
    return reinterpret_cast<Fn>(t_[at]);
  }
  // Throws SegmentFailure with the runtime's message when `status` is a failure.
  void check(OrtStatus* status, const char* what) const {
    // In this interface a null status means success, and there is then nothing to release.
    if (!status) return;
    // The text belongs to the status, so it is copied into a string before the status is released.
    std::string message = get<const char* (*)(const OrtStatus*)>(GET_ERROR_MESSAGE)(status);
    get<void (*)(OrtStatus*)>(RELEASE_STATUS)(status);
    throw SegmentFailure(std::string(what) + ": " + message);
  }

 private:
  const AnyFn* t_;
};

// The loaded library, its table and one environment, shared by every session. The last session
// gone, the environment is released before the library closes.
struct OrtLoaded {
  OrtLoaded() = default;
  // A copy would hold the same env and release it a second time.
  OrtLoaded(const OrtLoaded&) = delete;
  OrtLoaded& operator=(const OrtLoaded&) = delete;
  // The body runs before the members are destroyed, so lib is still open while the release
  // function inside it is called. env is null when loading stopped early, and table may then be
  // null too, hence the test.
  ~OrtLoaded() {
    if (env) OrtApi(table).get<void (*)(OrtEnv*)>(RELEASE_ENV)(env);
  }
  std::unique_ptr<platform::DynamicLibrary> lib;
  const AnyFn* table = nullptr;
  OrtEnv* env = nullptr;
};

// Owns one session of the runtime. Its destructor releases the session while loaded_ still holds
// the library, as members go only after the body.
class OrtSegmentSession : public SegmentSession {
 public:
  // Takes ownership of `session`; nobody else may release it.
  OrtSegmentSession(std::shared_ptr<OrtLoaded> loaded, OrtSession* session) : loaded_(std::move(loaded)), session_(session) {}
  ~OrtSegmentSession() override { api().get<void (*)(OrtSession*)>(RELEASE_SESSION)(session_); }

  std::string first_input_name() override { return name_at(SESSION_GET_INPUT_NAME, 0); }

  // Asks for every output of the model but returns only the first, copied into memory of its own.
  // `input` must stay unchanged until the call returns, since the runtime's tensor points into its
  // data.
  SegmentTensor run(const std::string& input_name, const SegmentTensor& input) override {
    const OrtApi a = api();
    size_t outputs = 0;
    a.check(a.get<OrtStatus* (*)(const OrtSession*, size_t*)>(SESSION_GET_OUTPUT_COUNT)(session_, &outputs),
            "output count");
    if (outputs == 0) throw SegmentFailure("the model has no output");
    std::vector<std::string> names;
    for (size_t i = 0; i < outputs; ++i) names.push_back(name_at(SESSION_GET_OUTPUT_NAME, i));
    // The pointers are taken only once names is complete: a push_back that makes names grow moves
    // its strings, and a pointer into a short one would then dangle.
    std::vector<const char*> name_ptrs;
    for (const auto& n : names) name_ptrs.push_back(n.c_str());

    OrtMemoryInfo* mem = nullptr;
    a.check(a.get<OrtStatus* (*)(int, int, OrtMemoryInfo**)>(CREATE_CPU_MEMORY_INFO)(ORT_ARENA_ALLOCATOR,
                                                                                      ORT_MEM_TYPE_DEFAULT, &mem),
            "memory info");
    // Made after the check, so the guard holds a real handle, and it frees that handle on every
    // way out, exceptions included.
    std::unique_ptr<OrtMemoryInfo, void (*)(OrtMemoryInfo*)> mem_guard(mem, a.get<void (*)(OrtMemoryInfo*)>(RELEASE_MEMORY_INFO));
    OrtValue* in = nullptr;
    // The runtime reads the data in place and never writes it.
    a.check(a.get<OrtStatus* (*)(const OrtMemoryInfo*, void*, size_t, const int64_t*, size_t, int, OrtValue**)>(
                CREATE_TENSOR_WITH_DATA)(mem, const_cast<float*>(input.data.data()), input.data.size() * sizeof(float),
                                         input.shape.data(), input.shape.size(), ORT_TENSOR_FLOAT, &in),
            "input tensor");
    auto release_value = a.get<void (*)(OrtValue*)>(RELEASE_VALUE);
    std::unique_ptr<OrtValue, void (*)(OrtValue*)> in_guard(in, release_value);

    // A null entry asks the runtime to allocate that output itself; each value it returns must
    // then be released here.
    std::vector<OrtValue*> out(outputs, nullptr);
    const char* in_name = input_name.c_str();
    const OrtValue* in_const = in;
    // The status is kept and checked only inside the try below, so that outputs already filled in
    // are released when the run fails.
    OrtStatus* st = a.get<OrtStatus* (*)(OrtSession*, const OrtRunOptions*, const char* const*, const OrtValue* const*,
                                         size_t, const char* const*, size_t, OrtValue**)>(RUN)(
        session_, nullptr, &in_name, &in_const, 1, name_ptrs.data(), name_ptrs.size(), out.data());
    auto release_all = [&] {
      for (auto* v : out) if (v) release_value(v);
    };
    SegmentTensor first;
    try {
      a.check(st, "run");
      first = read_float_tensor(out[0]);
    } catch (...) {
      release_all();
      throw;
    }
    // The first output has been copied by now, so all the values can go, the unread ones too.
    release_all();
    return first;
  }

 private:
  OrtApi api() const { return OrtApi(loaded_->table); }

  // `which` must be the input name or the output name entry, as both share the signature used
  // here. The runtime allocates the name with its default allocator, so the text is copied and the
  // original given back to that same allocator.
  std::string name_at(OrtFn which, size_t index) {
    const OrtApi a = api();
    OrtAllocator* alloc = nullptr;
    a.check(a.get<OrtStatus* (*)(OrtAllocator**)>(GET_ALLOCATOR_WITH_DEFAULT_OPTIONS)(&alloc), "allocator");
    char* name = nullptr;
    a.check(a.get<OrtStatus* (*)(const OrtSession*, size_t, OrtAllocator*, char**)>(which)(session_, index, alloc, &name),
            "name");
    std::string out = name ? name : "";
    if (name) a.check(a.get<OrtStatus* (*)(OrtAllocator*, void*)>(ALLOCATOR_FREE)(alloc, name), "free");
    return out;
  }

  // Copies the shape and the floats out of `value`, which stays the caller's to release.
  SegmentTensor read_float_tensor(OrtValue* value) {
    const OrtApi a = api();
    if (!value) throw SegmentFailure("the model gave no output");
    OrtTensorTypeAndShapeInfo* info = nullptr;
    a.check(a.get<OrtStatus* (*)(const OrtValue*, OrtTensorTypeAndShapeInfo**)>(GET_TENSOR_TYPE_AND_SHAPE)(value, &info),
            "output shape");
    std::unique_ptr<OrtTensorTypeAndShapeInfo, void (*)(OrtTensorTypeAndShapeInfo*)> info_guard(
        info, a.get<void (*)(OrtTensorTypeAndShapeInfo*)>(RELEASE_TENSOR_TYPE_AND_SHAPE_INFO));
    int type = 0;
    a.check(a.get<OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, int*)>(GET_TENSOR_ELEMENT_TYPE)(info, &type),
            "output type");
    // Checked before any copying, because the byte count below assumes elements the size of a
    // float.
    if (type != ORT_TENSOR_FLOAT) throw SegmentFailure("the model's output is not 32-bit floats");
    size_t dims = 0;
    a.check(a.get<OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, size_t*)>(GET_DIMENSIONS_COUNT)(info, &dims),
            "output rank");
    SegmentTensor t;
    t.shape.resize(dims);
    a.check(a.get<OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, int64_t*, size_t)>(GET_DIMENSIONS)(info, t.shape.data(), dims),
            "output dimensions");
    // Starting at 1 makes a tensor without dimensions count as one value. A shape of 1, 1, 4, 5
    // gives 20, and a zero dimension gives 0, in which case the copy is skipped.
    size_t count = 1;
    for (int64_t d : t.shape) {
      if (d < 0) throw SegmentFailure("the model's output has an open dimension");
      count *= static_cast<size_t>(d);
    }
    void* data = nullptr;
    a.check(a.get<OrtStatus* (*)(OrtValue*, void**)>(GET_TENSOR_MUTABLE_DATA)(value, &data), "output data");
    t.data.resize(count);
    if (count) std::memcpy(t.data.data(), data, count * sizeof(float));
    return t;
  }

  std::shared_ptr<OrtLoaded> loaded_;
  OrtSession* session_;
};

// Opens sessions on the loaded library. It has no state besides its share of loaded_.
class OrtSegmentRuntime : public SegmentRuntime {
 public:
  explicit OrtSegmentRuntime(std::shared_ptr<OrtLoaded> loaded) : loaded_(std::move(loaded)) {}

  std::shared_ptr<SegmentSession> open(const std::string& model_path) override {
    const OrtApi a(loaded_->table);
    OrtSessionOptions* options = nullptr;
    a.check(a.get<OrtStatus* (*)(OrtSessionOptions**)>(CREATE_SESSION_OPTIONS)(&options), "session options");
    // The options are needed only while the session is created; the guard frees them whether or
    // not that succeeds.
    std::unique_ptr<OrtSessionOptions, void (*)(OrtSessionOptions*)> guard(
        options, a.get<void (*)(OrtSessionOptions*)>(RELEASE_SESSION_OPTIONS));
    a.check(a.get<OrtStatus* (*)(OrtSessionOptions*, int)>(SET_SESSION_LOG_SEVERITY_LEVEL)(options, ORT_LOGGING_LEVEL_ERROR),
            "log level");
    // No execution provider is appended: the runtime then runs the model on the CPU alone.
    OrtSession* session = nullptr;
    a.check(a.get<OrtStatus* (*)(const OrtEnv*, const char*, const OrtSessionOptions*, OrtSession**)>(CREATE_SESSION)(
                loaded_->env, model_path.c_str(), options, &session),
            "model");
    // The session takes its own share of loaded_, so it stays usable after this runtime object is
    // gone.
    return std::make_shared<OrtSegmentSession>(loaded_, session);
  }

 private:
  std::shared_ptr<OrtLoaded> loaded_;
};

// Loads the library and makes the environment; nullptr with the reason when it cannot.
std::shared_ptr<OrtLoaded> load_ort(const std::vector<std::string>& files, std::string& why) {
  // Each early return drops `loaded`, and its library with it; no half-loaded state reaches the
  // caller.
  auto loaded = std::make_shared<OrtLoaded>();
  loaded->lib = platform::DynamicLibrary::open(files, &why);
  if (!loaded->lib) return nullptr;
  using GetApiBase = const OrtApiBase* (*)();
  auto base_fn = reinterpret_cast<GetApiBase>(loaded->lib->symbol("OrtGetApiBase"));
  const OrtApiBase* base = base_fn ? base_fn() : nullptr;
  // A missing symbol, a null base and a refused version all end as a null table, and so in the one
  // message below.
  loaded->table = base && base->GetApi ? base->GetApi(1) : nullptr;
  if (!loaded->table) {
    why = "the library offers no usable interface";
    return nullptr;
  }
  const OrtApi a(loaded->table);
  try {
    a.check(a.get<OrtStatus* (*)(int, const char*, OrtEnv**)>(CREATE_ENV)(ORT_LOGGING_LEVEL_ERROR, "tollmark", &loaded->env),
            "environment");
  } catch (const SegmentFailure& e) {
    // Only a refusal by the runtime becomes a reason; other exceptions, such as running out of
    // memory, pass on.
    why = e.what();
    return nullptr;
  }
  return loaded;
}

}  // namespace

// The state is held by a shared pointer, so copies of the returned finder share one runtime and
// one last reason.
SegmentRuntimeFinder onnx_runtime_finder(std::vector<std::string> library_files) {
  if (library_files.empty()) library_files = platform::library_file_names(ONNX_RUNTIME_LIBRARY, ONNX_RUNTIME_MAJOR);
  struct State {
    util::Mutex mu;
    std::shared_ptr<SegmentRuntime> runtime TM_GUARDED_BY(mu);
    std::string last_why TM_GUARDED_BY(mu);
  };
  auto state = std::make_shared<State>();
  return [state, library_files = std::move(library_files)]() -> std::shared_ptr<SegmentRuntime> {
    // Held during the load as well: a second caller waits and then gets the runtime the first one
    // loaded, instead of loading it again.
    util::MutexLock lk(state->mu);
    if (state->runtime) return state->runtime;
    std::string why;
    if (auto loaded = load_ort(library_files, why)) {
      state->runtime = std::make_shared<OrtSegmentRuntime>(std::move(loaded));
      log::info("Segmentation runtime loaded");
      return state->runtime;
    }
    // Compared with the previous reason only: the reasons A, A, B, A are logged three times.
    if (why != state->last_why) log::debug("Segmentation runtime unavailable: " + why);
    state->last_why = why;
    return nullptr;
  };
}

}  // namespace tollmark::designer
