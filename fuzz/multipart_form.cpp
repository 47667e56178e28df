// Raw multipart/form-data bodies through the streaming form reader, fed in pieces of varying size
// the way a socket hands them over, with or without the room a caller has left (small ones, so that
// the room runs out): no crash, text fields and file parts within their cap and within the room,
// the room's count at least every byte the form keeps (records, names, file names, types, paths
// and text), every file part's size equal to what its file holds, and no file left once the
// request ends.
#include <algorithm>
#include <filesystem>
#include <string_view>

#include "fuzz_support.hpp"
#include "web/form_upload.hpp"
#include "web/multipart_reader.hpp"

using namespace tollmark;

namespace {

// A caller's room for a form: at most `memory` bytes in memory (heads, records and text together)
// and `files` bytes of file parts (each counting at least its fixed share).
struct Room : web::FormRoom {
  uint64_t text_cap, files_cap;
  uint64_t granted = 0;  // the most memory the form was given
  Room(uint64_t memory, uint64_t files) : text_cap(memory), files_cap(files) {}
  int memory(uint64_t bytes) override {
    if (bytes > text_cap) return 413;
    granted = std::max(granted, bytes);
    return 0;
  }
  int files(uint64_t bytes) override { return bytes > files_cap ? 413 : 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto temp = fuzz::scratch_dir() / "_temp";
  if (size < 1) return 0;
  // The first byte picks the piece size (its low six bits) and the room (its top two: none, or one
  // of three small ones); the rest is the body, its boundary "xyz".
  const size_t piece = 1 + data[0] % 64;
  // Each part's record and head count in memory and each file part a fixed share of the files' room,
  // so the small rooms hold a few parts at most.
  static const uint64_t TEXT_ROOM[] = {0, 1024, 4096, 65536};
  static const uint64_t FILES_ROOM[] = {0, web::FORM_FILE_PART_DISK_BYTES, 2 * web::FORM_FILE_PART_DISK_BYTES,
                                        8 * web::FORM_FILE_PART_DISK_BYTES};
  const int pick = data[0] >> 6;
  Room room(TEXT_ROOM[pick], FILES_ROOM[pick]);
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  {
    core::Request req;
    web::FormUpload form(req, *platform::local_file_system(), temp, pick ? &room : nullptr);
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
    if (pick) fuzz::require(text <= room.text_cap, "text fields within the caller's room");
    // Whatever the answer, the caller's count holds every byte the form kept: each part's record,
    // and its name, file name, type, path and text.
    if (pick) {
      uint64_t kept = 0;
      for (const auto& [name, value] : req.form) kept += web::FORM_PART_RECORD_BYTES + name.size() + value.size();
      for (const auto& f : req.files)
        kept += web::FORM_PART_RECORD_BYTES + f.field.size() + f.filename.size() + f.content_type.size() + f.temp_path.native().size();
      fuzz::require(room.granted >= kept, "the caller's count holds every byte the form keeps");
    }
    if (status == 0) {
      uint64_t files = 0;
      for (const auto& f : req.files) files += f.size;
      if (pick) fuzz::require(files <= room.files_cap, "file parts within the caller's room");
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
