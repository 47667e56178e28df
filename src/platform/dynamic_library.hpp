#pragma once
// A shared library loaded at run time (dlopen here, LoadLibrary on Windows), for optional outside
// runtimes that the program uses when the PC has them and does without otherwise. Safe from any
// thread; a loaded library stays loaded while its object lives.
#include <memory>
#include <string>
#include <vector>

namespace tollmark::platform {

// The file names a shared library called `base` goes by here, most general first: on Linux
// lib<base>.so, then lib<base>.so.<major> when a major version is given (Windows: <base>.dll).
std::vector<std::string> library_file_names(const std::string& base, const std::string& major = "");

class DynamicLibrary {
 public:
  // The first of `names` that loads (each as the loader looks it up: a bare name searches the
  // system's library path); nullptr when none does, with the loader's last message in `error`.
  static std::unique_ptr<DynamicLibrary> open(const std::vector<std::string>& names, std::string* error = nullptr);
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // The address of an exported symbol, or nullptr when the library has none of that name.
  void* symbol(const char* name) const;
  // The name under which it was loaded.
  const std::string& name() const { return name_; }

 private:
  DynamicLibrary(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  void* handle_;
  std::string name_;
};

}  // namespace tollmark::platform
