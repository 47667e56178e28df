#include "platform/file_names.hpp"

#include <cerrno>
#include <system_error>

#include "platform/write_faults.hpp"

namespace tollmark::platform {

namespace fs = std::filesystem;

namespace {

WriteError planned(const fs::path& path, NameChange change) {
  const int err = planned_name_error(path, change);
  if (!err) return {};
  return {std::error_code(err, std::generic_category()), path};
}

bool there(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

WriteError make_folders(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  if (WriteError err = planned(dir, NameChange::new_folder)) return err;
  fs::create_directories(dir, ec);
  if (ec) return write_error(ec, dir);
  return {};
}

WriteError make_new_folder(const fs::path& dir) {
  if (there(dir)) return {std::make_error_code(std::errc::file_exists), dir};
  if (WriteError err = planned(dir, NameChange::new_folder)) return err;
  std::error_code ec;
  if (!fs::create_directory(dir, ec) && !ec) ec = std::make_error_code(std::errc::file_exists);
  return write_error(ec, dir);
}

WriteError remove_file(const fs::path& path) {
  if (!there(path)) return {};
  if (WriteError err = planned(path, NameChange::removal)) return err;
  std::error_code ec;
  fs::remove(path, ec);
  return write_error(ec, path);
}

WriteError remove_tree(const fs::path& path) {
  if (!there(path)) return {};
  if (WriteError err = planned(path, NameChange::removal)) return err;
  std::error_code ec;
  fs::remove_all(path, ec);
  return write_error(ec, path);
}

WriteError rename_file(const fs::path& from, const fs::path& to) {
  if (WriteError err = planned(from, NameChange::rename)) return err;
  if (WriteError err = planned(to, NameChange::rename)) return err;
  std::error_code ec;
  fs::rename(from, to, ec);
  return write_error(ec, to);
}

}  // namespace tollmark::platform
