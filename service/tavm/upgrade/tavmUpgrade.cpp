#include "service/tavm/upgrade/tavmUpgrade.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/res_query/query/ProtocolHelper.h"
#include "runtime/fs/tavCfgUpgrade.h"
#include "runtime/fs/wyr_file_replace.h"
#include "runtime/types/url.h"
#include "service/tavm/manager/tavmTaskManager.h"
#include "service/tavm/task/tavmTask.h"
#include "service/tavm/task/tavm_naming.h"
#include "service/tavm/tavm.h"

namespace {

constexpr uint16_t kStoreVersion = 1;
constexpr uint32_t kCidTextLength = 40;
constexpr uint32_t kEntryBytes = 24;
constexpr uint16_t kMagnetKey = 8;

// A little-endian cursor over one record that never reads past its end.
class Cursor {
 public:
  Cursor(const uint8_t* data, uint64_t size) : m_data(data), m_size(size) {}
  bool Seek(uint64_t at) {
    if (at > m_size)
      return false;
    m_at = at;
    return true;
  }
  template <class T>
  bool Get(T& out) {
    if (m_size - m_at < sizeof(T))
      return false;
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
      v = static_cast<T>(v | static_cast<T>(static_cast<T>(m_data[m_at + i]) << (8 * i)));
    out = v;
    m_at += sizeof(T);
    return true;
  }
  bool Text(uint64_t n, std::string& out) {
    if (m_size - m_at < n)
      return false;
    out.assign(reinterpret_cast<const char*>(m_data + m_at), static_cast<size_t>(n));
    m_at += n;
    return true;
  }
  uint64_t Left() const { return m_size - m_at; }

 private:
  const uint8_t* m_data;
  uint64_t m_size;
  uint64_t m_at = 0;
};

template <class T>
T ReadAt(const uint8_t* p) {
  T v = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    v = static_cast<T>(v | static_cast<T>(static_cast<T>(p[i]) << (8 * i)));
  return v;
}

bool IsTorrentKind(uint32_t kind) { return kind == 1 || kind == 7; }

// One file's name inside its folder: no separator, no control byte, not "." or "..".
bool SafeName(const std::string& name) {
  if (name.empty() || name == "." || name == "..")
    return false;
  for (unsigned char c : name)
    if (c == '/' || c < 0x20 || c == 0x7F)
      return false;
  return true;
}

// An absolute folder without "." or ".." parts and without control bytes.
bool SafeFolder(const std::string& folder) {
  if (folder.empty() || folder[0] != '/')
    return false;
  size_t start = 1;
  while (start <= folder.size()) {
    size_t end = folder.find('/', start);
    if (end == std::string::npos)
      end = folder.size();
    const std::string part = folder.substr(start, end - start);
    if (part == "." || part == "..")
      return false;
    start = end + 1;
  }
  for (unsigned char c : folder)
    if (c < 0x20 || c == 0x7F)
      return false;
  return true;
}

bool AllHex(const std::string& text) {
  for (unsigned char c : text)
    if (!std::isxdigit(c))
      return false;
  return true;
}

enum class Read { kOk, kSkip, kStop };

// One live record of body length B, read inside its own B + 8 bytes.
Read ReadRecord(const uint8_t* record, uint64_t length, em_task& t) {
  Cursor c(record, length);
  uint16_t flags = 0;
  uint8_t folder_len = 0, name_len = 0;
  uint16_t len16 = 0, len18 = 0;
  uint32_t len20 = 0;
  c.Seek(8);
  if (!c.Get(t.task_id) || !c.Get(flags) || !c.Get(folder_len) || !c.Get(name_len) || !c.Get(len16) ||
      !c.Get(len18) || !c.Get(len20))
    return Read::kStop;
  t.kind = flags & 0x0F;
  t.state = (flags >> 4) & 0x0F;
  t.trash = (flags & 0x100) != 0;
  if (!c.Seek(44) || !c.Get(t.file_size) || !c.Get(t.downloaded) || !c.Get(t.create_time) ||
      !c.Get(t.finish_time) || !c.Seek(80))
    return Read::kStop;
  if (!c.Text(folder_len, t.folder) || !c.Text(name_len, t.file_name))
    return Read::kStop;
  if (IsTorrentKind(t.kind)) {
    if (!c.Text(len18, t.seed_path) || !c.Text(len20, t.text5))
      return Read::kStop;
    // The lists are checked whole before any entry is read.
    if (c.Left() < static_cast<uint64_t>(len16) * (2 + kEntryBytes))
      return Read::kStop;
    t.selected.resize(len16);
    for (uint16_t& n : t.selected)
      c.Get(n);
    t.entries.resize(len16);
    for (auto& e : t.entries) {
      std::string bytes;
      if (!c.Text(kEntryBytes, bytes) || bytes.size() != kEntryBytes)
        return Read::kStop;
      std::copy(bytes.begin(), bytes.end(), e.begin());
    }
    if (t.kind == 7)
      t.url = tavmUpgrade::getValueFromUserData(t.text5, kMagnetKey);
  } else {
    if (!c.Text(len16, t.url) || !c.Text(len18, t.text4) || !c.Text(len20, t.text5))
      return Read::kStop;
    if (t.kind == 2 || t.kind == 3 || t.kind == 6) {
      if (!c.Text(kCidTextLength, t.cid))
        return Read::kStop;
      if (!AllHex(t.cid))
        return Read::kSkip;
    }
  }
  if (!SafeFolder(t.folder) || !SafeName(t.file_name))
    return Read::kSkip;
  return Read::kOk;
}

}  // namespace

