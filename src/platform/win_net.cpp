/*
 * Answers questions about Windows drives, shares, profiles and error numbers from a folder tree
 * and from environment variables. The variables are read anew at each call and nothing is cached,
 * so a changed variable takes effect at once. A path belongs to the UNC root when its normalized
 * text starts with the root's text followed by a slash. The file-system probes take an error_code,
 * so a folder that cannot be read gives an empty, partial or error-status answer and not an
 * exception. For shares, the tool takes precedence over the folder tree when it is found.
 */
#include "platform/win_net.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "util/text.hpp"

namespace tollmark::platform {
namespace fs = std::filesystem;
namespace {

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// An entry that cannot be examined counts as missing.
bool exists_quietly(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// For a path under QUARVEL_UNC_ROOT: the number of components below the root (host, share, ...),
// or -1 when the path is not under it.
int unc_depth_missing(const fs::path& path, int& missing_level) {
  std::string root = env_text("QUARVEL_UNC_ROOT");
  if (root.empty()) return -1;
  std::string r = normalize_path(root);
  std::string t = normalize_path(path.string());
  // The slash test keeps a sibling such as /unc2 from passing as part of /unc. The root itself is
  // not under the root, hence -1 for it too.
  if (t.size() <= r.size() || t.compare(0, r.size(), r) != 0 || t[r.size()] != '/') return -1;
  auto parts = util::split(t.substr(r.size() + 1), '/');
  fs::path walk(r);
  missing_level = -1;
  // Stops at the first component that does not exist. With root /unc and path /unc/PC/jobs/a.pdf
  // the parts are PC, jobs and a.pdf: the result is 3, and missing_level is 1 when PC exists but
  // jobs does not.
  for (size_t i = 0; i < parts.size(); ++i) {
    walk /= parts[i];
    if (!exists_quietly(walk)) {
      missing_level = static_cast<int>(i);
      break;
    }
  }
  return static_cast<int>(parts.size());
}

}  // namespace

std::optional<int> windows_error_for(int err, const fs::path& path) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: {
      int missing = -1;
      // Must come before the parent test below: the parent of a missing host is the UNC root, an
      // existing folder, so the answer would otherwise be "file not found".
      if (!path.empty() && unc_depth_missing(path, missing) >= 0) {
        if (missing == 0) return WIN_BAD_NETPATH;   // no such PC
        if (missing == 1) return WIN_BAD_NET_NAME;  // the PC has no such share
      }
      if (path.empty()) return WIN_PATH_NOT_FOUND;
      fs::path parent = path.parent_path();
      std::error_code ec;
      // Only the last component is missing when the parent is a folder. ENOTDIR never gets here,
      // as it means that a component on the way is not a folder.
      if (err == ENOENT && !parent.empty() && fs::is_directory(parent, ec)) return WIN_FILE_NOT_FOUND;
      return WIN_PATH_NOT_FOUND;
    }
    case EACCES:
    case EPERM:
    case EROFS:
      return WIN_ACCESS_DENIED;
    case EBUSY:
    case ETXTBSY:
      return WIN_SHARING_VIOLATION;
    case EXDEV:
      return WIN_NOT_SAME_DEVICE;
    case EEXIST:
    case ENOTEMPTY:
      return WIN_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
      return WIN_DISK_FULL;
    case ETIMEDOUT:
      return WIN_SEM_TIMEOUT;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
      return WIN_NETWORK_UNREACHABLE;
    default:
      return std::nullopt;
  }
}

