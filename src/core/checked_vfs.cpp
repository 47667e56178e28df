/*
 * Wraps SQLite's own file layer so that writes, truncations and syncs of named files are first put
 * to a platform::FileSystem, while the other calls pass straight on. The first CheckedVfs finds
 * the real layer and fills the method table that all open files share. Each object then registers
 * a layer of its own with its file system in pAppData; x_open copies that pointer into the open
 * file, where planned() reads it. g_real and g_methods are written once, under call_once.
 */
#include "core/checked_vfs.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <mutex>
#include <string>

#include "core/sqlite_library.hpp"
#include "platform/write_error.hpp"

namespace tollmark::core {
namespace {

// One open file: our header, then the file of the wrapped layer (its size is the layer's szOsFile).
struct CheckedFile {
  // Must stay the first member: SQLite knows the file by a pointer to this base, and of() casts it
  // back to the whole CheckedFile.
  sqlite3_file base;
  const char* path;               // SQLite keeps the name alive while the file is open
  platform::FileSystem* files;    // the file system of the layer that opened it
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

// The methods are the same for every layer; each file knows its own file system.
sqlite3_io_methods g_methods;
sqlite3_vfs* g_real = nullptr;  // SQLite's own layer, found once

CheckedFile* of(sqlite3_file* f) { return reinterpret_cast<CheckedFile*>(f); }

// Zero (SQLITE_OK) lets the caller go on to the real file; anything else is returned to SQLite
// before the real file is touched. A file without a name, such as a temporary one, is let through
// unasked. A refused sync, for example, gives SQLITE_FULL when the disk is full and
// SQLITE_IOERR_FSYNC otherwise.
int planned(sqlite3_file* f, int io_error, platform::DatabaseChange change) {
  const CheckedFile* file = of(f);
  if (!file->path || !file->files) return SQLITE_OK;
  const std::error_code ec = file->files->database_change(file->path, change);
  if (!ec) return SQLITE_OK;
  return platform::is_disk_full(ec) ? SQLITE_FULL : io_error;
}

int x_close(sqlite3_file* f) { return of(f)->real()->pMethods->xClose(of(f)->real()); }
int x_read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return of(f)->real()->pMethods->xRead(of(f)->real(), b, n, o); }
int x_write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  if (int rc = planned(f, SQLITE_IOERR_WRITE, platform::DatabaseChange::write)) return rc;
  return of(f)->real()->pMethods->xWrite(of(f)->real(), b, n, o);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (int rc = planned(f, SQLITE_IOERR_TRUNCATE, platform::DatabaseChange::truncate)) return rc;
  return of(f)->real()->pMethods->xTruncate(of(f)->real(), size);
}
int x_sync(sqlite3_file* f, int flags) {
  if (int rc = planned(f, SQLITE_IOERR_FSYNC, platform::DatabaseChange::sync)) return rc;
  return of(f)->real()->pMethods->xSync(of(f)->real(), flags);
}
int x_file_size(sqlite3_file* f, sqlite3_int64* size) { return of(f)->real()->pMethods->xFileSize(of(f)->real(), size); }
int x_lock(sqlite3_file* f, int l) { return of(f)->real()->pMethods->xLock(of(f)->real(), l); }
int x_unlock(sqlite3_file* f, int l) { return of(f)->real()->pMethods->xUnlock(of(f)->real(), l); }
int x_check_reserved(sqlite3_file* f, int* out) { return of(f)->real()->pMethods->xCheckReservedLock(of(f)->real(), out); }
int x_file_control(sqlite3_file* f, int op, void* arg) { return of(f)->real()->pMethods->xFileControl(of(f)->real(), op, arg); }
int x_sector_size(sqlite3_file* f) { return of(f)->real()->pMethods->xSectorSize(of(f)->real()); }
int x_device(sqlite3_file* f) { return of(f)->real()->pMethods->xDeviceCharacteristics(of(f)->real()); }
int x_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return of(f)->real()->pMethods->xShmMap(of(f)->real(), region, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) { return of(f)->real()->pMethods->xShmLock(of(f)->real(), offset, n, flags); }
void x_shm_barrier(sqlite3_file* f) { of(f)->real()->pMethods->xShmBarrier(of(f)->real()); }
int x_shm_unmap(sqlite3_file* f, int del) { return of(f)->real()->pMethods->xShmUnmap(of(f)->real(), del); }
int x_fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** out) { return of(f)->real()->pMethods->xFetch(of(f)->real(), o, n, out); }
int x_unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return of(f)->real()->pMethods->xUnfetch(of(f)->real(), o, p); }

int x_open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  CheckedFile* file = of(f);
  file->path = name;
  file->files = static_cast<platform::FileSystem*>(vfs->pAppData);
  // Null until the real open has run: SQLite calls xClose on a file whose pMethods is set, even
  // after a failed open, and x_close goes through the real file's table.
  file->base.pMethods = nullptr;
  const int rc = g_real->xOpen(g_real, name, file->real(), flags, out_flags);
  // Follows the real file's methods, not rc: a failed open that set them still needs its xClose.
  if (file->real()->pMethods) file->base.pMethods = &g_methods;
  return rc;
}

