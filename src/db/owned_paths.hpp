#pragma once
// The folders whose files the job routes may send, delete, bin or rename: the program's
// ProcessedPDFs folder (the file library lies in it), the hot folder of every preset the scan did
// not leave missing (one in the RIP folder only where its links lead inside it), the RIP's output folder and the
// printer folders (part folders and the scan-code folder); for reading, the pinned art folders
// too. A job row's path is only a text that anyone able to write the database chose, so every file
// named by a row passes through here before it is touched.
//
// A path counts when its text lies inside one of those folders, as configured or as resolved
// (nothing of a path outside them is looked at), and its real path (links followed as far as it
// exists) lies inside the real path of one of them. A configured folder that is relative, a root,
// the program folder or one that holds it, or a network folder that cannot be reached now counts
// for nothing; a path on a network folder is resolved within a network folder's deadline (a share
// that hangs counts as one that cannot be reached). The folders are read from the settings once,
// at construction; a guard is meant for one request. Safe from any thread; never throws.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tollmark::core {
class App;
}

namespace tollmark::db {

enum class FileAccess {
  read,    // sending a file: the program's folders and the pinned art folders
  change,  // deleting, binning or renaming: the program's folders only
};

class OwnedFolders {
 public:
  OwnedFolders(core::App& app, FileAccess access);

  // The real local path of `path` when it lies inside one of the folders, else nullopt.
  std::optional<std::filesystem::path> resolve(const std::string& path) const;
  bool admits(const std::string& path) const { return resolve(path).has_value(); }
  // Whether `path` lies, by its text, in a network folder of the program's that was left out
  // because it could not be reached: such a file is not outside the program's folders, its folder
  // does not answer now.
  bool in_unanswered_folder(const std::string& path) const;

  // `paths` split into those inside and those outside, each in their order.
  struct Split {
    std::vector<std::string> inside, outside;
  };
  Split split(const std::vector<std::string>& paths) const;

  // The network folders the guard weighed, each with whether it could be reached then (one that
  // could not counts for nothing): a guard kept for later is only as good as these still are.
  struct Weighed {
    std::string folder;
    bool ready = false;
  };
  const std::vector<Weighed>& network_folders() const { return network_; }

 private:
  core::App& app_;
  std::vector<std::filesystem::path> roots_;  // real paths
  std::vector<std::string> texts_;            // each folder's text and real path, as text_key gives them
  std::vector<Weighed> network_;
};

}  // namespace tollmark::db