int32_t tavmUpgrade::getFileBuffer(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return -1;
  }
  try {
    out.assign(static_cast<size_t>(st.st_size), '\0');
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return -2;
  }
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, &out[got], out.size() - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got < out.size())
    return -3;
  return 1;
}

int32_t tavmUpgrade::parse(const uint8_t* buffer, uint64_t size, std::map<uint32_t, em_task>& tasks) {
  if (buffer == nullptr || size < 4 || ReadAt<uint16_t>(buffer + 2) != kStoreVersion)
    return -1;
  uint64_t at = kTavmOldStoreHeader;
  while (at < size && size - at >= 8) {
    const uint16_t live = ReadAt<uint16_t>(buffer + at);
    const uint32_t body = ReadAt<uint32_t>(buffer + at + 4);
    const uint64_t length = static_cast<uint64_t>(body) + 8;
    if (live > 1 || body < kTavmOldRecordMinBody || length > size - at)
      break;
    if (live == 1) {
      em_task t;
      t.record_start = at;
      const Read r = ReadRecord(buffer + at, length, t);
      if (r == Read::kStop)
        break;
      if (r == Read::kOk)
        tasks[t.task_id] = std::move(t);
    }
    at += length;
  }
  return 1;
}

std::string tavmUpgrade::getValueFromUserData(const std::string& user_data, uint16_t key) {
  const auto* p = reinterpret_cast<const uint8_t*>(user_data.data());
  const uint64_t n = user_data.size();
  if (n <= 12 || ReadAt<uint16_t>(p) != 0 || ReadAt<uint16_t>(p + 2) != 0xFFFF || ReadAt<uint16_t>(p + 6) == 0)
    return std::string();
  for (uint64_t at = 8; n - at >= 4;) {
    const uint16_t k = ReadAt<uint16_t>(p + at);
    const uint16_t len = ReadAt<uint16_t>(p + at + 2);
    at += 4;
    // An entry past the data's end ends the entries.
    if (len > n - at)
      break;
    if (k == key)
      return user_data.substr(static_cast<size_t>(at), len);
    at += len;
  }
  return std::string();
}

int32_t tavmUpgrade::getNewStateFormOld(uint32_t old_state, bool trash) {
  int32_t state;
  if (old_state <= 4)
    state = static_cast<int32_t>(old_state);
  else if (old_state == 5)
    state = 2;
  else
    state = 4;
  if (state == 0 && trash)
    state = 1;
  return state;
}

bool tavmUpgrade::decodeOldTaskCfg(const std::string& bytes, EM_OLD_TAV_CFG& out) {
  if (bytes.size() > static_cast<size_t>(INT32_MAX))
    return false;
  ProtocolHelper r(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
  const uint32_t version = r.getUint32();
  uint64_t block = 0;
  if (version == 3 || version == 4)
    block = 65536;
  else if (version == 5 || version == 6)
    block = r.getUint32();
  else
    return false;
  out = EM_OLD_TAV_CFG();
  out.file_size = r.getUint64();
  r.getUint8();
  r.getString();
  out.url = r.getString();
  r.getString();
  r.getUint32();
  const uint32_t cid_length = r.getUint32();
  const uint32_t cid_flag = r.getUint32();
  if (cid_flag != 0) {
    int32_t status = 0;
    out.cid = r.getString(static_cast<int32_t>(cid_length > static_cast<uint32_t>(INT32_MAX) ? -1 : cid_length),
                          &status);
    if (status != 1 && cid_length != 0)
      return false;
  }
  int32_t status = 0;
  const uint32_t count = r.getUint32(&status);
  if (status != 1 || static_cast<uint64_t>(count) * 8 > static_cast<uint64_t>(r.getRemain()))
    return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t first = r.getUint32();
    const uint64_t blocks = r.getUint32();
    const uint64_t start = first * block;
    uint64_t length = blocks * block;
    if (start >= out.file_size)
      length = 0;
    else if (length > out.file_size - start)
      length = out.file_size - start;
    out.ranges.push_back(range(start, length));
  }
  return true;
}