// This and the methods below hand on g_real, not the layer SQLite called, since the real methods
// expect their own sqlite3_vfs and our pAppData holds a FileSystem. Deletes go ahead without
// asking the file system.
int x_delete(sqlite3_vfs*, const char* name, int sync_dir) { return g_real->xDelete(g_real, name, sync_dir); }
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) { return g_real->xAccess(g_real, name, flags, out); }
int x_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) { return g_real->xFullPathname(g_real, name, n, out); }
void* x_dl_open(sqlite3_vfs*, const char* name) { return g_real->xDlOpen(g_real, name); }
void x_dl_error(sqlite3_vfs*, int n, char* out) { g_real->xDlError(g_real, n, out); }
void (*x_dl_sym(sqlite3_vfs*, void* h, const char* sym))(void) { return g_real->xDlSym(g_real, h, sym); }
void x_dl_close(sqlite3_vfs*, void* h) { g_real->xDlClose(g_real, h); }
int x_randomness(sqlite3_vfs*, int n, char* out) { return g_real->xRandomness(g_real, n, out); }
int x_sleep(sqlite3_vfs*, int us) { return g_real->xSleep(g_real, us); }
int x_current_time(sqlite3_vfs*, double* out) { return g_real->xCurrentTime(g_real, out); }
int x_last_error(sqlite3_vfs*, int n, char* out) { return g_real->xGetLastError(g_real, n, out); }
int x_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) { return g_real->xCurrentTimeInt64(g_real, out); }

void install_methods() {
  library_start();  // finding SQLite's own layer starts the library: it is configured first
  // Null asks for the default layer. No layer of ours is registered yet, so the wrapper cannot
  // find itself.
  g_real = sqlite3_vfs_find(nullptr);
  if (!g_real) return;
  g_methods = sqlite3_io_methods{};
  // Version 3 covers the table up to xUnfetch. Under version 1 SQLite would ignore the xShm
  // methods, which WAL normally needs.
  g_methods.iVersion = 3;
  g_methods.xClose = x_close;
  g_methods.xRead = x_read;
  g_methods.xWrite = x_write;
  g_methods.xTruncate = x_truncate;
  g_methods.xSync = x_sync;
  g_methods.xFileSize = x_file_size;
  g_methods.xLock = x_lock;
  g_methods.xUnlock = x_unlock;
  g_methods.xCheckReservedLock = x_check_reserved;
  g_methods.xFileControl = x_file_control;
  g_methods.xSectorSize = x_sector_size;
  g_methods.xDeviceCharacteristics = x_device;
  g_methods.xShmMap = x_shm_map;
  g_methods.xShmLock = x_shm_lock;
  g_methods.xShmBarrier = x_shm_barrier;
  g_methods.xShmUnmap = x_shm_unmap;
  g_methods.xFetch = x_fetch;
  g_methods.xUnfetch = x_unfetch;
}

std::atomic<uint64_t> g_layers{0};  // numbers the layers' names

}  // namespace

// Without a real layer or a file system the object stays unregistered and name() gives null.
CheckedVfs::CheckedVfs(std::shared_ptr<platform::FileSystem> files) : files_(std::move(files)) {
  static std::once_flag once;
  std::call_once(once, install_methods);
  if (!g_real || !files_) return;
  // SQLite finds layers by name, so each gets its own number, starting at tollmark-checked-1.
  name_ = "tollmark-checked-" + std::to_string(++g_layers);
  vfs_ = sqlite3_vfs{};
  vfs_.iVersion = 2;
  // SQLite allocates this many bytes per open file: a 24-byte header and a real file of 120 bytes
  // would make 144, with real() starting at byte 24.
  vfs_.szOsFile = static_cast<int>(sizeof(CheckedFile)) + g_real->szOsFile;
  vfs_.mxPathname = g_real->mxPathname;
  // SQLite keeps the pointers to vfs_ and to this text, so name_ must not change while the layer
  // is registered.
  vfs_.zName = name_.c_str();
  vfs_.pAppData = files_.get();
  vfs_.xOpen = x_open;
  vfs_.xDelete = x_delete;
  vfs_.xAccess = x_access;
  vfs_.xFullPathname = x_full_pathname;
  vfs_.xDlOpen = x_dl_open;
  vfs_.xDlError = x_dl_error;
  vfs_.xDlSym = x_dl_sym;
  vfs_.xDlClose = x_dl_close;
  vfs_.xRandomness = x_randomness;
  vfs_.xSleep = x_sleep;
  vfs_.xCurrentTime = x_current_time;
  vfs_.xGetLastError = x_last_error;
  vfs_.xCurrentTimeInt64 = x_current_time_int64;
  registered_ = sqlite3_vfs_register(&vfs_, 0) == SQLITE_OK;
}

CheckedVfs::~CheckedVfs() {
  if (registered_) sqlite3_vfs_unregister(&vfs_);
}

const char* CheckedVfs::name() const { return registered_ ? name_.c_str() : nullptr; }

platform::FileSystem* layer_files(const char* layer) {
  if (!layer) return nullptr;
  library_start();
  sqlite3_vfs* vfs = sqlite3_vfs_find(layer);
  // The xOpen test proves the layer is one of ours before the cast; another layer's pAppData may
  // point to anything.
  if (!vfs || vfs->xOpen != x_open) return nullptr;
  return static_cast<platform::FileSystem*>(vfs->pAppData);
}


}  // namespace tollmark::core
