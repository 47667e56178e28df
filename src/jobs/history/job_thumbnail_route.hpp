#pragma once
// The small picture of a job: its PDF's first page drawn upright 400 pixels high, else the BMP
// preview the RIP stored in its ripped file. Nothing is cached on the server.
#include <filesystem>
#include <memory>
#include <string>

#include "core/router.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::db {
class OwnedFolders;
}

namespace tollmark::platform {
class FileSystem;
}

namespace tollmark::jobs {

// Whether jobs have a picture to show, as the picture route would find it (a PDF of theirs, or the
// preview of their ripped file, inside the program's folders), so a list asks only for those. The
// folders are those kept for reading (KeptReadFolders); each job's files are looked at afresh.
class JobPictures {
 public:
  explicit JobPictures(core::App& app);
  ~JobPictures();
  JobPictures(const JobPictures&) = delete;
  JobPictures& operator=(const JobPictures&) = delete;

  // `job` holds the job row's source_path, output_path and isi_path.
  bool has_picture(const Json& job) const;

 private:
  platform::FileSystem& files_;
  std::shared_ptr<const db::OwnedFolders> guard_;
};

// JPEG bytes of the PDF's first page drawn 400 pixels high without its page rotation; empty when
// anything fails (logged at debug level). Never throws.
std::string render_pdf_upright(core::App& app, const std::filesystem::path& pdf_path);

void register_job_thumbnail_route(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::jobs
