// Crash-safe replacement of a small file's whole contents (resume records, the
// settings file).
//
// The new contents go to a temporary file beside the target (the target's path with
// ".tmp" appended), which is forced to disk and then renamed over the target with
// rename(2), and the directory is forced to disk after it. A crash at any moment
// leaves either the old contents or the new ones under the target's name, never an
// empty or half-written file; at worst a stale ".tmp" file stays behind, which the
// next replacement overwrites.
//
// Runs on the calling thread and blocks on the disk. One writer per target at a
// time (the temporary name is fixed).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Replaces the contents of path with length bytes of data. The new contents always
// come in a file made afresh with mode (0644 unless said, narrowed by the umask), so
// the target has that mode afterwards whatever it had before; a left-over temporary
// file, or a link put in its place, is removed first and never written through.
// 0; 111128 when the temporary file cannot be created or cannot be renamed over the
// target; 111133 when it cannot be written or flushed whole. On failure the target
// is unchanged and the temporary file is removed.
int wyr_replace_file(const char* path, const void* data, size_t length, mode_t mode = 0644);

// Writes length bytes of data over the contents of the existing regular file at path,
// in place, when they fit in the space the file already holds on disk (nothing needs
// allocating), and forces them to disk. For a full disk, where a replacement has no
// room for its temporary file. Unlike a replacement, a power loss during the write
// may tear the file. 0; 111128 when there is no such regular file (a link is
// refused) or the data would need more space than it holds; 111133 when it cannot
// be written or flushed whole.
int wyr_rewrite_file_in_place(const char* path, const void* data, size_t length);

// Reads the whole of a small stored file (the counterpart of a replacement) into out.
// false when it cannot be opened or read whole, or when its size lies outside 1 to
// max bytes.
bool wyr_read_whole_file(const std::string& path, uint64_t max, std::string& out);

// The temporary file name wyr_replace_file uses for path.
std::string wyr_replace_file_temp_name(const char* path);

// Test hook: called after the temporary file is complete and flushed, before the
// rename. A non-zero result stops the replacement there and is returned, leaving
// the temporary file and the old target exactly as a crash at that point would.
// Null (the default) runs nothing.
using wyr_replace_file_hook = int (*)(const char* path, const char* temp_path);
void wyr_set_replace_file_hook(wyr_replace_file_hook hook);

// Test seam: the calls that make a replacement durable, fsync(2) of a descriptor
// (the temporary file, then the directory) and rename(2), so that a test can record
// their order. A null member keeps the system's call; null restores both.
struct wyr_replace_file_calls {
  int (*sync_fd)(int fd);
  int (*rename_path)(const char* from, const char* to);
};
void wyr_set_replace_file_calls(const wyr_replace_file_calls* calls);
