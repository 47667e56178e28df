#include "designer/files.hpp"

#include <cerrno>
#include <system_error>

#include "core/app.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace tollmark::designer {
namespace {

// Writes `data` to a new file `path` (never an existing one) and syncs it. Throws
// platform::WriteFailed, leaving no file behind.
void write_new_file(platform::FileSystem& files, const fs::path& path, std::string_view data, int mode = 0644) {
  platform::throw_if_failed(platform::write_whole_file(files, path, data, platform::OpenOptions{mode, true}));
}

}  // namespace

fs::path temp_name_for(const fs::path& target) { return platform::temporary_name(target); }

FileUnreadable::FileUnreadable(const fs::path& path, std::error_code ec) : fs::filesystem_error("cannot read", path, ec) {}

std::string FileUnreadable::reason() const {
  if (code() == std::errc::illegal_byte_sequence) return "the file's content is damaged";
  return code().message();
}

Json read_json_file(platform::FileSystem& files, const fs::path& path) {
  std::string text;
  if (const std::error_code ec = platform::read_whole_file(files, path, text)) throw FileUnreadable(path, ec);
  auto parsed = util::try_parse_json(text);
  if (!parsed) throw FileUnreadable(path, std::make_error_code(std::errc::illegal_byte_sequence));
  return std::move(*parsed);
}

std::vector<platform::FolderEntry> folder_entries(platform::FileSystem& files, const fs::path& dir) {
  std::vector<platform::FolderEntry> entries;
  const std::error_code ec = files.list_folder(dir, entries);
  if (platform::names_nothing(ec)) return {};
  if (ec) throw fs::filesystem_error("cannot list", dir, ec);
  return entries;
}

namespace {

uint64_t folder_bytes_at(platform::FileSystem& files, const fs::path& dir, int depth) {
  uint64_t total = 0;
  for (const auto& e : folder_entries(files, dir)) {
    if (e.kind == platform::FileKind::folder) {
      if (depth < FOLDER_BYTES_DEPTH_MAX) total += folder_bytes_at(files, dir / e.name, depth + 1);
    } else if (e.kind == platform::FileKind::file) {
      total += platform::file_size(files, dir / e.name).value_or(0);
    }
  }
  return total;
}

}  // namespace

uint64_t folder_bytes(platform::FileSystem& files, const fs::path& dir) { return folder_bytes_at(files, dir, 0); }

bool is_plain_file(platform::FileSystem& files, const fs::path& path) {
  platform::FileStatus st;
  return !files.link_status(path, st) && st.kind == platform::FileKind::file;
}

bool stored_file_at(platform::FileSystem& files, const fs::path& path, bool follow_links) {
  platform::FileStatus st;
  std::error_code ec = follow_links ? files.status(path, st) : files.link_status(path, st);
  if (platform::names_nothing(ec)) return false;
  if (!ec && st.kind == platform::FileKind::file) return true;
  if (!ec && st.kind == platform::FileKind::link) return false;
  if (!ec) ec = std::make_error_code(st.kind == platform::FileKind::folder ? std::errc::is_a_directory : std::errc::not_supported);
  throw FileUnreadable(path, ec);
}

void write_json_file(platform::FileSystem& files, const fs::path& path, const Json& data) {
  platform::throw_if_failed(platform::make_folders(files, path.parent_path()));
  util::DumpOptions o;
  o.compact = true;
  o.ensure_ascii = false;
  const platform::WriteError err = platform::write_file_atomic(files, path, util::py_dumps(data, o));
  platform::throw_if_failed(err);
}

StagedFile::StagedFile(platform::FileSystem& files, const fs::path& target, std::string_view data)
    : files_(files), target_(target) {
  platform::throw_if_failed(platform::make_folders(files_, target.parent_path()));
  temp_ = temp_name_for(target);
  write_new_file(files_, temp_, data);
}

StagedFile::~StagedFile() {
  if (done_) return;
  // The new content never took the name; a temporary file left by a failing disk goes at the
  // next start's sweep.
  if (const platform::WriteError err = platform::remove_file(files_, temp_))
    log::warning("Designer: could not remove an unused temporary file: " + err.describe());
}

void StagedFile::commit() {
  platform::throw_if_failed(platform::rename_durably(files_, temp_, target_));
  done_ = true;
}

void copy_then_rename(platform::FileSystem& files, const fs::path& src, const fs::path& dst) {
  platform::FileStatus st;
  if (std::error_code ec = files.status(src, st)) throw fs::filesystem_error("cannot read", src, ec);
  platform::AtomicWriteOptions options;
  options.mode = st.mode;
  platform::throw_if_failed(platform::copy_file_atomic(files, src, dst, options, true));
}

void link_or_copy(core::App& app, const fs::path& src, const fs::path& dst,
                  const std::function<void(uint64_t)>& before_copy) {
  platform::FileSystem& files = app.files();
  platform::throw_if_failed(platform::make_folders(files, dst.parent_path()));
  platform::FileStatus a, b;
  if (!files.status(src, a) && !files.status(dst, b) && a.device == b.device && a.inode == b.inode) return;
  const platform::WriteError linked = platform::link_file(files, src, dst);
  if (!linked) return;
  if (!platform::cannot_link(linked) && linked.code != std::errc::file_exists) platform::throw_if_failed(linked);
  if (before_copy) before_copy(platform::file_size(files, src).value_or(0));
  copy_then_rename(files, src, dst);
}

}  // namespace tollmark::designer
