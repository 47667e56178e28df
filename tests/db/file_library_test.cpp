/*
 * Exercises the library that keeps stored files in folders named by the SHA-256 of their content,
 * on a real temporary folder and database. A test puts objects in, writes the rows that refer to
 * them with plain SQL, then runs a collection or a withdraw and checks both the disk and the
 * returned pair of files and bytes. What a collection may take depends on two sides, the folders
 * on disk and the references in the database, and there are tests where either side cannot be
 * read. Disk errors come from the fixture's file system and are lifted again with stop_failing.
 */
#include "db/file_library.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include "db/db_fixture.hpp"
#include "db/library_gc.hpp"
#include "platform/file_digest.hpp"
#include "support/memory_file_system.hpp"
#include "util/digest.hpp"
#include "util/text.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;
// A collection's result when it frees no file: the file count comes first, the byte count second.
const std::pair<int64_t, int64_t> NOTHING{0, 0};

// GoogleTest builds a new fixture object per test, so the folder, the database and the library
// start empty in each one and the file and byte counts can be exact.
class FileLibraryTest : public DbTest {
 protected:
  // The schema has to be there before a helper inserts a row. The racing test below sets the grace
  // time back to LIBRARY_STORE_GRACE_S for itself.
  void SetUp() override {
    db::init_db(app());
    app().service<db::LibraryLock>()->set_grace_s(0);  // collect right after a store
  }
  // Sources sit in "in" under the base folder; LeftoverTempFolderIsFilledAnew builds that path by
  // hand to name its source a second time.
  fs::path src(const std::string& name, const std::string& content) { return write_file(base() / "in" / name, content); }
  // Gives back the path alone; tests that need the reused flag or the write error call
  // library_put_ex themselves. With an empty display name the object is named after the source
  // file.
  std::string store(const std::string& name, const std::string& content, const std::string& display = "") {
    return db::library_put(app(), src(name, content).string(), display);
  }
  // Writes the row directly, so it holds just the columns a test cares about. extra may carry
  // "split", the JSON text of a list of paths; without it the column gets an empty string.
  void add_job(const std::string& id, const std::string& source_path, const Json& extra = Json::object()) {
    auto conn = db::get_db(app());
    conn.execute("INSERT INTO jobs (id, timestamp, filename, source_path, split_output_paths) VALUES (?, ?, ?, ?, ?)",
                 {id, "2026-01-01 10:00:00", "x.pdf", source_path, util::get_text(extra, "split", "")});
  }
  // Drops the reference and leaves the file alone: the object stays on disk until a collection is
  // run.
  void delete_job(const std::string& id) { db::get_db(app()).execute("DELETE FROM jobs WHERE id = ?", {id}); }
  // The path must lie inside an object's folder, since the optional is dereferenced unchecked. The
  // answer comes from the path's text, so it can still be asked for once the object has been
  // removed.
  std::string dir_of(const std::string& path) { return *db::library_object_dir(app(), path); }
};

// The content decides the place, not the name: the second store gets the first one's path, still
// called Artwork_v2.pdf although it asked for Other.pdf. Different bytes under the same display
// name get a folder of their own, so equal names cannot collide.
TEST_F(FileLibraryTest, SameBytesAreStoredOnce) {
  auto first = db::library_put_ex(app(), src("a.pdf", "same bytes").string(), "Artwork v2.pdf");
  auto second = db::library_put_ex(app(), src("b.pdf", "same bytes").string(), "Other.pdf");
  EXPECT_FALSE(first.reused);
  EXPECT_TRUE(second.reused);
  EXPECT_EQ(first.path, second.path);
  EXPECT_EQ(fs::path(first.path).filename(), "Artwork_v2.pdf");
  // The digest is computed here from a third copy of the bytes, so the expected path does not lean
  // on the library. A digest starting 9f3c would belong in root/9f/9f3c and so on.
  const std::string digest = platform::sha256_file_hex(*platform::local_file_system(), src("c.pdf", "same bytes")).value();
  EXPECT_EQ(fs::path(first.path).parent_path(), db::library_root(app()) / digest.substr(0, 2) / digest);
  EXPECT_EQ(read_text(first.path), "same bytes");

  auto other = store("d.pdf", "other bytes", "Artwork v2.pdf");
  EXPECT_NE(fs::path(other).parent_path(), fs::path(first.path).parent_path());
  EXPECT_EQ(fs::path(other).filename(), "Artwork_v2.pdf");
}

