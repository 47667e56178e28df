// A stand-in of the ONNX runtime's shared library: the few entries of its C interface that the
// program calls (src/designer/segment/onnx_runtime.cpp), at the positions of its table and with the
// signatures it calls them by, and one model (stand_in_model.hpp). Failures are statuses with a
// message, as the real interface gives them; every object it makes is counted until released, and
// FakeOrtLiveObjects() tells how many are left, so that a test can see the program release what it
// made. Every entry is safe from any thread.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "stand_in_model.hpp"

struct OrtStatus {
  int code;
  std::string message;
};
struct OrtEnv {};
struct OrtSessionOptions {
  int log_level = 2;
};
struct OrtSession {};
struct OrtMemoryInfo {};
struct OrtAllocator {};
struct OrtRunOptions;
// A tensor of floats: over the caller's data (made with CreateTensorWithDataAsOrtValue) or over its own.
struct OrtValue {
  std::vector<int64_t> shape;
  float* data = nullptr;
  std::vector<float> owned;
};
struct OrtTensorTypeAndShapeInfo {
  int type;
  std::vector<int64_t> shape;
};

namespace {

using AnyFn = void (*)();
struct OrtApiBase {
  const AnyFn* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)();
};

constexpr int ORT_FAIL = 1;
constexpr int ORT_INVALID_ARGUMENT = 2;
constexpr int ORT_NO_SUCHFILE = 3;
constexpr int ORT_INVALID_PROTOBUF = 7;
constexpr int ORT_TENSOR_FLOAT = 1;
constexpr int ORT_LOGGING_LEVEL_FATAL = 4;

constexpr const char* INPUT_NAME = "input_image";
constexpr const char* OUTPUT_NAME = "mask";
constexpr size_t TENSOR_RANK_MAX = 8;             // dimensions of a tensor the stand-in takes
constexpr int64_t TENSOR_ELEMENTS_MAX = 1 << 26;  // elements of one tensor (256 MiB of floats)

std::atomic<int64_t> live{0};

template <typename T, typename... Args>
T* made(Args&&... args) {
  ++live;
  return new T{std::forward<Args>(args)...};
}
template <typename T>
void released(T* p) {
  if (!p) return;
  --live;
  delete p;
}

OrtStatus* failure(int code, std::string message) { return made<OrtStatus>(code, std::move(message)); }
OrtStatus* null_argument(const char* what) { return failure(ORT_INVALID_ARGUMENT, std::string(what) + " is null"); }

OrtAllocator default_allocator;

// The element count of `shape`, or -1 when a dimension is negative or the count beyond the bound.
int64_t element_count(const int64_t* shape, size_t rank) {
  int64_t n = 1;
  for (size_t i = 0; i < rank; ++i) {
    if (shape[i] < 0 || (shape[i] > 0 && n > TENSOR_ELEMENTS_MAX / shape[i])) return -1;
    n *= shape[i];
  }
  return n;
}

const char* GetErrorMessage(const OrtStatus* status) { return status ? status->message.c_str() : ""; }

OrtStatus* CreateEnv(int log_level, const char* log_id, OrtEnv** out) {
  if (!out || !log_id) return null_argument("an argument");
  if (log_level < 0 || log_level > ORT_LOGGING_LEVEL_FATAL) return failure(ORT_INVALID_ARGUMENT, "no such logging level");
  *out = made<OrtEnv>();
  return nullptr;
}

OrtStatus* CreateSession(const OrtEnv* env, const char* model_path, const OrtSessionOptions* options, OrtSession** out) {
  if (!env || !model_path || !options || !out) return null_argument("an argument");
  *out = nullptr;
  std::ifstream file(model_path, std::ios::binary);
  if (!file) return failure(ORT_NO_SUCHFILE, "the model file cannot be opened");
  const size_t mark = sizeof(tollmark::stand_in::STAND_IN_MODEL_MARK) - 1;
  std::string head(mark, '\0');
  file.read(head.data(), static_cast<std::streamsize>(mark));
  if (file.gcount() != static_cast<std::streamsize>(mark) || head != tollmark::stand_in::STAND_IN_MODEL_MARK)
    return failure(ORT_INVALID_PROTOBUF, "the model file could not be parsed (not a model of this runtime)");
  *out = made<OrtSession>();
  return nullptr;
}

