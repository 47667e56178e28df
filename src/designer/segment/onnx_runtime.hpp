#pragma once
// The ONNX runtime as a segmentation runtime: its shared library loaded at run time when the PC
// has it (nothing of it is built in or shipped). Only the few entry points of its C interface that
// segmentation needs are used.
#include <string>
#include <vector>

#include "designer/segment/segment_runtime.hpp"

namespace tollmark::designer {

// The library's base name and major version (the loader tries the system's names for it).
constexpr const char* ONNX_RUNTIME_LIBRARY = "onnxruntime";
constexpr const char* ONNX_RUNTIME_MAJOR = "1";

// A finder that loads the library on the first call that finds it and keeps it loaded from then
// on; before that every call tries again. Gives nullptr while the library is missing or unusable
// (logged once per reason at debug level). The library is looked up under the system's names for
// it, or as the first of `library_files` (paths or names) that loads.
SegmentRuntimeFinder onnx_runtime_finder(std::vector<std::string> library_files = {});

}  // namespace tollmark::designer