// A store the disk refuses part way (its folders made, its file not; or the object's folder not)
// leaves nothing of itself: no folder of the shard or the object, told as the write that failed.
TEST_F(FileLibraryTest, AStoreTheDiskRefusesLeavesNoFolder) {
  const fs::path root = db::library_root(app());
  // Counts files as well as folders, at any depth. An error ends the walk quietly with what was
  // counted so far, so a root that cannot be opened gives 0.
  const auto folders = [&] {
    size_t n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  };
  store("kept.pdf", "kept bytes");  // a library that holds something already
  // At least 3 here: the shard, the object's folder and the kept file. Comparing with this number
  // also shows that cleaning up after a refused store leaves the older object alone.
  const size_t before = folders();
  struct Case {
    const char* name;
    std::function<void()> fault;
  } cases[] = {
      {"its file refused", [&] { faults().fail_nth_write(1, ENOSPC); }},
      {"its object's folder refused", [&] { faults().fail_writes_under(root / "9f", ENOSPC); }},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.fault();
    // Bytes whose digest begins with "9f" for the second case's fault, new each time.
    std::string content;
    // Two hex digits have 256 values, so a match takes about 256 tries on average.
    for (int n = 0; content.empty(); ++n) {
      const std::string bytes = "refused " + std::to_string(i) + " " + std::to_string(n);
      if (util::sha256_hex(bytes).starts_with("9f")) content = bytes;
    }
    ++i;
    const db::LibraryPut put = db::library_put_ex(app(), src("refused.pdf", content).string(), "refused.pdf");
    faults().stop_failing();
    EXPECT_TRUE(put.write_error.disk_full()) << put.error;
    EXPECT_EQ(folders(), before);
  }
}

// An empty path, a missing file and a folder come back unchanged with reused false, so the caller
// still has the path it passed in. The last check shows that the library's root is not even
// created for them.
TEST_F(FileLibraryTest, NothingStoredForMissingSources) {
  for (std::string bad : {std::string(), (base() / "missing.pdf").string(), base().string()}) {
    SCOPED_TRACE(bad);
    auto r = db::library_put_ex(app(), bad);
    EXPECT_EQ(r.path, bad);
    EXPECT_FALSE(r.reused);
  }
  EXPECT_FALSE(fs::exists(db::library_root(app())));
}

// Folder parts are dropped, blanks become underscores, brackets and a leading dot go, and accented
// letters lose their accent. Windows device names get an underscore in front, in either letter
// case. "Artwork" gains .pdf from a .pdf source, while "photo" from a .png stays bare. A name with
// nothing left to keep becomes file.pdf, whatever the source's extension.
TEST_F(FileLibraryTest, DisplayNames) {
  struct Case {
    const char* display;
    const char* src;
    const char* out;
  } cases[] = {{"../../x.pdf", "/in/a.pdf", "x.pdf"},
               {"Summer sale (final).pdf", "/in/a.pdf", "Summer_sale_final.pdf"},
               {"con.pdf", "/in/a.pdf", "_con.pdf"},
               {"COM0.pdf", "/in/a.pdf", "_COM0.pdf"},
               {"\xe6\x97\xa5\xe6\x9c\xac", "/in/a.png", "file.pdf"},
               {"Artwork", "/in/a.pdf", "Artwork.pdf"},
               {"photo", "/in/a.png", "photo"},
               {"", "C:\\in\\My File.PDF", "My_File.PDF"},
               {"Caf\xc3\xa9.pdf", "/in/a.pdf", "Cafe.pdf"},
               {".hidden.pdf", "/in/a.pdf", "hidden.pdf"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(db::library_display_name(c.display, c.src), c.out);
  }
}

// An object's folder that holds just a temporary file does not count as a stored object, so the
// store writes the content and reports reused as false. It leaves the old temporary file in place;
// a collection of the folder takes such a file along, as the next test but one shows.
TEST_F(FileLibraryTest, LeftoverTempFolderIsFilledAnew) {
  const std::string digest = platform::sha256_file_hex(*platform::local_file_system(), src("a.pdf", "fresh")).value();
  auto dir = db::library_root(app()) / digest.substr(0, 2) / digest;
  write_file(dir / ".tmp-0123456789abcdef0123456789abcdef", "partial");
  auto r = db::library_put_ex(app(), (base() / "in" / "a.pdf").string());
  EXPECT_FALSE(r.reused);
  EXPECT_EQ(fs::path(r.path).filename(), "a.pdf");
  EXPECT_TRUE(fs::exists(dir / ".tmp-0123456789abcdef0123456789abcdef"));
}

// Nothing is created on disk, so the answer rests on the text alone: root, shard, then a digest of
// 64 digits. Paths at or below the digest folder map to that folder; 63 digits are not enough.
// Dot-dot parts are resolved before the match, so aa/../aa counts as aa.
TEST_F(FileLibraryTest, ObjectDirOfPaths) {
  auto root = db::library_root(app()).string();
  const std::string digest(64, 'a');
  const std::string obj = root + "/aa/" + digest;
  struct Case {
    std::string name, path;
    std::optional<std::string> want;
  } cases[] = {
      {"root", root, std::nullopt},
      {"shard", root + "/aa", std::nullopt},
      {"outside", (base() / "elsewhere" / "aa" / digest).string(), std::nullopt},
      {"short digest", root + "/aa/" + std::string(63, 'a') + "/f.pdf", std::nullopt},
      {"empty", "", std::nullopt},
      {"folder", obj, obj},
      {"file", obj + "/f.pdf", obj},
      {"below the file", obj + "/f.pdf/deeper", obj},
      {"backslashes", "", std::nullopt},  // checked below
      {"dot dot", root + "/aa/../aa/" + digest + "/f.pdf", obj},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == "backslashes") {
      // Mixed separators are accepted, and the answer comes back with forward slashes like obj.
      std::string p = root + "\\aa\\" + digest + "\\f.pdf";
      EXPECT_EQ(db::library_object_dir(app(), p), obj);
      // The root is matched without regard to letter case and returned as library_root spells it,
      // so differently written paths to one object give the same folder string.
      std::string upper = util::to_upper(root) + "/aa/" + digest;
      EXPECT_EQ(db::library_object_dir(app(), upper), root + "/aa/" + digest);
      continue;
    }
    EXPECT_EQ(db::library_object_dir(app(), c.path), c.want);
  }
}

