#include "runtime/fs/tavCfgUpgrade.h"

#include <fcntl.h>

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_file.h"

namespace {

// Length of the header (separate file) or trailer (appended block): L and the magic.
constexpr uint32_t kFrameLen = 12;
// A range entry carries at least its start and length.
constexpr uint32_t kRangeEntryMin = 16;

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

uint64_t le64(const uint8_t* p) { return uint64_t{le32(p)} | (uint64_t{le32(p + 4)} << 32); }

// Bounded reader over the block: every read first checks that its bytes are there,
// and a read that does not fit consumes nothing.
class Cursor {
 public:
  Cursor(const uint8_t* p, size_t n) : p_(p), left_(n) {}
  size_t left() const { return left_; }

  bool Word(uint32_t& out) {
    if (left_ < 4) return false;
    out = le32(p_);
    Advance(4);
    return true;
  }
  bool Int32(int32_t& out) {
    uint32_t w;
    if (!Word(w)) return false;
    out = static_cast<int32_t>(w);
    return true;
  }
  bool U64(uint64_t& out) {
    if (left_ < 8) return false;
    out = le64(p_);
    Advance(8);
    return true;
  }
  bool Skip(size_t n) {
    if (left_ < n) return false;
    Advance(n);
    return true;
  }
  // A string: a 32-bit length, then that many bytes. On failure out is emptied.
  bool String(std::string& out) {
    out.clear();
    if (left_ < 4) return false;
    uint32_t n = le32(p_);
    if (n > left_ - 4) return false;
    out.assign(reinterpret_cast<const char*>(p_ + 4), n);
    Advance(4 + size_t{n});
    return true;
  }
  // A range list: a count, then per entry its length E (at least 16) and E bytes
  // whose first 16 are start and length. Entries are appended to out as read, also
  // when a later one fails.
  bool RangeList(std::vector<range>& out) {
    Cursor c = *this;
    uint32_t count;
    if (!c.Word(count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t e;
      if (!c.Word(e) || e < kRangeEntryMin || e > c.left_) return false;
      range r(le64(c.p_), le64(c.p_ + 8));
      // A range whose end would pass 2^64 runs to the end of the file.
      if (r.length > range::nlength - r.pos) r.length = range::nlength - r.pos;
      out.push_back(r);
      c.Advance(e);
    }
    *this = c;
    return true;
  }

 private:
  void Advance(size_t n) {
    p_ += n;
    left_ -= n;
  }
  const uint8_t* p_;
  size_t left_;
};

// The three range lists of fields 10 to 12; the third is read and dropped.
struct RangeLists {
  std::vector<range> writed, checked, dropped;
};

bool read_lists(Cursor& c, RangeLists& lists) {
  return c.RangeList(lists.writed) && c.RangeList(lists.checked) && c.RangeList(lists.dropped);
}

// Fields 1 to 9, common to both arrangements of the appended block. False when any
// does not fit.
bool parse_head(Cursor& c, tagConfigEntity& e, uint32_t& complete, uint64_t& size) {
  uint32_t first;
  if (!c.Word(first) || first == 0) return false;
  if (!c.Word(complete) || !c.U64(size)) return false;
  return c.String(e.Gcid) && c.String(e.Bcid) && c.String(e.CalcBcid) && c.Int32(e.OnlyUseOrigion) &&
         c.String(e.Url);
}

// Fields 10 to 15 of the current arrangement: 13 to 15 may each be missing only when
// the block ends right before them.
bool parse_current_tail(Cursor c, tagConfigEntity& e, RangeLists& lists) {
  if (!read_lists(c, lists)) return false;
  if (c.left() == 0) return true;
  if (!c.Int32(e.GcidLevel)) return false;
  if (c.left() == 0) return true;
  if (!c.String(e.Cid)) return false;
  if (c.left() == 0) return true;
  return c.Int32(e.ControlFlag);
}

// The older arrangement after field 9: GcidLevel (a multiple of 10), the three lists,
// and the end of the block.
bool parse_older_tail(Cursor c, tagConfigEntity& e, RangeLists& lists) {
  if (!c.Int32(e.GcidLevel) || e.GcidLevel % 10 != 0) return false;
  return read_lists(c, lists) && c.left() == 0;
}

bool parse_appended(const uint8_t* block, size_t len, tagConfigEntity& e, uint32_t& complete, uint64_t& size,
                    RangeLists& lists) {
  if (len < 8) return false;
  Cursor c(block, len);
  if (!parse_head(c, e, complete, size)) return false;
  if (parse_current_tail(c, e, lists)) return true;
  lists = RangeLists();
  e.GcidLevel = 0;
  e.Cid.clear();
  if (parse_older_tail(c, e, lists)) return true;
  lists = RangeLists();
  e.GcidLevel = 0;
  return false;
}

// The separate-file block: every field after the first is optional. The first field
// that does not fit ends the record there (what follows it cannot be located), a
// range list keeping the entries read before it.
bool parse_separate(const uint8_t* block, size_t len, tagConfigEntity& e, uint32_t& complete, uint64_t& size,
                    bool& size_present, RangeLists& lists) {
  Cursor c(block, len);
  uint32_t first;
  if (!c.Word(first) || first == 0) return false;
  complete = 0;
  size_present = false;
  if (!c.Word(complete)) return true;
  if (!c.U64(size)) return true;
  size_present = true;
  if (!c.Skip(8)) return true;
  if (!c.String(e.Gcid) || !c.String(e.Bcid) || !c.String(e.CalcBcid)) return true;
  if (!c.Int32(e.OnlyUseOrigion) || !c.String(e.Url)) return true;
  if (!read_lists(c, lists)) return true;
  if (!c.Int32(e.GcidLevel) || !c.String(e.Cid)) return true;
  c.Int32(e.ControlFlag);
  return true;
}

// Reads exactly n bytes at offset; false on an error or a short file.
bool read_at(uint32_t fd, uint64_t offset, uint8_t* buf, uint32_t n) {
  if (wyr_setfilepos(fd, offset) != 0) return false;
  uint32_t got = 0;
  while (got < n) {
    uint32_t count = 0;
    if (wyr_read(fd, buf + got, n - got, &count) != 0 || count == 0) return false;
    got += count;
  }
  return true;
}

// Opens the chosen file, checks the frame and reads the block. On success block
// holds L bytes and block_offset where they start.
int read_block(const std::string& file, bool separate, std::unique_ptr<uint8_t[]>& block, uint32_t& len,
               uint64_t& file_size) {
  uint32_t fd = 0;
  if (wyr_open_ex(file.c_str(), O_RDONLY, &fd) != 0) return WYR_ERR_CFG_OPEN;
  struct Closer {
    uint32_t fd;
    ~Closer() { wyr_close_ex(fd); }
  } closer{fd};
  if (wyr_filesize(fd, &file_size) != 0) return WYR_ERR_FILE_SIZE;
  if (file_size < kFrameLen) return WYR_ERR_CFG_TOO_SHORT;
  uint8_t frame[kFrameLen];
  if (!read_at(fd, separate ? 0 : file_size - kFrameLen, frame, kFrameLen)) return WYR_ERR_READ_SHORT;
  uint64_t magic = separate ? le64(frame) : le64(frame + 4);
  len = separate ? le32(frame + 8) : le32(frame);
  if (magic != TAV_OLD_CFG_MAGIC || uint64_t{len} + kFrameLen > file_size) return WYR_ERR_CFG_BAD_MAGIC;
  // Refused before anything is allocated: no block of the old format was larger.
  if (len < 4 || len > TAV_OLD_CFG_MAX_BLOCK) return WYR_ERR_PARSE;
  block.reset(new (std::nothrow) uint8_t[len]);
  if (!block) return WYR_ERR_NO_MEMORY;
  uint64_t offset = separate ? kFrameLen : file_size - kFrameLen - len;
  if (!read_at(fd, offset, block.get(), len)) return WYR_ERR_READ_SHORT;
  return SUCCESS;
}

}  // namespace

std::string tavGetOldConfigName20161031(const std::string& path) {
  if (path.empty()) return std::string();
  return path + ".cfg";
}

int tavCfgRead20161031(const std::string& path, tagConfigEntity& entity, tavOldCfgPlace* place) {
  std::string cfg = tavGetOldConfigName20161031(path);
  bool separate = !cfg.empty() && wyr_file_exist(cfg.c_str());
  std::unique_ptr<uint8_t[]> block;
  uint32_t len = 0;
  uint64_t file_size = 0;
  int rc = read_block(separate ? cfg : path, separate, block, len, file_size);
  if (rc != SUCCESS) return rc;

  entity = tagConfigEntity();
  uint32_t complete = 0;
  uint64_t size = 0;
  bool size_present = true;
  RangeLists lists;
  bool parsed = separate ? parse_separate(block.get(), len, entity, complete, size, size_present, lists)
                         : parse_appended(block.get(), len, entity, complete, size, lists);
  entity.rqWrited = RangeQueue(lists.writed);
  entity.rqCheckedBcid = RangeQueue(lists.checked);
  if (!parsed) return WYR_ERR_PARSE;
  // A size beyond the signed range is no size a file can have: treat it as unknown.
  bool size_known = complete != 0 && size_present && size <= static_cast<uint64_t>(INT64_MAX);
  entity.FileSize = size_known ? static_cast<int64_t>(size) : -1;
  if (place != nullptr) {
    place->found = true;
    place->separate = separate;
    place->file_size = file_size;
    place->keep_length = separate ? 0 : file_size - kFrameLen - len;
  }
  return SUCCESS;
}

int tavCfgRemove20161031(const std::string& path, const tavOldCfgPlace& place) {
  if (!place.found) return SUCCESS;
  if (place.separate) {
    // A ".cfg" file that stays behind is read again next time and removed by the
    // task-file cleanup; it does not touch the data.
    std::string cfg = tavGetOldConfigName20161031(path);
    if (!cfg.empty()) wyr_delete_file(cfg.c_str());
    return SUCCESS;
  }
  // Cut only the block that was read: a file whose length changed since holds other
  // bytes at its end now.
  uint64_t now = 0;
  if (wyr_filesize_by_name(path.c_str(), &now) != SUCCESS) return WYR_ERR_FILE_SIZE;
  if (now != place.file_size) return WYR_ERR_CFG_BAD_MAGIC;
  return wyr_truncate(path.c_str(), place.keep_length);
}

int tavCfgUpgrade20161031(const std::string& path, tagConfigEntity& entity) {
  tavOldCfgPlace place;
  int rc = tavCfgRead20161031(path, entity, &place);
  if (rc != SUCCESS) return rc;
  // The block must go, or it would stay inside the data file as bytes of the download.
  return tavCfgRemove20161031(path, place);
}