std::optional<std::string> mapped_drive_unc(char letter) {
  std::string drives = env_text("QUARVEL_DRIVE_ROOT");
  std::string unc = env_text("QUARVEL_UNC_ROOT");
  if (drives.empty() || unc.empty()) return std::nullopt;
  // Linux file names are case-sensitive, so the link is looked up under the upper-case letter: 'x'
  // and 'X' both lead to the entry X.
  char up = static_cast<char>((letter >= 'a' && letter <= 'z') ? letter - 'a' + 'A' : letter);
  fs::path link = fs::path(drives) / std::string(1, up);
  std::error_code ec;
  if (!fs::is_symlink(link, ec)) return std::nullopt;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return std::nullopt;
  // A relative link target counts from the folder that holds the link, not from the working
  // directory.
  if (target.is_relative()) target = link.parent_path() / target;
  std::string r = normalize_path(unc);
  std::string t = normalize_path(target.string());
  if (t.size() <= r.size() || t.compare(0, r.size(), r) != 0 || t[r.size()] != '/') return std::nullopt;
  auto parts = util::split(t.substr(r.size() + 1), '/');
  // A drive maps to a share, so a link to the host alone is no mapping. Anything deeper is
  // dropped: /unc/PC/jobs/old gives \\PC\jobs.
  if (parts.size() < 2) return std::nullopt;
  return "\\\\" + parts[0] + "\\" + parts[1];
}

uint32_t logical_drives() {
  std::string drives = env_text("QUARVEL_DRIVE_ROOT");
  if (drives.empty()) return 0;
  uint32_t mask = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(drives, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (n.size() != 1) continue;
    char c = n[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') continue;
    std::error_code ec2;
    // is_directory follows links, so a mapped drive counts while its target can be reached. Entry
    // C sets bit 2, which is the value 4.
    if (fs::is_directory(it->path(), ec2)) mask |= (1u << (c - 'A'));
  }
  return mask;
}

// The tool may answer in several batches, and `resume` changes only when it prints a resume line.
// The folder route lists everything in one batch and leaves `resume` alone.
ShareEnumBatch enum_shares(const std::string& host, uint32_t& resume) {
  ShareEnumBatch batch;
  if (find_tool("netshareenum")) {
    // Test stand-in: prints "status N", then "name<TAB>type" lines, then optionally "resume M".
    auto r = run_tool("netshareenum", {host, std::to_string(resume)}, RunOptions{{}, 10.0, {}, {}});
    if (!r.started || r.timed_out) throw std::system_error(std::make_error_code(std::errc::timed_out), "netshareenum");
    for (const auto& raw : util::split(r.out, '\n')) {
      std::string line = raw;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("status ", 0) == 0) {
        batch.status = static_cast<uint32_t>(util::parse_int(line.substr(7)).value_or(0));
      } else if (line.rfind("resume ", 0) == 0) {
        resume = static_cast<uint32_t>(util::parse_int(line.substr(7)).value_or(0));
      } else if (!line.empty()) {
        auto tab = line.find('\t');
        ShareEntry e;
        // Without a tab, find gives npos: the whole line is the name and the type stays 0, a disk
        // share.
        e.name = line.substr(0, tab);
        if (tab != std::string::npos) e.type = static_cast<uint32_t>(util::parse_int(line.substr(tab + 1)).value_or(0));
        batch.entries.push_back(e);
      }
    }
    return batch;
  }
  fs::path dir = local_path(host);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    batch.status = WIN_BAD_NETPATH;
    return batch;
  }
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code ec2;
    if (fs::is_directory(it->path(), ec2)) batch.entries.push_back({it->path().filename().string(), 0});
  }
  // Entries read before the listing broke off stay in the batch beside the error status.
  if (ec) batch.status = WIN_ACCESS_DENIED;
  return batch;
}

fs::path user_profile_dir() {
  std::string profile = env_text("USERPROFILE");
  // USERPROFILE goes through local_path, while HOME is taken as a native path as it stands.
  if (!profile.empty()) return local_path(profile);
  std::string home = env_text("HOME");
  return home.empty() ? fs::path("/") : fs::path(home);
}

fs::path public_profile_dir() {
  std::string pub = env_text("PUBLIC");
  if (!pub.empty()) return local_path(pub);
  return local_path("C:\\Users\\Public");
}

}  // namespace tollmark::platform
