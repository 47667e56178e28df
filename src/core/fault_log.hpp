#pragma once
#include <filesystem>
#include <string>

namespace tollmark::core {
// Opens faulthandler.log for appending and installs handlers for fatal signals (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT) that write the signal and the failing thread's stack into it before the
// process dies. Returns an empty text on success, else the error text.
std::string enable_fault_log(const std::filesystem::path& file);
}  // namespace tollmark::core