// An object can be held by a job's source path, by an entry in its JSON list of split outputs, or
// by a queue item. There is one object for each of these ways and one that nothing refers to.
TEST_F(FileLibraryTest, CollectionKeepsReferencedObjects) {
  auto kept = store("k.pdf", "kept");
  auto shared = store("s.pdf", "shared");
  auto queued = store("q.pdf", "queued");
  auto loose = store("l.pdf", "loose");
  // These 2 bytes join the 5 of "loose", which gives the 2 files and 7 bytes expected below. A
  // temporary file does not hold its object back.
  write_file(fs::path(loose).parent_path() / ".tmp-ffffffffffffffffffffffffffffffff", "xx");
  add_job("k", kept);
  add_job("s1", shared);
  add_job("s2", "/elsewhere/file.pdf", {{"split", Json::array({shared}).dump()}});
  db::get_db(app()).execute(
      "INSERT INTO queue_items (filename, source_path, preset_id) VALUES ('q.pdf', ?, 'p')", {queued});

  // loose is named three times, twice as a file and once as a folder, and must be counted once.
  // The base folder and the library's root are no objects and must be passed over, not deleted.
  std::vector<std::string> all{kept, shared, queued, loose, dir_of(loose), loose, base().string(),
                               db::library_root(app()).string()};
  auto [files, bytes] = db::library_gc(app(), all);
  EXPECT_EQ(files, 2);
  EXPECT_EQ(bytes, 7);
  EXPECT_FALSE(fs::exists(dir_of(loose)));
  EXPECT_FALSE(fs::exists(fs::path(dir_of(loose)).parent_path()));  // its shard held nothing else
  for (const auto& p : {kept, shared, queued}) EXPECT_TRUE(fs::exists(p)) << p;

  // With s1 gone, the split list of s2 still names the object, so the count is 0. It is freed once
  // s2 is deleted too.
  delete_job("s1");
  EXPECT_EQ(db::library_gc(app(), std::vector<std::string>{shared}).first, 0);
  delete_job("s2");
  EXPECT_EQ(db::library_gc(app(), std::vector<std::string>{shared}).first, 1);
  EXPECT_FALSE(fs::exists(shared));
  // An empty list means no candidates. Leaving the argument out, as further down, sweeps the whole
  // library instead.
  EXPECT_EQ(db::library_gc(app(), std::vector<std::string>{}), NOTHING);

  // The whole-library sweep keeps what is referenced.
  store("z.pdf", "orphan");
  auto [swept, swept_bytes] = db::library_gc(app());
  EXPECT_EQ(swept, 1);
  EXPECT_EQ(swept_bytes, 6);
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(queued));
}