// The one model: the mask's logits from the mean of the three channels of each pixel.
OrtStatus* Run(OrtSession* session, const OrtRunOptions*, const char* const* input_names, const OrtValue* const* inputs,
               size_t input_count, const char* const* output_names, size_t output_count, OrtValue** outputs) {
  if (!session || !input_names || !inputs || !output_names || !outputs) return null_argument("an argument");
  if (input_count != 1 || !input_names[0] || std::strcmp(input_names[0], INPUT_NAME) != 0)
    return failure(ORT_INVALID_ARGUMENT, std::string("the model takes one input, ") + INPUT_NAME);
  if (output_count != 1 || !output_names[0] || std::strcmp(output_names[0], OUTPUT_NAME) != 0)
    return failure(ORT_INVALID_ARGUMENT, std::string("the model gives one output, ") + OUTPUT_NAME);
  const OrtValue* in = inputs[0];
  if (!in) return null_argument("the input");
  if (in->shape.size() != 4 || in->shape[0] != 1 || in->shape[1] != 3)
    return failure(ORT_INVALID_ARGUMENT, "the input is not one picture of three channels (1 x 3 x H x W)");
  const int64_t h = in->shape[2], w = in->shape[3];
  auto* out = made<OrtValue>();
  out->shape = {1, 1, h, w};
  const size_t plane = static_cast<size_t>(h) * static_cast<size_t>(w);
  out->owned.resize(plane);
  out->data = out->owned.data();
  for (size_t i = 0; i < plane; ++i) {
    const float mean = (in->data[i] + in->data[plane + i] + in->data[2 * plane + i]) / 3.0f;
    out->data[i] = tollmark::stand_in::STAND_IN_LOGIT_PER_MEAN * mean;
  }
  outputs[0] = out;
  return nullptr;
}

OrtStatus* CreateSessionOptions(OrtSessionOptions** out) {
  if (!out) return null_argument("the options");
  *out = made<OrtSessionOptions>();
  return nullptr;
}

OrtStatus* SetSessionLogSeverityLevel(OrtSessionOptions* options, int level) {
  if (!options) return null_argument("the options");
  if (level < 0 || level > ORT_LOGGING_LEVEL_FATAL) return failure(ORT_INVALID_ARGUMENT, "no such logging level");
  options->log_level = level;
  return nullptr;
}

OrtStatus* SessionGetOutputCount(const OrtSession* session, size_t* out) {
  if (!session || !out) return null_argument("an argument");
  *out = 1;
  return nullptr;
}

OrtStatus* name_of(const OrtSession* session, size_t index, OrtAllocator* allocator, char** out, const char* name) {
  if (!session || !allocator || !out) return null_argument("an argument");
  if (allocator != &default_allocator) return failure(ORT_INVALID_ARGUMENT, "an allocator of another runtime");
  if (index != 0) return failure(ORT_INVALID_ARGUMENT, "no such index");
  const size_t n = std::strlen(name) + 1;
  *out = static_cast<char*>(std::malloc(n));
  if (!*out) return failure(ORT_FAIL, "out of memory");
  std::memcpy(*out, name, n);
  ++live;
  return nullptr;
}
OrtStatus* SessionGetInputName(const OrtSession* s, size_t i, OrtAllocator* a, char** out) { return name_of(s, i, a, out, INPUT_NAME); }
OrtStatus* SessionGetOutputName(const OrtSession* s, size_t i, OrtAllocator* a, char** out) { return name_of(s, i, a, out, OUTPUT_NAME); }

OrtStatus* CreateTensorWithDataAsOrtValue(const OrtMemoryInfo* info, void* data, size_t data_bytes, const int64_t* shape,
                                          size_t rank, int type, OrtValue** out) {
  if (!info || !data || !out || (rank && !shape)) return null_argument("an argument");
  if (type != ORT_TENSOR_FLOAT) return failure(ORT_INVALID_ARGUMENT, "the stand-in holds 32-bit floats only");
  if (rank > TENSOR_RANK_MAX) return failure(ORT_INVALID_ARGUMENT, "too many dimensions");
  const int64_t count = element_count(shape, rank);
  if (count < 0) return failure(ORT_INVALID_ARGUMENT, "a negative or too large shape");
  if (static_cast<uint64_t>(count) * sizeof(float) != data_bytes)
    return failure(ORT_INVALID_ARGUMENT, "the data's length is not the shape's");
  auto* v = made<OrtValue>();
  v->shape.assign(shape, shape + rank);
  v->data = static_cast<float*>(data);
  *out = v;
  return nullptr;
}

OrtStatus* GetTensorMutableData(OrtValue* value, void** out) {
  if (!value || !out) return null_argument("an argument");
  *out = value->data;
  return nullptr;
}

