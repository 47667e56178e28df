#pragma once
// A file reply that browsers can revalidate: an entity tag made from the file's path, size and
// modification time, a Last-Modified date, 304 without a body when If-None-Match (or, without
// it, If-Modified-Since) matches, and 206 for a single byte range (the transport cuts the body to
// it) or 416 for a range outside the file.
#include <filesystem>
#include <optional>
#include <string>

#include "core/http.hpp"
#include "platform/file_system.hpp"

namespace tollmark::web {

// The date of an HTTP header ("Sun, 06 Nov 1994 08:49:37 GMT") for epoch seconds.
std::string http_date(int64_t epoch);
// Epoch seconds of an HTTP date in that form; nullopt for anything else.
std::optional<int64_t> parse_http_date(const std::string& text);

// The conditional reply for an existing regular file, looked at through `files` (the App's);
// nullopt when `path` is not one (or cannot be looked at).
std::optional<core::Response> send_file_conditional(platform::FileSystem& files, const core::Request& req,
                                                    const std::filesystem::path& path, const std::string& content_type);

}  // namespace tollmark::web