TEST_F(FileLibraryTest, AnObjectTheDiskWillNotRemoveIsKeptAndNotCountedAsFreed) {
  struct Case {
    int error;
    bool removed;  // a full disk still takes removals
  } cases[] = {{EROFS, false}, {EIO, false}, {EACCES, false}, {ENOSPC, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::strerror(c.error));
    const std::string loose = store("l.pdf", std::string("loose ") + std::strerror(c.error));
    // Set after the store, which has to succeed for there to be an object to remove.
    faults().fail_writes_under(db::library_root(app()), c.error);
    const auto result = db::library_gc(app(), std::vector<std::string>{loose});
    faults().stop_failing();
    EXPECT_EQ(fs::exists(loose), !c.removed);
    EXPECT_EQ(result.first, c.removed ? 1 : 0);
    // The content is "loose " (6 bytes) followed by the error's text, so a text of 10 characters
    // makes 16 bytes freed. A failed removal adds nothing to either number.
    EXPECT_EQ(result.second, c.removed ? static_cast<int64_t>(6 + std::strlen(std::strerror(c.error))) : 0);
    // The next collection, on a disk that takes removals again, frees it.
    if (!c.removed) {
      EXPECT_EQ(db::library_gc(app(), std::vector<std::string>{loose}).first, 1);
    }
    EXPECT_FALSE(fs::exists(loose));
  }
}

