// One-time migration of the old binary config record of a data file.
//
// Older versions kept a task's resume state in a binary block, either in a file
// beside the data file (the data path with ".cfg" appended) or appended to the data
// file itself behind a 12-byte trailer. When a data file has no JSON config record,
// its owner calls tavCfgUpgrade20161031 once: the block is read into a
// tagConfigEntity and removed from the disk, and the JSON record takes over (or,
// to save the JSON record in between, the read and remove halves below).
//
// Runs on the calling thread (the download thread) and blocks on the disk. Every
// length in the block is checked against the block and the file before it is used:
// the record comes from disk and may be truncated or damaged.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/fs/tagConfigEntity.h"

// Magic of the old record, stored little-endian (bytes 08 07 ... 01).
constexpr uint64_t TAV_OLD_CFG_MAGIC = 0x0102030405060708ull;
// Largest block the old format ever wrote.
constexpr uint32_t TAV_OLD_CFG_MAX_BLOCK = 4194304;

// path + ".cfg", or "" for an empty path.
std::string tavGetOldConfigName20161031(const std::string& path);

// Reads the old record of the data file at path into entity and removes it: the
// ".cfg" file beside it when that exists (it is deleted), else the block at the end
// of the data file (which is cut back to its length without the block). 0; 111143
// the chosen file cannot be opened; 111305 its size cannot be read; 111142 it is
// shorter than 12 bytes; 111132 the header, trailer or block cannot be read whole;
// 111131 wrong magic or a file shorter than the block and its frame; 111026 no
// memory; 111135 the block does not parse (nothing is removed; the entity may be
// partly filled); the system error number when the data file cannot be cut back
// (the entity is filled, but the block is still there).
int tavCfgUpgrade20161031(const std::string& path, tagConfigEntity& entity);

// Where a record read by tavCfgRead20161031 sits.
struct tavOldCfgPlace {
  bool found = false;         // a record was read
  bool separate = false;      // in path + ".cfg"; else appended to the data file
  uint64_t file_size = 0;     // appended: the data file's length with the block
  uint64_t keep_length = 0;   // appended: its length without the block and trailer
};

// The two halves of tavCfgUpgrade20161031, for an owner that must store the imported
// state elsewhere first (the JSON record) and remove the old block only then, before
// any data is written into the file. tavCfgRead20161031 reads (same codes, nothing is
// removed) and says where the block sits; tavCfgRemove20161031 removes it: the
// ".cfg" file is deleted, an appended block cut off only while the data file still
// has the length it had when read (else 111131, nothing cut); 0, 111305, or the
// system error number of the cut.
int tavCfgRead20161031(const std::string& path, tagConfigEntity& entity, tavOldCfgPlace* place);
int tavCfgRemove20161031(const std::string& path, const tavOldCfgPlace& place);
