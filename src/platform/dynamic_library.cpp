/*
 * Ties one loader handle to one object: open tries the names in order and keeps the first handle,
 * and the destructor gives it back.
 */
#include "platform/dynamic_library.hpp"

#include <dlfcn.h>

namespace tollmark::platform {

std::vector<std::string> library_file_names(const std::string& base, const std::string& major) {
  std::vector<std::string> names{"lib" + base + ".so"};
  if (!major.empty()) names.push_back(names.front() + "." + major);
  return names;
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::open(const std::vector<std::string>& names, std::string* error) {
  std::string last;
  for (const auto& name : names) {
    // RTLD_LOCAL: the library's symbols never stand in for the program's own.
    if (void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL))
      return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, name));
    // Reading dlerror also clears it, so the message is fetched once and kept.
    const char* why = dlerror();
    last = why ? why : ("cannot load " + name);
  }
  if (error) *error = names.empty() ? "no library named" : last;
  return nullptr;
}

DynamicLibrary::~DynamicLibrary() { dlclose(handle_); }

// An address from here must not be used after the object is destroyed, which may unmap the
// library.
void* DynamicLibrary::symbol(const char* name) const { return dlsym(handle_, name); }

}  // namespace tollmark::platform
