// Synchronous file and directory functions of the platform layer, over POSIX.
//
// They run on whatever thread calls them and block there; asynchronous file work goes
// through the file-system thread, whose handlers call these. A file is a POSIX
// descriptor held as an unsigned 32-bit number. Paths are zero-terminated byte texts
// of 1 to 1023 characters. Results are 0, the system's error number (errno), or the
// layer's own codes from wyr_errno.h; -1 where a function says so.
#pragma once

#include <cstdint>

struct iovec;
#include <string>

// One piece of a gathered write.
struct TAG_WYR_FS_WRITEV_INFO {
  const char* data;  // first byte of the piece
  uint32_t len;      // bytes in the piece
};

// The most entries one gathered write takes.
constexpr uint32_t WYR_WRITEV_MAX_ENTRIES = 128;
// The longest path text, without its terminator.
constexpr int32_t WYR_MAX_PATH_LEN = 1023;

// ---- Files ----

// Opens path with the POSIX flags; a file that O_CREAT makes gets mode 0644 under the
// umask, and the mode of an existing file is never changed. 22 for a null path or out
// pointer and for a path that is empty or longer than 1023 characters (the system is
// not called then); else 0 or errno.
int wyr_open_ex(const char* path, int32_t flags, uint32_t* out_fd);
int wyr_close_ex(uint32_t fd);
// One read, repeated only while interrupted; *out_count may be short (0 at the end).
int wyr_read(uint32_t fd, void* buf, uint32_t size, uint32_t* out_count);
// One write, repeated only while interrupted, then fsync. *out_count may be short:
// the caller must compare it with len (or use a writer below that does).
int wyr_write(uint32_t fd, const void* data, uint32_t len, uint32_t* out_count);
// Gathered write of up to 128 entries, without fsync. Calls writev until every byte is
// written or a call fails: a failing call returns its errno, a call that writes
// nothing returns errno or 111133. *out_count always holds the bytes written, so a
// caller sees how far a failed write got; on 0 it equals the sum of the lengths.
// 111041 for more than 128 entries or a sum above 4 GiB - 1.
int wyr_write_v(uint32_t fd, const TAG_WYR_FS_WRITEV_INFO* entries, uint32_t count,
                uint32_t* out_count);
// The system call behind wyr_pwrite_v (pwritev's form); tests pass a stingy one.
typedef long (*wyr_pwritev_call)(int fd, const struct iovec* iov, int count, int64_t offset);
// As wyr_write_v at file position pos, without moving the descriptor's position:
// one pwritev per step instead of a seek and a writev, a short step continued from
// the byte it reached. call null: the system's pwritev.
int wyr_pwrite_v(uint32_t fd, uint64_t pos, const TAG_WYR_FS_WRITEV_INFO* entries, uint32_t count,
                 uint32_t* out_count, wyr_pwritev_call call = nullptr);
// Starts write-back of the bytes [pos, pos + length) of fd without waiting for it
// (sync_file_range), so that a later fdatasync finds little left. Best effort: a
// descriptor that cannot (a pipe, a file system without it) is left as it is.
void wyr_start_writeback(uint32_t fd, uint64_t pos, uint64_t length);
// fsync.
int wyr_flush(uint32_t fd);
// Seeks to offset from the file's start.
int wyr_setfilepos(uint32_t fd, uint64_t offset);
// Size from the descriptor's status; 0 is written first.
int wyr_filesize(uint32_t fd, uint64_t* out_size);
int wyr_filesize_by_name(const char* path, uint64_t* out_size);
// Truncates (or extends) path to len bytes.
int wyr_truncate(const char* path, uint64_t len);
// -1 when the target exists (its link status is read); else rename.
int wyr_rename_file(const char* from, const char* to);
// Copies source over target, truncating it (created 0644 when missing). -1 when the
// source's link status cannot be read, or when source and target are the same file
// (same text, or same device and inode); an open's errno when one cannot be opened;
// -1 for a directory source and for a failed read or write (a directory is refused
// before the target is touched).
int wyr_copy_file(const char* source, const char* target);
int wyr_delete_file(const char* path);
// True when the link status of the path can be read.
bool wyr_file_exist(const char* path);
// True when the path itself (not a link's target) is a directory.
bool wyr_dir_exist(const char* path);
// Reserves nothing; returns 0.
int wyr_alloc_file_size(uint32_t fd, uint64_t size);
// Does nothing; returns 0.
int wyr_check_file_id_all_closed();
// The text after the last slash or backslash, the whole path without either, null
// for null.
const char* wyr_get_file_name(const char* path);
// Buffered writing: collects data in buffer (capacity bytes, *fill in use) and writes
// it out with wyr_write when the new data would not fit; data larger than the capacity
// is written directly. Every write is completed or the call fails (errno, or 111133
// when the system takes nothing): when the buffer cannot be written out, the new data
// is not taken and the buffer keeps exactly the bytes that did not reach the file
// (*fill says how many), so nothing is dropped silently and a retry writes nothing
// twice. Flush the
// rest with wyr_write_all.
int wyr_write_save_to_buffer(uint32_t fd, char* buffer, uint32_t capacity, uint32_t* fill,
                             const char* data, uint32_t len);
// Writes all len bytes with wyr_write, looping over short writes; 111133 when the
// system takes nothing.
int wyr_write_all(uint32_t fd, const void* data, uint32_t len);

// ---- Directories and paths ----

// Copies path into out with every run of slashes and backslashes turned into one '/'.
// The output is zero-filled first; *out_len gets the characters written. 111041 for
// a null argument or a path not within 1 to 1023 characters; 111039 when the output
// does not fit the capacity.
int wyr_format_filepath(const char* path, char* out, int32_t capacity, int32_t* out_len);
// wyr_format_filepath, then a closing '/' when missing (111144 when the result is
// empty or no room is left for it).
int wyr_format_dirpath(const char* path, char* out, int32_t capacity, int32_t* out_len);
// Checks the length (111041), then wyr_format_dirpath through a 1024-byte buffer.
int wyr_format_conv_dirpath(const char* path, char* out, int32_t capacity, int32_t* out_len);
// Copies len bytes of path unchanged and terminates them; out must hold len + 1 bytes.
// 111041 for a null argument or a length not within 1 to 1023.
int wyr_conv_path(const char* path, int32_t len, char* out, int32_t* out_len);
// Makes the directory and any missing parents (mode 0777 under the umask). 0 when it
// exists as a directory afterwards; 111083 when a plain file is in the way or it was
// not made; the formatting errors above; else errno.
int wyr_mkdir(const char* path);
// Makes path (written to and restored), first its parent when that is missing.
int recursive_mkdir(char* path);
// Deletes a directory tree; links are removed, never followed, also when path itself
// is one (that is refused as a directory that cannot be opened). 0, 1 when a directory
// cannot be opened or removed, 2 (plus one per level below) for an entry.
int wyr_recursive_rmdir(const char* path);
// The recursive step: buf holds used characters of a directory path ending in '/'.
// The walk below it goes by directory descriptors, never by path.
int recursive_rmdir(char* buf, int32_t used, int32_t capacity);
// Test seam: called with an entry's path after its link status was read and before it
// is opened or removed, so that a test can swap the entry in between as another local
// user could. Null (the default) runs nothing.
using wyr_rmdir_entry_hook = void (*)(const char* path);
void wyr_set_rmdir_entry_hook(wyr_rmdir_entry_hook hook);
// Appends '/' unless path ends with one, then name. Returns 0.
int append_path(std::string& path, const std::string& name);
