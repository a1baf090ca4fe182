// ReadLocalFile: the cached reader of a finished local file, by path and size, for
// the upload side, which keeps one per served content and counts its references. It
// opens the file on first use and reports straight to the listeners. Download thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/data_manager/read/ReadDataFile.h"

class AsynFile;
struct AsynFileOp;

class ReadLocalFile : public ReadDataFile {
 public:
  enum State : int32_t { kUninit = 0, kOpening = 1, kOpen = 2, kReading = 3, kNotOpen = 5 };

  ReadLocalFile(const std::string& cid, const std::string& gcid, uint64_t size, const std::string& path,
                CheckerClockRef clock = CheckerClockRef());
  ~ReadLocalFile() override;

  void Init() override;
  void UnInit() override;
  bool GetFileData(GetDataListener* listener, const range& r, char** out) override;
  uint64_t GetFileSize() override { return m_size; }
  void AddRef() override { ++m_ref; }
  void SubRef() override { --m_ref; }
  int GetRef() override { return m_ref; }
  bool TryToRead(GetDataListener* listener, const range& r) override;
  void HandleReadFile(int result, char* buffer, uint64_t pos, uint32_t done) override;

  // True when the file exists with exactly size bytes, size not 0.
  static bool CheckLocalFile(const std::string& path, uint64_t size);
  int32_t GetState() const { return m_state; }
  const std::string& GetCid() const { return m_cid; }
  const std::string& GetGcid() const { return m_gcid; }

 protected:
  void Report(int result, GetDataListener* listener, const range& r, const char* data) override;

 private:
  struct Waiting {
    GetDataListener* listener;
    range r;
  };
  static void OnOpen(int32_t result, AsynFile* file, AsynFileOp& op, void* data);
  void RespOpen(int32_t result);

  std::string m_cid, m_gcid;
  uint64_t m_size;
  std::string m_path;
  std::unique_ptr<AsynFile> m_asyn;
  bool m_hasSize = false;
  uint64_t m_openOpId = 0;
  int32_t m_state = kUninit;
  std::vector<Waiting> m_waiting;
  int m_ref = 0;
};
