// Folder browsing (drives, a PC's shares, sub-folders) and folder search by name for the picker.

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>

#include "core/app.hpp"
#include "core/request_body.hpp"
#include "net/deadline.hpp"
#include "net/folder_probe.hpp"
#include "net/folder_routes.hpp"
#include "net/net_errors.hpp"
#include "net/net_paths.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"
#include "platform/win_net.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::net {
namespace fs = std::filesystem;
namespace {

constexpr uint32_t STYPE_KIND_MASK = 15;
constexpr uint32_t STYPE_DISKTREE = 0;
constexpr uint32_t ERROR_MORE_DATA = 234;
constexpr int MAX_SHARE_BATCHES = 1000;  // guards against an enumeration that never ends

// When error is set, names is empty, so a caller tests error first and then takes the names as
// they are.
struct ShareListing {
  std::vector<std::string> names;
  std::optional<Json> error;  // {code, message}
};

bool share_is_browsable(const std::string& name, uint32_t stype) {
  if (name.empty() || name.back() == '$') return false;
  // The flag bits above the low four are masked off before the comparison. An administrative share
  // such as C$ has type 0x80000000, which masks to 0 and so counts as a disk share; the test on
  // the trailing '$' is what keeps it out.
  return (stype & STYPE_KIND_MASK) == STYPE_DISKTREE;
}

std::string share_status_code(uint32_t status) {
  // These statuses are answered before win_error_code is asked, so this answer wins over its own.
  // A status it has no code for becomes "unknown".
  if (status == 2103 || status == 2114 || status == 2351) return "host_not_found";
  return win_error_code(static_cast<int>(status)).value_or("unknown");
}

ShareListing list_shares_api(const std::string& host) {
  ShareListing out;
  uint32_t resume = 0;
  for (int batch_no = 0; batch_no < MAX_SHARE_BATCHES; ++batch_no) {
    auto batch = platform::enum_shares(host, resume);
    // ERROR_MORE_DATA is a good answer with more to follow: its entries are taken like those of
    // status 0, and the loop goes on. A failure in any later batch comes through here too.
    if (batch.status != 0 && batch.status != ERROR_MORE_DATA) {
      std::string code = share_status_code(batch.status);
      // Names from earlier batches are dropped, so a listing that broke off is not taken for a
      // whole one.
      out.names.clear();
      out.error = Json{{"code", code}, {"message", net_error_sentence(code, host)}};
      return out;
    }
    for (const auto& e : batch.entries)
      if (share_is_browsable(e.name, e.type)) out.names.push_back(e.name);
    if (batch.status != ERROR_MORE_DATA) return out;
  }
  return out;
}

ShareListing list_shares(core::App& app, const std::string& host) {
  auto fail = [&](const std::string& code) {
    ShareListing out;
    out.error = Json{{"code", code}, {"message", net_error_sentence(code, host)}};
    return out;
  };
  try {
    // The job captures host by value because it may still be running after the wait has ended and
    // this call has returned.
    auto listing = network_folder_calls(app).run([host] { return list_shares_api(host); }, NETWORK_FOLDER_DEADLINE_S);
    if (!listing) return fail("timed_out");
    // A host that answered with a refusal also comes back here, with the error that
    // list_shares_api put in the listing. The fail helper covers a late answer and a thrown error.
    return *listing;
  } catch (const std::system_error& e) {
    // system_error is caught ahead of its base class exception because it carries a code that can
    // be turned into a specific sentence; the handler below can say no more than "unknown".
    std::string code = net_error_code(e);
    log::warning("NetShareEnum unavailable for " + host + ": " + e.what());
    return fail(code);
  } catch (const std::exception& e) {
    log::warning("NetShareEnum failed for " + host + ": " + e.what());
    return fail("unknown");
  }
}

// The name tests come first, so an entry they settle costs no look at its attributes on disk.
bool always_hidden(const fs::path& p) {
  std::string name = p.filename().string();
  if (!name.empty() && (name[0] == '.' || name[0] == '$')) return true;
  if (util::to_lower(name) == "system volume information") return true;
  return platform::is_hidden(p);
}

bool is_folder(platform::FileSystem& files, const std::string& path) {
  return platform::is_folder(files, platform::local_path(path));
}

// A folder test that gives up after the deadline on a network path.
bool is_folder_bounded(core::App& app, const std::string& path) {
  // A local path is tested on the calling thread and takes no place on the runner. A network path
  // is tested by a job that owns its copy of the path and a share of the file system, since it may
  // outlive the request; no answer in time counts as "not a folder".
  if (!path_is_remote(path)) return is_folder(app.files(), path);
  return network_folder_calls(app)
      .run([files = app.shared_files(), path] { return is_folder(*files, path); }, NETWORK_FOLDER_DEADLINE_S)
      .value_or(false);
}

Json drive_list() {
  Json dirs = Json::array();
  uint32_t mask = platform::logical_drives();
  // Bit 0 stands for A and bit 25 for Z: a mask of 5 (binary 101) gives "A:\" and "C:\".
  for (int i = 0; i < 26; ++i)
    if (mask & (1u << i)) dirs.push_back(std::string(1, static_cast<char>('A' + i)) + ":\\");
  if (dirs.empty()) dirs.push_back("/");  // no drive letters on this machine: its one root
  return dirs;
}

std::string lower(const std::string& s) { return util::to_lower(s); }

// The folder part of a settings path: text before the last separator, trailing separators
// removed unless only a root is left.
std::string setting_dir_part(const std::string& text) {
  // Network paths are handled apart because host and share together form the root and must not be
  // cut. "\\nas\art\cups\a.isi" gives "\\nas\art\cups", and "\\nas\art\cups" gives "\\nas\art\"
  // with its closing separator.
  if (text.rfind("\\\\", 0) == 0 || text.rfind("//", 0) == 0) {
    std::string s = text;
    for (auto& c : s)
      if (c == '/') c = '\\';
    auto parts = util::split(s.substr(2), '\\');
    std::vector<std::string> comps;
    for (auto& p : parts)
      if (!p.empty()) comps.push_back(p);
    // With no more than host and share there is nothing to take off, so the text is returned as it
    // came.
    if (comps.size() <= 2) return text;
    std::string root = "\\\\" + comps[0] + "\\" + comps[1];
    auto cut = s.find_last_of('\\');
    std::string head = s.substr(0, cut);
    while (!head.empty() && head.back() == '\\') head.pop_back();
    return head.size() <= root.size() ? root + "\\" : head;
  }
  auto cut = text.find_last_of("\\/");
  // A bare name has no folder part; the caller skips the empty text instead of searching under it.
  if (cut == std::string::npos) return "";
  std::string head = text.substr(0, cut + 1);
  std::string stripped = head;
  while (!stripped.empty() && (stripped.back() == '\\' || stripped.back() == '/')) stripped.pop_back();
  bool drive_root = stripped.size() == 2 && stripped[1] == ':';
  // One separator is put back after a root, because "D:" without it means the current folder of
  // that drive. "D:\a.isi" gives "D:\", "/a" gives "/", and "D:/Art/Cups" leaves by the return
  // below as "D:/Art".
  if (stripped.empty() || drive_root) return head.substr(0, stripped.size() + 1);
  return stripped;
}

// Entries of a folder that are folders (links followed), in listing order. Throws OsError.
std::vector<std::string> child_folders(platform::FileSystem& files, const std::string& folder) {
  std::vector<std::string> out;
  fs::path local = platform::local_path(folder);
  std::vector<platform::FolderEntry> entries;
  if (const std::error_code ec = files.list_folder(local, entries)) throw os_error(ec.value(), local, "list", true);
  // This asks the disk again for each entry instead of using the listed kind, so a link to a
  // folder counts as a folder here. browse_folders goes by the listed kind and leaves links out.
  for (const auto& e : entries)
    if (platform::is_folder(files, local / e.name)) out.push_back(join_folder_path(folder, e.name));
  return out;
}

// The running result of one search. `seen` holds the normalised candidates already tested, whether
// or not they were folders, so roots that overlap neither repeat a disk look nor list a match
// twice; `matches` keeps the order in which folders were found.
struct SearchState {
  std::vector<std::string> matches;
  std::set<std::string> seen;
  // True when the candidate was new (tested); appends it when it is a folder.
  bool test(platform::FileSystem& files, const std::string& root, const std::string& name) {
    std::string key = normalize_folder_path(join_folder_path(root, name));
    if (!seen.insert(key).second) return false;
    if (is_folder(files, key)) matches.push_back(key);
    return true;
  }
};

// Looks for the name one and two levels further down than the direct test of root\name. For root
// D:\Art and name Cups it tries D:\Art\A\Cups and D:\Art\A\B\Cups, and goes no deeper.
void deep_search(platform::FileSystem& files, const std::string& root, const std::string& name, SearchState& state) {
  if (!is_folder(files, root)) return;
  std::vector<std::string> children;
  try {
    children = child_folders(files, root);
  } catch (const OsError& e) {
    // A folder that may not be read is passed over so the search can go on elsewhere; another kind
    // of failure goes up to the caller.
    if (e.err_no == EACCES || e.err_no == EPERM) return;
    throw;
  }
  for (const auto& child : children) {
    // When child\name was tested before, the child is not listed either, so its sub-folders are
    // not walked from here.
    if (!state.test(files, child, name)) continue;
    std::vector<std::string> grandchildren;
    try {
      grandchildren = child_folders(files, child);
    } catch (const OsError& e) {
      if (e.err_no == EACCES || e.err_no == EPERM) continue;
      throw;
    }
    for (const auto& grandchild : grandchildren) state.test(files, grandchild, name);
  }
}

}  // namespace