// A read error must not pass for an empty folder or an unreferenced object. One unreadable shard
// is enough to stop the full sweep, so the object called other stays as well, even if its own
// shard can be read.
TEST_F(FileLibraryTest, ALibraryTheDiskCannotReadIsKeptWhole) {
  const std::string loose = store("l.pdf", "loose");
  const std::string other = store("o.pdf", "other");
  struct Case {
    const char* name;
    std::filesystem::path unreadable;
  } cases[] = {{"the library", db::library_root(app())}, {"one shard", fs::path(dir_of(loose)).parent_path()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    faults().fail_reads_under(c.unreadable, EIO);
    EXPECT_EQ(db::library_gc(app()), NOTHING);
    EXPECT_EQ(db::library_gc(app(), std::vector<std::string>{loose}), NOTHING);
    EXPECT_TRUE(db::library_collectable(app(), {dir_of(loose)}, {}).empty());
    faults().stop_failing();
    EXPECT_TRUE(fs::exists(loose));
    EXPECT_TRUE(fs::exists(other));
  }
  // Neither object was ever referenced, so once reads work again both go in one sweep: the read
  // error alone had kept them.
  EXPECT_EQ(db::library_gc(app()).first, 2);
  EXPECT_FALSE(fs::exists(loose));
}

TEST_F(FileLibraryTest, UnreadableReferencesKeepEverything) {
  auto loose = store("l.pdf", "loose");
  // No row refers to loose, so an ordinary sweep would take it. Without the table nobody can tell
  // what is in use, and the collection must then free nothing.
  db::get_db(app()).exec("DROP TABLE jobs");
  EXPECT_EQ(db::library_gc(app()), NOTHING);
  EXPECT_TRUE(fs::exists(loose));
  db::get_db(app()).exec("CREATE TABLE jobs (id TEXT); DROP TABLE art_drops; CREATE TABLE art_drops (other TEXT)");
  EXPECT_EQ(db::library_gc(app()).first, 0);  // art_drops without its column cannot be read
  EXPECT_TRUE(fs::exists(loose));
}

// The delicate moment lies between library_put and add_job. Say r1 reuses the object of r0 while
// the collector deletes r0's row and collects: no record names the object then, and the grace time
// after a store has to protect it.
TEST_F(FileLibraryTest, StoreRacingACollectionNeverLosesAStoredFile) {
  // One thread keeps storing the same content and recording it; the other keeps deleting the record
  // and collecting the object. Every path a store returns must exist when its record is written.
  app().service<db::LibraryLock>()->set_grace_s(db::LIBRARY_STORE_GRACE_S);
  auto source = src("race.pdf", std::string(200000, 'r'));
  std::atomic<bool> stop{false};
  std::atomic<int> missing{0}, stored{0};
  // On a slow disk one side may wait out the other's write past the busy time-out: that is not what
  // this test is about, so a busy database is simply tried again.
  std::thread collector([&] {
    while (!stop) {
      try {
        auto conn = db::get_db(app());
        std::vector<std::string> dirs;
        // Read before the delete, since afterwards nothing says which objects to collect.
        for (const auto& row : conn.query("SELECT source_path FROM jobs")) dirs.push_back(row["source_path"]);
        conn.execute("DELETE FROM jobs");
        // Closed first, so this thread holds no connection of its own while the collection works
        // on the database.
        conn.close();
        db::library_gc(app(), dirs);
      } catch (const core::DbError& e) {
        // Any other database error becomes a test failure here, because an exception that leaves a
        // thread's function ends the whole process.
        if (!e.busy()) {
          ADD_FAILURE() << e.what();
          return;
        }
      }
    }
  });
  // add_job may throw out of the loop below, and destroying a thread that is still joinable ends
  // the process. Being declared last, joiner is destroyed first, while the flag and the thread it
  // refers to still exist.
  struct Joiner {
    std::atomic<bool>& stop;
    std::thread& t;
    ~Joiner() {
      stop = true;
      t.join();
    }
  } joiner{stop, collector};
  for (int i = 0; i < 80; ++i) {
    std::string p = db::library_put(app(), source.string(), "race.pdf");
    // Looked at before the row is written, while no record of this round protects the object.
    if (!fs::exists(p)) ++missing;
    // Up to six tries, attempts 0 to 5. A sixth busy answer, or an error of another kind, fails
    // the test.
    for (int attempt = 0;; ++attempt) {
      try {
        add_job("r" + std::to_string(i), p);
        break;
      } catch (const core::DbError& e) {
        if (!e.busy() || attempt == 5) throw;
      }
    }
    ++stored;
  }
  // The collector may still be finishing a round during these checks. That does not matter, as
  // both counters are written by this thread alone.
  stop = true;
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(stored, 80);
}

// A send that was not taken takes back the object its store made, unless another store has been
// handed it since, a record names it, or its store only reused an older one.
TEST_F(FileLibraryTest, AWithdrawTakesBackOnlyAnObjectNobodyElseHolds) {
  const struct {
    const char* name;
    // Runs between the store and its withdraw. The second case stores the same bytes again, so the
    // same object is handed out twice and the first store may no longer take it back.
    std::function<void(const db::LibraryPut&)> meanwhile;
    bool taken_back;
  } cases[] = {
      {"nobody else", [](const db::LibraryPut&) {}, true},
      {"another store got it", [this](const db::LibraryPut& put) { store("again.pdf", read_text(put.path)); }, false},
      {"a record names it", [this](const db::LibraryPut& put) { add_job("j1", put.path); }, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The number keeps the contents apart: with equal bytes, an object left by one case would make
    // the next store a reuse and break the assertion on put.reused.
    const std::string content = "content " + std::to_string(++n);
    const db::LibraryPut put = db::library_put_ex(app(), src("a.pdf", content).string());
    ASSERT_FALSE(put.reused);
    c.meanwhile(put);
    db::library_withdraw(app(), put);
    EXPECT_EQ(fs::exists(put.path), !c.taken_back);
  }
  // A store that reused an object never takes it back.
  const std::string kept = store("b.pdf", "kept bytes");
  // No row names this object, so it is not a record that saves it from the withdraw.
  const db::LibraryPut reused = db::library_put_ex(app(), src("c.pdf", "kept bytes").string());
  ASSERT_TRUE(reused.reused);
  db::library_withdraw(app(), reused);
  EXPECT_TRUE(fs::exists(kept));
}

// 10 + 20 + 30 bytes in three files make 60; the folders themselves are not counted. A missing
// folder gives zeros, not an error.
TEST(DirFileSize, CountsFilesAtAnyDepth) {
  MemoryFileSystem files;
  const fs::path d = "/library";
  write_file(files, d / "a" / "one", std::string(10, 'x'));
  write_file(files, d / "a" / "b" / "two", std::string(20, 'x'));
  write_file(files, d / "a" / "b" / "c" / "three", std::string(30, 'x'));
  EXPECT_EQ(db::dir_file_size(files, d / "a"), (std::pair<int64_t, int64_t>{3, 60}));
  EXPECT_EQ(db::dir_file_size(files, d / "missing"), NOTHING);
}

}  // namespace
}  // namespace tollmark::test