bool tavmUpgrade::encodeNewTaskCfg(const EM_OLD_TAV_CFG& cfg, std::string& out) {
  const uint64_t total = 8 + 4 + 4 + 4 + 8 + 8 + 3 * 4 + 4 + 4 + cfg.url.size() + 4 + 20 * cfg.ranges.size() + 4 +
                         4 + 4 + 4 + cfg.cid.size() + 4;
  // The engine's reader took at most this many bytes.
  if (total > kTavmOldCfgMax)
    return false;
  out.clear();
  out.reserve(static_cast<size_t>(total));
  auto put = [&out](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto text = [&](const std::string& s) {
    put(s.size(), 4);
    out += s;
  };
  put(TAV_OLD_CFG_MAGIC, 8);
  put(total - 12, 4);
  put(1, 4);
  put(cfg.file_size != 0 ? 1 : 0, 4);
  put(cfg.file_size, 8);
  put(0, 8);
  text("");
  text("");
  text("");
  put(0, 4);
  text(cfg.url);
  put(cfg.ranges.size(), 4);
  for (const range& r : cfg.ranges) {
    put(16, 4);
    put(r.pos, 8);
    put(r.length, 8);
  }
  put(0, 4);
  put(0, 4);
  put(0, 4);
  text(cfg.cid);
  put(0, 4);
  return out.size() == total;
}

int32_t tavmUpgrade::upgradeTaskFile(const std::string& path) {
  const std::string old_data = path + ".td";
  const std::string old_cfg = path + ".td.cfg";
  struct stat st;
  const bool have_old = ::stat(old_data.c_str(), &st) == 0;
  const bool have_new = ::stat(path.c_str(), &st) == 0;
  if (have_old && have_new)
    return 1;  // neither file is ours to replace
  if (have_old) {
    // Never over a file that appeared meanwhile.
    if (::renameat2(AT_FDCWD, old_data.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0 && errno == EEXIST)
      return 1;
  }
  std::string bytes;
  EM_OLD_TAV_CFG cfg;
  std::string record;
  const int32_t read = getFileBuffer(old_cfg, bytes);
  if (read == 1 && decodeOldTaskCfg(bytes, cfg)) {
    // The record lies beside the download: it keeps no user name or password of the
    // URL, and only its owner may read it. The old record goes only once the new one
    // is written.
    cfg.url = url::RemoveUserInfo(cfg.url);
    if (!encodeNewTaskCfg(cfg, record) ||
        wyr_replace_file(tavGetOldConfigName20161031(path).c_str(), record.data(), record.size(), 0600) == 0)
      ::unlink(old_cfg.c_str());
  } else if (read == 1) {
    ::unlink(old_cfg.c_str());  // unusable: nothing can be made of it
  }
  return 0;
}

// ---- Import into the task layer ----

namespace {

tavm_str Str(const std::string& s) {
  tavm_str t;
  t.data = const_cast<char*>(s.data());
  t.len = s.size();
  return t;
}

// A path inside a torrent: relative, without "." or ".." parts or control bytes.
bool SafeSubPath(const std::string& sub) {
  if (!sub.empty() && sub[0] == '/')
    return false;
  return sub.empty() || SafeFolder("/" + sub);
}

struct ZeednetInfo {
  explicit ZeednetInfo(const std::string& path) : info(tavm_get_zeednet_info(path.c_str())) {}
  ~ZeednetInfo() {
    if (info != nullptr)
      tavm_zeednet_info_free(info);
  }
  ZeednetInfo(const ZeednetInfo&) = delete;
  ZeednetInfo& operator=(const ZeednetInfo&) = delete;
  tavm_zeednet_info* info;
};

std::string FileText(const char* text, size_t capacity) { return std::string(text, strnlen(text, capacity)); }

}  // namespace

int32_t tavmUpgrade::upgrade(const std::function<bool(const std::vector<tavmTask*>&)>& commit) {
  std::string bytes;
  if (getFileBuffer(m_path, bytes) != 1)
    return 0;
  std::map<uint32_t, em_task> tasks;
  int32_t imported = 0;
  m_imported.clear();
  if (parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), tasks) == 1)
    imported = createNewTask(tasks);
  // The store is read once: a later start without the new store does not import it
  // again. It moves only once every imported task is stored.
  if (commit && !commit(m_imported))
    return imported;
  std::rename(m_path.c_str(), (m_path + ".tavm").c_str());
  return imported;
}