// Answers in stages, cheapest first: the words "desktop", "network" and "drives", then a bare
// host, then a probe of a network path, and at last the folder itself.
core::Response browse_folders(core::App& app, core::Request& req) {
  std::string path = util::trim(core::body_text(core::json_body_object(req), "path"));
  std::string low = lower(path);
  // The special words and empty text skip the normalisation, which is meant for paths. `low` is
  // taken again afterwards because a typed path may have changed.
  if (low != "desktop" && low != "drives" && low != "network" && !low.empty()) path = normalize_typed_folder_path(path);
  low = lower(path);
  if (low == "desktop") {
    fs::path profile = platform::user_profile_dir();
    path = platform::is_folder(app.files(), profile / "Desktop") ? (profile / "Desktop").string() : profile.string();
  } else if (low == "network") {
    return core::Response::json(Json{{"path", ""}, {"dirs", Json::array()}, {"is_drives", false}, {"is_network_hint", true}});
  } else if (path.empty() || low == "drives") {
    return core::Response::json(Json{{"path", ""}, {"dirs", drive_list()}, {"is_drives", true}});
  }
  std::string copy = path;
  // The copy with backslashes serves to recognise a network path typed with either slash; `path`
  // keeps its own form for the steps below.
  for (auto& c : copy)
    if (c == '/') c = '\\';
  if (copy.rfind("\\\\", 0) == 0) {
    std::string rest = copy.substr(2);
    while (!rest.empty() && rest.front() == '\\') rest.erase(0, 1);
    while (!rest.empty() && rest.back() == '\\') rest.pop_back();
    // One component alone is a host, whose shares are listed: "//nas/" gives rest "nas".
    // "\\nas\art" still holds a separator and goes on as a folder.
    if (!rest.empty() && rest.find('\\') == std::string::npos) {
      std::string host = "\\\\" + rest;
      auto listing = list_shares(app, host);
      if (listing.error)
        return core::Response::json(Json{{"error", (*listing.error)["message"]},
                                        {"code", (*listing.error)["code"]},
                                        {"host", host},
                                        {"path", host}},
                                   400);
      return core::Response::json(Json{{"path", host}, {"dirs", listing.names}, {"is_drives", false}, {"is_host", true}});
    }
  }
  if (path_is_remote(path)) {
    // The probe comes before any direct look, because the status and listing calls further down
    // run on this thread without a deadline. A verdict other than the four refusals below goes on
    // to them.
    auto st = app.service<FolderProbe>()->probe_now(path);
    std::string verdict = classify_probe_result(st.reachable, st.code);
    std::string target = unc_host(path);
    if (verdict == "not_found")
      return core::Response::json(Json{{"error", tr(app, req, "fp_not_found")}, {"code", "not_found"}, {"path", path}}, 400);
    if (verdict == "unreachable")
      return core::Response::json(
          Json{{"error", tr(app, req, "fp_unreachable")}, {"code", "unreachable"}, {"host", target}, {"path", path}}, 400);
    if (verdict == "needs_sign_in") {
      // The message key is built from the probe's code, so a code used here needs a text named
      // "lan_err_" plus that code; without a code it is lan_err_sign_in_refused.
      std::string key = "lan_err_" + (st.code.empty() ? std::string("sign_in_refused") : st.code);
      return core::Response::json(Json{{"error", util::replace_all(tr(app, req, key), "{target}", target)},
                                      {"code", "needs_sign_in"},
                                      {"host", target},
                                      {"path", path}},
                                 400);
    }
    if (verdict == "not_a_folder")
      return core::Response::json(Json{{"error", util::replace_all(tr(app, req, "err_not_a_directory"), "{path}", path)},
                                      {"code", "not_a_folder"},
                                      {"path", path}},
                                 400);
  }
  path = normalize_folder_path(path);
  fs::path local = platform::local_path(path);
  platform::FileStatus st;
  if (app.files().status(local, st))
    return core::Response::json(
        Json{{"error", util::replace_all(tr(app, req, "err_path_does_not_exist"), "{path}", path)},
             {"code", "path_does_not_exist"}},
        400);
  if (st.kind != platform::FileKind::folder)
    return core::Response::json(Json{{"error", util::replace_all(tr(app, req, "err_not_a_directory"), "{path}", path)},
                                     {"code", "not_a_folder"}},
                                400);
  std::vector<platform::FolderEntry> entries;
  if (const std::error_code ec = app.files().list_folder(local, entries)) {
    bool denied = ec.value() == EACCES || ec.value() == EPERM;
    return core::Response::json(
        Json{{"error", tr(app, req, denied ? "err_permission_denied" : "err_cannot_read_directory")},
             {"code", denied ? "permission_denied" : "cannot_read_directory"},
             {"path", path}},
        403);
  }
  // Names are ordered without regard to case, and the stable sort keeps names that differ in case
  // alone in listing order.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return lower(a.name) < lower(b.name); });
  Json dirs = Json::array();
  for (const auto& e : entries) {
    // Files, and links (junctions) to folders, are left out.
    if (e.kind != platform::FileKind::folder || always_hidden(local / e.name)) continue;
    dirs.push_back(e.name);
  }
  return core::Response::json(Json{{"path", path}, {"dirs", dirs}, {"is_drives", false}});
}

