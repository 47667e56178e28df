// The Windows spellings of a folder, as text (the same on every system): the long-path and device
// prefixes and the shares of this PC itself name the folder they are, and the folder rule judges
// that folder.
#include <gtest/gtest.h>

#include "net/folder_trust.hpp"

namespace tollmark::net {
namespace {

// Checks how a folder's written form turns into the folder it names, and which refusal that folder
// then earns. Each test walks a table of spellings and expected results, tracing the spelling so a
// failure shows its row. The first two tests pass just this one host name, so localhost and the
// loopback addresses have to be recognised without being listed; the last passes a full list of
// names and addresses.
constexpr const char* OWN_HOST = "LINE-PC";

TEST(WindowsFolderForms, NameTheFolderTheyAre) {
  const struct {
    const char* given;
    const char* named;
    // True where this PC is the host but the share is no drive share, so the text cannot be turned
    // into a local path. A drive share gives false, because its text already is the local path.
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
    // Host names must match whole and without regard to case: line-pc and LINE-PC.shop.lan are
    // this PC, line-pc2 is not.
    const NamedFolder named = windows_folder_named(c.given, OWN_HOST);
    EXPECT_EQ(named.text, c.named);
    EXPECT_EQ(named.own_share, c.own_share);
  }
}

TEST(WindowsFolderForms, TheRuleJudgesTheFolderNamed) {
  // Outside Windows, std::filesystem takes a backslash for an ordinary character, so the folder
  // comparison cannot lean on path components there.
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
    EXPECT_EQ(folder_refusal(*platform::local_file_system(), c.folder, program, OWN_HOST), c.want);
  }
}

// This PC by every name it goes by: each address of each adapter in the forms Windows reads, and
// its names with and without the domain and a trailing dot.
TEST(WindowsFolderForms, ThisPcGoesByAllItsNamesAndAddresses) {
  // Names come first, addresses second. The link-local address is listed without a zone, so
  // spellings with %12 or s12 must match once the zone is set aside.
  const ThisPcNames own{{"LINE-PC", "LINE-PC.shop.lan"}, {"192.168.1.20", "fe80::1c2d:3e4f:5a6b:7c8d", "fd00::20"}};
  const struct {
    const char* given;
    const char* named;
    bool own_share;
  } cases[] = {
      {"\\\\192.168.1.20\\C$\\Art", "C:\\Art", false},
      {"\\\\192.168.1.20.\\C$", "C:\\", false},
      {"\\\\3232235796\\C$\\Art", "C:\\Art", false},    // the same address as one number
      {"\\\\192.168.276\\C$\\Art", "C:\\Art", false},   // and in three parts
      {"\\\\0xc0.0xa8.1.20\\C$\\Art", "C:\\Art", false},
      {"\\\\[::ffff:192.168.1.20]\\C$\\Art", "C:\\Art", false},
      {"\\\\[fe80::1c2d:3e4f:5a6b:7c8d]\\C$\\Art", "C:\\Art", false},
      {"\\\\[fe80::1c2d:3e4f:5a6b:7c8d%12]\\C$\\Art", "C:\\Art", false},
      {"\\\\fe80--1c2d-3e4f-5a6b-7c8ds12.ipv6-literal.net\\C$\\Art", "C:\\Art", false},
      {"\\\\FD00--20.IPV6-LITERAL.NET\\D$", "D:\\", false},
      {"\\\\[fd00:0::20]\\C$", "C:\\", false},
      {"\\\\localhost.\\C$\\Art", "C:\\Art", false},
      {"\\\\LOCALHOST..\\C$", "C:\\", false},
      {"\\\\127.1\\C$\\Art", "C:\\Art", false},
      {"\\\\0x7f.0.0.1\\C$", "C:\\", false},
      {"\\\\2130706433\\C$", "C:\\", false},
      {"\\\\0.0.0.0\\C$\\Art", "C:\\Art", false},
      {"\\\\[::]\\C$\\Art", "C:\\Art", false},
      {"\\\\line-pc.\\C$", "C:\\", false},
      {"\\\\line-pc.shop.lan.\\D$\\Mugs", "D:\\Mugs", false},
      {"\\\\192.168.1.20\\Art", "\\\\192.168.1.20\\Art", true},
      {"\\\\[fd00::20]\\Art", "\\\\[fd00::20]\\Art", true},
      {"\\\\line-pc.\\Art", "\\\\line-pc.\\Art", true},
      // Other hosts stay other hosts.
      {"\\\\192.168.1.21\\C$\\Art", "\\\\192.168.1.21\\C$\\Art", false},
      {"\\\\[fe80::1]\\C$\\Art", "\\\\[fe80::1]\\C$\\Art", false},
      {"\\\\fd00--21.ipv6-literal.net\\C$", "\\\\fd00--21.ipv6-literal.net\\C$", false},
      {"\\\\line-pc2.\\Art", "\\\\line-pc2.\\Art", false},
      {"\\\\192.168.1.300\\C$", "\\\\192.168.1.300\\C$", false},
      {"\\\\files\\C$\\Art", "\\\\files\\C$\\Art", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const NamedFolder named = windows_folder_named(c.given, own);
    EXPECT_EQ(named.text, c.named);
    EXPECT_EQ(named.own_share, c.own_share);
  }
  const std::filesystem::path program = "C:\\Program Files\\Tollmark";
  // These spellings must reach the program refusal through the same host matching. The last one is
  // all lower case, so the comparison with the program folder has to ignore case as well.
  for (const char* folder : {"\\\\192.168.1.20\\C$\\Program Files\\Tollmark\\static", "\\\\localhost.\\C$\\Program Files",
                             "\\\\[fe80::1c2d:3e4f:5a6b:7c8d%3]\\c$\\Program Files\\Tollmark",
                             "\\\\localhost\\c$\\program files\\tollmark\\static"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(folder_refusal(*platform::local_file_system(), folder, program, own), FolderRefusal::program);
  }
}

}  // namespace
}  // namespace tollmark::net
