#pragma once
// Facts and actions of the desktop and the operating system that Windows offers and Linux does
// not (or offers differently). Safe from any thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tollmark::platform {

// Shows an error to the operator. Here: one line on standard error (never blocks).
void message_box(const std::string& title, const std::string& text);

// The operating system's interface language as a Windows locale identifier (e.g. 0x0407 German):
// QUARVEL_UI_LANGID (decimal or 0x hex) first, else derived from LANG; nullopt when unknown.
std::optional<int> ui_language_id();
// The language code ("de") behind LANG when QUARVEL_UI_LANGID is not set; empty when unknown.
std::string ui_language_code();

// Hidden file: a leading dot here.
bool is_hidden(const std::filesystem::path& path);

// True when another process still holds the file open for writing (best effort via /proc).
bool file_held_open(const std::filesystem::path& path);

// Shows a file or folder to the operator: Explorer (the "explorer" tool of QUARVEL_TOOL_DIR here)
// started with "/select," and `path` (the Windows-style text it is to show), without waiting.
// False when Explorer cannot be started; without the tool on this machine only a log line is
// written and the answer is true.
bool reveal_in_file_manager(const std::string& path);

struct ProcessInfo {
  int pid = 0;
  std::string name;                 // executable's file name
  std::filesystem::path exe;        // full image path when readable
};
std::vector<ProcessInfo> list_processes();
std::optional<std::filesystem::path> process_exe(int pid);
// Asks a process to end (SIGTERM), waits up to `wait_s`, then kills it. True when it is gone.
bool terminate_process(int pid, double wait_s);

// Raises the number of files (sockets included) the process may hold open to the most the system
// allows it, and returns that number. Windows has no such per-process limit worth raising.
size_t raise_open_file_limit();

// Bounds the memory allocator's per-thread arenas (MALLOC_ARENAS unless told), so that many
// short-lived or many concurrent threads do not each leave an arena of freed memory behind, and
// has blocks of MALLOC_MAP_THRESHOLD_BYTES and more (request bodies, read buffers) mapped apart, so
// that they go back to the system as soon as they are freed. The free top of an arena is kept up
// to MALLOC_TRIM_THRESHOLD_BYTES: a fixed map threshold also fixes the trim threshold at its small
// default, and every freed reply of a few hundred KB was then given back and faulted in again by
// the next request. return_freed_memory() (which the handler threads call once a second at most)
// gives back the free memory between blocks in every arena and the free top of the main one, but
// the other arenas' tops shrink only when one outgrows this threshold: it bounds what each of them
// keeps after a burst, so it is the largest block an arena serves itself (at 8 MiB the arenas kept
// some 25 MB more after a mixed load, and more the longer it ran). Call it at the start, before
// any other thread runs (the bound only holds for arenas made after it).
constexpr int MALLOC_ARENAS = 16;
constexpr int MALLOC_MAP_THRESHOLD_BYTES = 1 << 20;
constexpr int MALLOC_TRIM_THRESHOLD_BYTES = MALLOC_MAP_THRESHOLD_BYTES;
void bound_malloc_arenas(int arenas = MALLOC_ARENAS);

// Gives the memory the allocator holds freed back to the system: what lies free between blocks in
// every arena, and the first arena's free top (the others' tops are bounded as above). It walks
// the arenas, so callers space their calls out. A no-op where the allocator gives freed memory
// back by itself (the Windows heap decommits its free pages).
void return_freed_memory();
// How often return_freed_memory() ran in this process (tests watch it).
uint64_t freed_memory_returns();

// Puts the calling thread into background mode (lower processor priority here: a nice value of
// 10 for the thread). A refusal is ignored; the thread runs on at its priority.
void lower_thread_priority();

}  // namespace tollmark::platform