// Finds a folder from a bare name or a full path. A full path that exists is the answer at once;
// otherwise the name is tried directly under a list of roots, and if that finds nothing, deeper
// under a few of them.
core::Response resolve_folder(core::App& app, core::Request& req) {
  std::string name = util::trim(core::body_text(core::json_body_object(req), "name"));
  if (name.empty())
    return core::Response::json(
        Json{{"error", tr(app, req, "err_no_folder_name_provided")}, {"code", "missing"}, {"field", "name"}}, 400);
  // "D:\Art" passes by its third character and "\\nas\art" because its second is not a colon.
  // "D:Art" and "D:" fail both tests, as they depend on the drive's current folder.
  bool absolute = is_windows_style(name) ? (name.size() > 2 && (name[2] == '\\' || name[2] == '/')) || name[1] != ':'
                                          : (!name.empty() && name[0] == '/');
  if (absolute && is_folder_bounded(app, name))
    return core::Response::json(Json{{"found", true}, {"path", normalize_folder_path(name)}});

  std::string profile = platform::user_profile_dir().string();
  // The order of the roots matters: the first match becomes the reply's path, so the user's own
  // folders come before drives, settings and art folders.
  std::vector<std::string> roots = {join_folder_path(profile, "Desktop"), join_folder_path(profile, "Documents"),
                                    join_folder_path(profile, "Downloads"), profile,
                                    (platform::public_profile_dir() / "Desktop").string()};
  for (const auto& drive : drive_list()) roots.push_back(drive.get<std::string>());
  Json cfg = app.settings.snapshot();
  for (const char* key : {"onyx_root", "art_source", "isi_output_folder"}) {
    std::string text = util::get_text(cfg, key);
    if (text.empty()) continue;
    // The parent of the configured path is searched, so a folder beside it is found:
    // "D:\Onyx\Presets" adds "D:\Onyx".
    std::string dir = setting_dir_part(text);
    if (!dir.empty()) roots.push_back(dir);
  }
  std::vector<std::string> art;
  Json art_json = util::get_or(cfg, "art_folders", Json::array());
  if (art_json.is_array())
    for (const auto& a : art_json)
      if (a.is_string() && !a.get<std::string>().empty()) art.push_back(a.get<std::string>());
  roots.insert(roots.end(), art.begin(), art.end());

  SearchState state;
  for (const auto& root : roots) {
    if (!path_is_remote(root)) {
      state.test(app.files(), root, name);
      continue;
    }
    // Repeats by hand what state.test does, since that would look at the share on this thread with
    // no deadline. The key goes into the same `seen` set, so a repeated network root costs no
    // second wait.
    std::string key = normalize_folder_path(join_folder_path(root, name));
    if (!state.seen.insert(key).second) continue;
    if (is_folder_bounded(app, key)) state.matches.push_back(key);
  }
  if (state.matches.empty()) {
    std::vector<std::string> deep = {join_folder_path(profile, "Desktop"), join_folder_path(profile, "Documents"),
                                     join_folder_path(profile, "Downloads")};
    deep.insert(deep.end(), art.begin(), art.end());
    for (const auto& root : deep) {
      if (!path_is_remote(root)) {
        deep_search(app.files(), root, name, state);
        continue;
      }
      // A share that hangs costs this request at most the deadline; its results are then left out.
      SearchState copy = state;
      // The job fills its own copy of the state, because after a timeout it may still be writing
      // to it. The copy takes the place of `state` when the job is done in time, and brings along
      // the matches and seen paths gathered before.
      auto done = network_folder_calls(app).run(
          [files = app.shared_files(), copy, root, name]() mutable {
            deep_search(*files, root, name, copy);
            return copy;
          },
          NETWORK_FOLDER_DEADLINE_S);
      if (done) state = std::move(*done);
      else log::warning("Folder search: " + unc_host(root) + " did not answer in time");
    }
  }
  if (state.matches.empty()) return core::Response::json(Json{{"found", false}, {"name", name}});
  Json reply = {{"found", true}, {"path", state.matches.front()}};
  // The alternatives hold the full list, with the chosen path as its first entry, and are left out
  // when there was one match.
  if (state.matches.size() > 1) reply["alternatives"] = state.matches;
  return core::Response::json(reply);
}

}  // namespace tollmark::net
