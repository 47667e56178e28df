#pragma once
// The printer folder configured for a job's part, and the operator's text for a part without one.
// Read through the App's settings at each call. Safe from any thread.
#include <string>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}
namespace tollmark::core {
struct Request;
}

namespace tollmark::parts {

// The entry of `media_printer_folders` for the part as stored, or "" when the part is empty or has
// no non-empty entry.
std::string isi_printer_folder_for_category(core::App& app, const std::string& category);

// The entry of `media_printer_folders` for the job's category when both are non-empty, else "".
std::string isi_printer_folder_for_job(core::App& app, const Json& job);

// "err_part_no_printer_folder" with {part} filled for a named part, else
// "err_no_printer_folder_for_media", in the request's language (nullptr: the saved language).
std::string no_part_folder_message(core::App& app, const std::string& part, const core::Request* req = nullptr);

}  // namespace tollmark::parts
