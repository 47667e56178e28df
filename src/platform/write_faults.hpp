#pragma once
// Failing writes on purpose, so tests can show how every caller copes with a full, read-only or
// failing disk without root or a mounted file system (as leveldb's test Env does). The checked
// writer and the job database's file layer consult these; nothing else does.
//
// A planned failure applies to the whole process (every App in it) until stop_failing_file_writes().
// A refusing error (EROFS, EACCES, EPERM) fails the open, as a read-only disk does; any other
// (ENOSPC, EIO, ...) lets the file be created and fails its first write, its sync or its close.
// The changes of names (file_names.hpp) fail as the disk would: a new folder under every planned
// error (it takes room), a removal or a rename under every one but a full disk's (ENOSPC, EDQUOT).
// Safe from any thread.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/file_system.hpp"

namespace tollmark::platform {

// From now on, writes fail with `error` once `bytes` more bytes have been written in all (the
// write that crosses the line is cut there), and the close of a file written past it fails too.
void fail_file_writes_after(uint64_t bytes, int error);
// The `n`-th file opened for writing from now on (1: the next one) fails with `error`; the others
// are written as usual.
void fail_nth_file_write(uint64_t n, int error);
// Every file written below `folder` (the folder given as the callers name it) fails with `error`.
void fail_file_writes_under(const std::filesystem::path& folder, int error);
// Writes succeed again.
void stop_failing_file_writes();

// For the writers: the planned error (an errno value) for a file about to be opened for writing at
// `path`, or 0. Counts the open for fail_nth_file_write.
int planned_open_error(const std::filesystem::path& path);
// For the database's file layer: the planned error (an errno value) of a write to the file at
// `path` by fail_file_writes_under, or 0. Counts nothing.
int planned_folder_error(const std::filesystem::path& path);
// What a change of names is, for planned_name_error.
enum class NameChange { new_folder, removal, rename };
// For the changes of names: the planned error (an errno value) for `change` at `path`, or 0.
// fail_file_writes_under and a spent byte budget of fail_file_writes_after apply; counts nothing.
int planned_name_error(const std::filesystem::path& path, NameChange change);
// For the writers: how many of `size` bytes may be written now; `err` set when the byte budget of
// fail_file_writes_after runs out within them.
size_t planned_write_bytes(size_t size, int& err);
// For the writers: the byte budget has run out (its error in `err`).
bool write_budget_spent(int& err);

// True for an error that refuses the open itself (a read-only disk), false for one that lets the
// file be created and fails its content (a full or failing disk).
bool refuses_open(int error);

// TRANSITIONAL: the process-wide file system these switches fail, used by the writers that are not
// handed the App's yet (the overloads without a FileSystem in the writers' headers).
FileSystem& legacy_file_system();

}  // namespace tollmark::platform
