// Raw multipart/form-data bodies through the streaming form reader, fed in pieces of varying size
// the way a socket hands them over: no crash, text fields within their cap, every file part's
// size equal to what its file holds, and no file left once the request ends.
#include <filesystem>
#include <string_view>

#include "fuzz_support.hpp"
#include "web/form_upload.hpp"
#include "web/multipart_reader.hpp"

using namespace tollmark;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto temp = fuzz::scratch_dir() / "_temp";
  if (size < 1) return 0;
  // The first byte picks the piece size; the rest is the body, its boundary "xyz".
  const size_t piece = 1 + data[0] % 64;
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  {
    web::Request req;
    web::FormUpload form(req, *platform::local_file_system(), temp);
    web::MultipartReader reader("xyz", form);
    int status = 0;
    for (size_t off = 0; off < body.size() && !status; off += piece) status = reader.feed(body.substr(off, piece));
    if (!status) status = reader.finish();
    // 507 is a disk that is full (the scratch folder shares the disk with other programs).
    fuzz::require(status == 0 || status == 400 || status == 413 || status == 507,
                  "only framing, cap and full-disk refusals");
    size_t text = 0;
    for (const auto& [name, value] : req.form) text += value.size();
    fuzz::require(text <= web::MAX_FORM_TEXT_BYTES, "text fields within their cap");
    if (status == 0) {
      for (const auto& f : req.files) {
        std::error_code ec;
        fuzz::require(std::filesystem::file_size(f.temp_path, ec) == f.size && !ec, "a file holds its part whole");
      }
    }
  }
  std::error_code ec;
  fuzz::require(!std::filesystem::exists(temp, ec) || std::filesystem::is_empty(temp, ec),
                "no upload stays behind its request");
  return 0;
}
