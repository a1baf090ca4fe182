// TorrentFiles: a tree of files of given sizes filled with seeded random bytes in a
// temporary folder, and its torrent made by mktorrent or libtorrent (through
// lt_peer.py). Gives libtorrent's reading of the torrent (v1 info hash, file storage
// with its pad files) and each file's SHA-256. The tree and the torrent go with the
// object.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "LtPeer.h"
#include "fsys_temp_dir.h"

class TorrentFiles {
 public:
  // The tree's top: a folder named name, or with Single a file of that name.
  explicit TorrentFiles(std::string name) : m_name(std::move(name)) {}

  // A file of size bytes at relativePath ("/"-separated) below the top folder.
  void Add(const std::string& relativePath, uint64_t size) { m_files.push_back({relativePath, size}); }
  // Makes the top itself one file of size bytes (a single-file torrent).
  void Single(uint64_t size) {
    m_single = true;
    m_files.assign(1, {std::string(), size});
  }

  // Fills the files from filler instead of random bytes: byte p of the torrent's
  // concatenated content (files in the order added, no padding) is filler(p). The
  // content a hostile peer serves, say, so that it and a libtorrent seed share a torrent.
  void Fill(std::function<uint8_t(uint64_t)> filler) { m_filler = std::move(filler); }

  // Writes the tree (seeded by seed) and makes its torrent. maker "mktorrent" or
  // "libtorrent"; mode "v1" or "hybrid" (libtorrent only: v1 and v2 with BEP 47 pad
  // files). False with error set when anything failed.
  bool Make(LtPeer& peer, const std::string& maker, const std::string& mode, uint64_t pieceLength, uint32_t seed) {
    std::mt19937_64 rng(seed);
    const std::string top = Root();
    uint64_t at = 0;
    for (const Entry& f : m_files) {
      const std::string path = m_single ? top : top + "/" + f.path;
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      std::string bytes(f.size, '\0');
      for (char& c : bytes) c = static_cast<char>(m_filler ? m_filler(at++) : rng());
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out) {
        error = "cannot write " + path;
        return false;
      }
    }
    Json::Value req;
    req["cmd"] = "make";
    req["maker"] = maker;
    req["mode"] = mode;
    req["root"] = top;
    req["out"] = TorrentPath();
    req["piece_length"] = static_cast<Json::UInt64>(pieceLength);
    req["announce"].append("http://127.0.0.1:1/announce");
    made = peer.Request(req);
    if (!made["ok"].asBool()) {
      error = made["error"].asString();
      return false;
    }
    return true;
  }

  std::string Root() const { return m_dir.path() + "/" + m_name; }
  std::string TorrentPath() const { return m_dir.path() + "/made.torrent"; }
  std::string InfoHashHex() const { return made["info_hash"].asString(); }
  // libtorrent's file storage: index, path (inside the torrent), size, offset, pad.
  const Json::Value& Files() const { return made["files"]; }
  std::string Sha256(const std::string& relativePath) const { return made["sha256"][relativePath].asString(); }

  Json::Value made;
  std::string error;

 private:
  struct Entry {
    std::string path;
    uint64_t size;
  };
  FsysTempDir m_dir;
  std::string m_name;
  bool m_single = false;
  std::vector<Entry> m_files;
  std::function<uint8_t(uint64_t)> m_filler;
};