OrtStatus* GetTensorElementType(const OrtTensorTypeAndShapeInfo* info, int* out) {
  if (!info || !out) return null_argument("an argument");
  *out = info->type;
  return nullptr;
}

OrtStatus* GetDimensionsCount(const OrtTensorTypeAndShapeInfo* info, size_t* out) {
  if (!info || !out) return null_argument("an argument");
  *out = info->shape.size();
  return nullptr;
}

OrtStatus* GetDimensions(const OrtTensorTypeAndShapeInfo* info, int64_t* out, size_t length) {
  if (!info || (length && !out)) return null_argument("an argument");
  if (length < info->shape.size()) return failure(ORT_INVALID_ARGUMENT, "too short for the dimensions");
  std::copy(info->shape.begin(), info->shape.end(), out);
  return nullptr;
}

OrtStatus* GetTensorTypeAndShape(const OrtValue* value, OrtTensorTypeAndShapeInfo** out) {
  if (!value || !out) return null_argument("an argument");
  *out = made<OrtTensorTypeAndShapeInfo>(ORT_TENSOR_FLOAT, value->shape);
  return nullptr;
}

OrtStatus* CreateCpuMemoryInfo(int, int, OrtMemoryInfo** out) {
  if (!out) return null_argument("the memory info");
  *out = made<OrtMemoryInfo>();
  return nullptr;
}

OrtStatus* AllocatorFree(OrtAllocator* allocator, void* p) {
  if (!allocator) return null_argument("the allocator");
  if (allocator != &default_allocator) return failure(ORT_INVALID_ARGUMENT, "an allocator of another runtime");
  if (p) {
    --live;
    std::free(p);
  }
  return nullptr;
}

OrtStatus* GetAllocatorWithDefaultOptions(OrtAllocator** out) {
  if (!out) return null_argument("the allocator");
  *out = &default_allocator;
  return nullptr;
}

void ReleaseEnv(OrtEnv* p) { released(p); }
void ReleaseStatus(OrtStatus* p) { released(p); }
void ReleaseMemoryInfo(OrtMemoryInfo* p) { released(p); }
void ReleaseSession(OrtSession* p) { released(p); }
void ReleaseValue(OrtValue* p) { released(p); }
void ReleaseTensorTypeAndShapeInfo(OrtTensorTypeAndShapeInfo* p) { released(p); }
void ReleaseSessionOptions(OrtSessionOptions* p) { released(p); }

// The table: the entries above at their positions, every other position empty (the program calls
// none of them).
constexpr size_t TABLE_SIZE = 101;
struct Table {
  AnyFn at[TABLE_SIZE] = {};
  template <typename Fn>
  void put(size_t i, Fn fn) {
    at[i] = reinterpret_cast<AnyFn>(fn);
  }
  Table() {
    put(2, &GetErrorMessage);
    put(3, &CreateEnv);
    put(7, &CreateSession);
    put(9, &Run);
    put(10, &CreateSessionOptions);
    put(22, &SetSessionLogSeverityLevel);
    put(31, &SessionGetOutputCount);
    put(36, &SessionGetInputName);
    put(37, &SessionGetOutputName);
    put(49, &CreateTensorWithDataAsOrtValue);
    put(51, &GetTensorMutableData);
    put(60, &GetTensorElementType);
    put(61, &GetDimensionsCount);
    put(62, &GetDimensions);
    put(65, &GetTensorTypeAndShape);
    put(69, &CreateCpuMemoryInfo);
    put(76, &AllocatorFree);
    put(78, &GetAllocatorWithDefaultOptions);
    put(92, &ReleaseEnv);
    put(93, &ReleaseStatus);
    put(94, &ReleaseMemoryInfo);
    put(95, &ReleaseSession);
    put(96, &ReleaseValue);
    put(99, &ReleaseTensorTypeAndShapeInfo);
    put(100, &ReleaseSessionOptions);
  }
};
const Table table;

// Version 1 of the interface only: a later version would have entries the stand-in has not.
const AnyFn* GetApi(uint32_t version) { return version == 1 ? table.at : nullptr; }
const char* GetVersionString() { return "1.0.0-stand-in"; }
const OrtApiBase api_base{&GetApi, &GetVersionString};

}  // namespace

extern "C" {
__attribute__((visibility("default"))) const OrtApiBase* OrtGetApiBase() { return &api_base; }
// How many of the objects the stand-in made (statuses, sessions, tensors, names, ...) are not released.
__attribute__((visibility("default"))) int64_t FakeOrtLiveObjects() { return live.load(); }
}