int32_t tavmUpgrade::createNewTask(std::map<uint32_t, em_task>& tasks) {
  int32_t imported = 0;
  for (auto it = tasks.begin(); it != tasks.end(); it = tasks.erase(it)) {
    tavmTask* task = makeTask(it->second);
    if (task == nullptr)
      continue;
    if (m_manager == nullptr || !m_manager->addImportedTask(task, it->first)) {
      delete task;
      continue;
    }
    m_imported.push_back(task);
    ++imported;
  }
  return imported;
}

tavmTask* tavmUpgrade::makeTask(const em_task& old) {
  const std::string folder = old.folder;
  const std::string name = old.file_name;
  const std::string source = "other/old_downloadlib";
  uint32_t kind = old.kind;
  int32_t type;
  std::string url;
  if (kind == 7 && !old.selected.empty())
    kind = 1;  // a magnet task whose torrent was fetched: a torrent task
  switch (kind) {
    case 0: type = TAVM_KIND_URL; url = old.url; break;
    case 1: type = TAVM_KIND_TORRENT; url = old.seed_path; break;
    case 2:
    case 3: type = TAVM_KIND_CID; url = old.cid; break;
    case 4: type = TAVM_KIND_ED2K; url = old.url; break;
    case 7: type = TAVM_KIND_MAGNET; url = old.url; break;
    default: return nullptr;
  }
  tavm_create_task_param param;
  param.type = type;
  param.download_path = Str(folder);
  param.file_name = Str(name);
  param.url = Str(url);
  param.source = Str(source);
  std::vector<uint32_t> select;
  std::string info_hash;
  std::vector<tavmSubTask> files;
  const std::string base = folder + "/" + name;
  if (type == TAVM_KIND_CID) {
    param.file_size = old.file_size;
  }
  if (type == TAVM_KIND_TORRENT) {
    ZeednetInfo z(url);
    if (z.info == nullptr)
      return nullptr;
    info_hash.assign(z.info->info_hash.data != nullptr ? z.info->info_hash.data : "", z.info->info_hash.len);
    for (uint32_t i = 0; i < z.info->file_count; ++i) {
      const tavm_zeednet_file& f = z.info->files[i];
      const std::string sub = FileText(f.path, sizeof f.path);
      const std::string file = FileText(f.name, sizeof f.name);
      // A torrent's own sub-path must stay inside the task's folder.
      if (!SafeSubPath(sub) || !SafeName(file))
        return nullptr;
      tavmSubTask st;
      st.index = static_cast<int32_t>(i);
      st.file_name = tavm_getRelativeFileName(sub, file);
      st.file_size = f.size;
      st.file_offset = static_cast<int32_t>(f.offset);
      for (size_t k = 0; k < old.selected.size(); ++k) {
        if (old.selected[k] != f.offset)
          continue;
        select.push_back(i);
        st.is_select = 1;
        st.state = getNewStateFormOld(ReadAt<uint16_t>(old.entries[k].data() + 2), false);
        st.download_size = ReadAt<uint64_t>(old.entries[k].data() + 12);
        break;
      }
      files.push_back(st);
    }
    param.info_hash = Str(info_hash);
    param.select_set = select.empty() ? nullptr : select.data();
    param.select_count = static_cast<int32_t>(select.size());
    param.max_concurrent = param.select_count;
  }
  // The data files first: a task whose file cannot come over safely is not imported.
  if (type == TAVM_KIND_TORRENT) {
    for (const tavmSubTask& f : files)
      if (f.is_select && upgradeTaskFile(base + "/" + f.file_name) != 0)
        return nullptr;
  } else if (upgradeTaskFile(base) != 0) {
    return nullptr;
  }
  auto* task = new (std::nothrow) tavmTask(m_manager);
  if (task == nullptr)
    return nullptr;
  task->m_param = tavmTask::CreateParamDup(&param);
  if (task->m_param == nullptr) {
    delete task;
    return nullptr;
  }
  task->m_inRubbish = old.trash ? 1 : 0;
  task->m_state = getNewStateFormOld(old.state, old.trash);
  task->m_createTime = static_cast<int32_t>(old.create_time);
  task->m_updateTime = static_cast<int32_t>(old.create_time);
  task->m_finishTime = static_cast<int32_t>(old.finish_time);
  task->m_fileSize = old.file_size;
  task->m_downloadSize = old.downloaded;
  if (type == TAVM_KIND_TORRENT) {
    task->m_files = files;
    task->m_btCreateFlag = 1;
  } else {
    tavmSubTask st;
    st.file_size = old.file_size;
    st.download_size = old.downloaded;
    st.state = task->m_state;
    st.file_name = name;
    st.file_name_type = 1;
    task->m_files.push_back(st);
  }
  return task;
}
