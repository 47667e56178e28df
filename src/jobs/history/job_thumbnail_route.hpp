#pragma once
// The small picture of a job: its PDF's first page drawn upright 400 pixels high, else the BMP
// preview the RIP stored in its ripped file. Nothing is cached on the server.
#include <filesystem>
#include <string>

#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {

// JPEG bytes of the PDF's first page drawn 400 pixels high without its page rotation; empty when
// anything fails (logged at debug level). Never throws.
std::string render_pdf_upright(core::App& app, const std::filesystem::path& pdf_path);

void register_job_thumbnail_route(core::App& app, web::HandlerMap& handlers);

}  // namespace tollmark::jobs
