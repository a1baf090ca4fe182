// Velmoraz: the reader of a .torrent file, as the folders below BitTorrent use it (the
// URL helpers take a local torrent's name from it). The BitTorrent folder makes it
// through its registration record (BtHooks.h); its operations are virtual so that
// callers reach them without linking that folder. Any one thread at a time; the
// caller owns the object and deletes it.
#pragma once

#include <cstdint>

class Velmoraz {
 public:
  virtual ~Velmoraz() = default;
  // Whether the file was read and parsed as a torrent.
  virtual bool IsLoaded() const = 0;
  // The number of files; several_files is set when the torrent has a folder.
  virtual int32_t getFilesCount(bool& several_files) = 0;
  // The torrent's folder name (UTF-8), NUL-terminated in size bytes; false when it
  // has none or it does not fit.
  virtual bool getFolderName(char* buffer, uint32_t size) = 0;
  // The name of file index (UTF-8), NUL-terminated in size bytes; false when there is
  // no such file or the name does not fit.
  virtual bool getFileName(int32_t index, char* buffer, uint32_t size) = 0;
};
