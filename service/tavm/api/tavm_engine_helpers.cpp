// The helpers that ask the engine directly on the caller's thread: the torrent
// summary and the file name the engine derives from a URL.
#include <cstring>
#include <new>
#include <string>

#include "service/downloadlib/zv_download_api.h"
#include "service/tavm/records/tavm_records.h"
#include "service/tavm/tavm.h"

namespace {

constexpr uint32_t kFirstRoom = 10;
constexpr int32_t kRoomTooSmall = 9301;

void copyText(char* to, size_t room, const char* from, size_t from_room) {
  const size_t n = std::min(strnlen(from, from_room), room - 1);
  std::memcpy(to, from, n);
  to[n] = '\0';
}

}  // namespace

tavm_zeednet_info* tavm_get_zeednet_info(const char* torrent_path) {
  if (torrent_path == nullptr || *torrent_path == '\0')
    return nullptr;
  const uint32_t length = static_cast<uint32_t>(std::strlen(torrent_path));
  TAG_VELMORAZ_INFO info;
  info.capacity = kFirstRoom;
  info.files = new (std::nothrow) TAG_VELMORAZ_FILE_INFO[kFirstRoom];
  if (info.files == nullptr)
    return nullptr;
  int32_t rc = ZVGetVelmorazInfo(torrent_path, length, &info);
  if ((rc == kRoomTooSmall || rc == ZV_API_SUCCESS) && info.fileCount > static_cast<int32_t>(info.capacity)) {
    delete[] info.files;
    info.capacity = static_cast<uint32_t>(info.fileCount);
    info.files = new (std::nothrow) TAG_VELMORAZ_FILE_INFO[info.capacity];
    rc = info.files != nullptr ? ZVGetVelmorazInfo(torrent_path, length, &info) : kRoomTooSmall;
  }
  tavm_zeednet_info* out = nullptr;
  if (rc == ZV_API_SUCCESS && info.fileCount >= 0 && info.fileCount <= static_cast<int32_t>(info.capacity)) {
    out = new (std::nothrow) tavm_zeednet_info();
    if (out != nullptr) {
      out->files = info.fileCount > 0 ? new (std::nothrow) tavm_zeednet_file[info.fileCount] : nullptr;
      info.folderName[sizeof(info.folderName) - 1] = '\0';
      static const char kHex[] = "0123456789ABCDEF";
      std::string hash;
      for (uint8_t b : info.infoHash) {
        hash.push_back(kHex[b >> 4]);
        hash.push_back(kHex[b & 15]);
      }
      if ((info.fileCount > 0 && out->files == nullptr) || tavm_STR_SET(out->title, info.folderName) != 0 ||
          tavm_STR_SET(out->info_hash, hash) != 0) {
        tavm_zeednet_info_free(out);
        out = nullptr;
      } else {
        out->file_count = static_cast<uint32_t>(info.fileCount);
        for (int32_t i = 0; i < info.fileCount; ++i) {
          const TAG_VELMORAZ_FILE_INFO& f = info.files[i];
          out->files[i].index = static_cast<uint32_t>(f.index);
          out->files[i].offset = static_cast<uint32_t>(f.realIndex);
          out->files[i].size = static_cast<uint64_t>(f.size);
          copyText(out->files[i].name, sizeof(out->files[i].name), f.name, sizeof(f.name));
          copyText(out->files[i].path, sizeof(out->files[i].path), f.subPath, sizeof(f.subPath));
        }
      }
    }
  }
  delete[] info.files;
  return out;
}

int32_t tavm_get_filename_from_url(char* out, uint32_t size, const char* url) {
  if (out == nullptr || size == 0 || url == nullptr)
    return TAVM_ERR_ENGINE;
  if (ZVGetFileNameFromUrl(url, static_cast<uint32_t>(std::strlen(url)), out, size) != ZV_API_SUCCESS)
    return TAVM_ERR_ENGINE;
  out[size - 1] = '\0';
  const std::string clean = tavm_getValidFileName(out);
  const size_t n = std::min<size_t>(clean.size(), size - 1);
  std::memcpy(out, clean.data(), n);
  out[n] = '\0';
  return 0;
}
