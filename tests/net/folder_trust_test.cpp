// The Windows spellings of a folder, as text (the same on every system): the long-path and device
// prefixes and the shares of this PC itself name the folder they are, and the folder rule judges
// that folder.
#include <gtest/gtest.h>

#include "net/folder_trust.hpp"

namespace tollmark::net {
namespace {

constexpr const char* OWN_HOST = "LINE-PC";

TEST(WindowsFolderForms, NameTheFolderTheyAre) {
  const struct {
    const char* given;
    const char* named;
    bool own_share;
  } cases[] = {
      {"\\\\?\\C:\\", "C:\\", false},
      {"\\\\.\\C:\\Art", "C:\\Art", false},
      {"//?/C:/Art", "C:\\Art", false},
      {"\\\\?\\UNC\\localhost\\C$", "C:\\", false},
      {"\\\\?\\unc\\files\\Art", "\\\\files\\Art", false},
      {"\\\\.\\UNC\\127.0.0.1\\D$\\Art", "D:\\Art", false},
      {"\\\\localhost\\C$", "C:\\", false},
      {"\\\\127.0.0.1\\C$\\", "C:\\", false},
      {"\\\\127.4.0.1\\c$\\Art", "c:\\Art", false},
      {"\\\\[::1]\\C$", "C:\\", false},
      {"\\\\line-pc\\C$\\Art", "C:\\Art", false},
      {"\\\\LINE-PC.shop.lan\\C$", "C:\\", false},
      {"\\\\localhost\\Art", "\\\\localhost\\Art", true},
      {"\\\\line-pc\\Art\\Mugs", "\\\\line-pc\\Art\\Mugs", true},
      {"\\\\files\\C$", "\\\\files\\C$", false},
      {"\\\\line-pc2\\Art", "\\\\line-pc2\\Art", false},
      {"D:\\Art", "D:\\Art", false},
      {"/srv/art", "/srv/art", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const NamedFolder named = windows_folder_named(c.given, OWN_HOST);
    EXPECT_EQ(named.text, c.named);
    EXPECT_EQ(named.own_share, c.own_share);
  }
}

TEST(WindowsFolderForms, TheRuleJudgesTheFolderNamed) {
  const std::filesystem::path program = "C:\\Program Files\\Tollmark";
  const struct {
    const char* folder;
    FolderRefusal want;
  } cases[] = {
      {"\\\\?\\C:\\", FolderRefusal::root},
      {"\\\\.\\C:\\", FolderRefusal::root},
      {"\\\\?\\UNC\\localhost\\C$", FolderRefusal::root},
      {"\\\\localhost\\C$", FolderRefusal::root},
      {"\\\\127.0.0.1\\C$", FolderRefusal::root},
      {"\\\\LINE-PC\\C$\\", FolderRefusal::root},
      {"\\\\files\\D$", FolderRefusal::root},  // another PC's whole drive
      {"\\\\files\\D$.", FolderRefusal::root},   // Windows drops the dot and the blank
      {"\\\\L\\o$ ", FolderRefusal::root},
      {"\\\\localhost\\C$. ", FolderRefusal::root},
      {"\\\\localhost\\C$\\Program Files\\Tollmark\\static", FolderRefusal::program},
      {"\\\\?\\C:\\Program Files", FolderRefusal::program},
      {"\\\\localhost\\Art", FolderRefusal::own_share},
      {"\\\\?\\UNC\\line-pc\\Art", FolderRefusal::own_share},
      {"\\\\files\\Art", FolderRefusal::none},
      {"\\\\?\\UNC\\files\\Art\\Mugs", FolderRefusal::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(folder_refusal(c.folder, program, OWN_HOST), c.want);
  }
}

}  // namespace
}  // namespace tollmark::net
