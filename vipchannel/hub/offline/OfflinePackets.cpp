#include "vipchannel/hub/offline/OfflinePackets.h"

#include <cstring>
#include <optional>

#include "vipchannel/hub/base/offline_string_utils.h"
#include "vipchannel/hub/publish/publish_url.h"
#include "vipchannel/zv_common/VipChannelSettings.h"

namespace {

// The text of a zero-terminated field.
template <size_t N>
std::string field(const char (&text)[N]) {
  return std::string(text, strnlen(text, N));
}

// The first length bytes of a field (never past it), as the session texts are sent.
template <size_t N>
std::string counted(const char (&text)[N], uint64_t length) {
  const size_t n = length < N ? static_cast<size_t>(length) : N;
  return std::string(text, strnlen(text, n)) + std::string(n - strnlen(text, n), '\0');
}

template <class T>
std::vector<T> ids(const T* values, uint64_t count) {
  const size_t n = count < kOfflineMaxIds ? static_cast<size_t>(count) : kOfflineMaxIds;
  return std::vector<T>(values, values + n);
}

// A list count the rest of the reply can hold.
bool count_fits(const HubReadCursor& c, uint32_t count) {
  return count <= kOfflineMaxListEntries && static_cast<uint64_t>(count) * 4 <= c.left();
}

enum class EntryResult { kOk, kTruncated, kMismatch };

// Reads one entry: its length field, then its fields (fields() is false when the
// cursor ran out); the length must count exactly the bytes the fields took.
template <class Fn>
EntryResult read_entry(HubReadCursor& c, Fn&& fields) {
  const size_t start = c.pos();
  uint32_t length = 0;
  if (!c.Get(&length) || !fields())
    return EntryResult::kTruncated;
  return c.pos() - start == static_cast<uint64_t>(length) + 4 ? EntryResult::kOk : EntryResult::kMismatch;
}

bool skip_texts(HubReadCursor& c, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (!c.SkipText())
      return false;
  }
  return true;
}

template <class Info>
HubDecodeOutcome malformed(Info& info) {
  info.m_error = kHubReplyMalformed;
  return HubDecodeOutcome::kFinished;
}

// Reads the reply's 32-bit result word into info.m_error. Returns how decoding ends when it
// ends here: a reply too short for the word is malformed, a busy hub is asked again while the
// client may re-query; nothing when the caller reads on.
template <class Info>
std::optional<HubDecodeOutcome> read_result(HubReadCursor& c, Info& info, HubDecodeContext& context) {
  uint32_t result = 0;
  if (!c.Get(&result))
    return malformed(info);
  info.m_error = result;
  if (result == kOfflineBusy && context.RetryQuery())
    return HubDecodeOutcome::kRequeried;
  return std::nullopt;
}

// Reads count length-prefixed entries into info.tasks, each by fields(entry). Returns how
// decoding ends when an entry ends it: a truncated entry is malformed, one whose length does
// not match what its fields took ends with the mismatch code; nothing when all were read.
template <class Info, class Fields>
std::optional<HubDecodeOutcome> read_tasks(HubReadCursor& c, Info& info, uint32_t count, Fields fields) {
  using Task = typename decltype(info.tasks)::value_type;
  info.tasks.assign(count, Task{});
  for (Task& t : info.tasks) {
    const EntryResult r = read_entry(c, [&] { return fields(t); });
    if (r == EntryResult::kTruncated)
      return malformed(info);
    if (r == EntryResult::kMismatch) {
      info.m_error = kHubEntryMismatch;
      return HubDecodeOutcome::kFinished;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string MakePublishUrlForCidTask(const std::string& gcid, const std::string& cid, uint64_t file_size) {
  return make_publish_url(vip_channel_settings().publish_base, gcid, cid, file_size, kPublishMid,
                          kPublishThreshold, kPublishSrcid, kPublishVerno, kPublishDt);
}

void PreHandlerParam(offline_commit_req_param* param) {
  if (param == nullptr || param->url[0] != '\0')
    return;
  const std::string url = MakePublishUrlForCidTask(field(param->gcid), field(param->cid), param->file_size);
  std::memset(param->url, 0, sizeof(param->url));
  if (url.size() <= sizeof(param->url) - 1)
    std::memcpy(param->url, url.data(), url.size());
}

OfflineCommitRequest OfflineCommitRequest::From(const offline_commit_req_param& p) {
  OfflineCommitRequest r;
  r.session = counted(p.session, p.session_len);
  r.user_id = p.user_id;
  r.flag_a = p.flag_a;
  r.flag_b = p.flag_b;
  r.url = field(p.url);
  r.commit_text2 = field(p.commit_text2);
  r.commit_text3 = field(p.commit_text3);
  r.file_name = field(p.file_name);
  r.cid = field(p.cid);
  r.gcid = field(p.gcid);
  r.file_size = p.file_size;
  r.file_type = p.file_type;
  return r;
}

OfflineBtCommitRequest OfflineBtCommitRequest::From(const offline_bt_commit_req_param& p) {
  OfflineBtCommitRequest r;
  r.session = counted(p.session, p.session_len);
  r.user_id = p.user_id;
  r.flag_a = p.flag_a;
  r.info_hash = counted(p.info_hash, p.info_hash_len);
  r.file_name = field(p.file_name);
  r.torrent_text3 = field(p.torrent_text3);
  r.torrent_text4 = field(p.torrent_text4);
  r.file_indexes = ids(p.file_indexes, p.file_index_count);
  r.main_task_id = p.main_task_id;
  return r;
}

OfflineDeleteRequest OfflineDeleteRequest::From(const offline_delete_req_param& p) {
  OfflineDeleteRequest r;
  r.session = counted(p.session, p.session_len);
  r.user_id = p.user_id;
  r.flag_a = p.flag_a;
  r.delete_flag = p.delete_flag;
  r.task_ids = ids(p.task_ids, p.task_id_count);
  r.indexes = ids(p.indexes, p.index_count);
  return r;
}

OfflineTasklistRequest OfflineTasklistRequest::From(const offline_tasklist_req_param& p) {
  OfflineTasklistRequest r;
  r.session = counted(p.session, p.session_len);
  r.user_id = p.user_id;
  r.flag_a = p.flag_a;
  r.list_params[0] = p.list_param1;
  r.list_params[1] = p.list_param2;
  r.list_params[2] = p.list_param3;
  r.list_params[3] = p.list_param4;
  r.list_params[4] = p.list_param5;
  return r;
}

OfflineTaskRequest OfflineTaskRequest::From(const offline_task_req_param& p, const std::string& peer_id) {
  OfflineTaskRequest r;
  r.session = counted(p.session, p.session_len);
  r.user_id = p.user_id;
  r.task_ids = ids(p.task_ids, p.task_id_count);
  r.peer_id = peer_id;
  return r;
}

OfflineBtlistRequest OfflineBtlistRequest::From(const offline_btlist_req_param& p) {
  OfflineBtlistRequest r;
  r.session = counted(p.session, p.session_len);
  r.user_id = p.user_id;
  r.flag_a = p.flag_a;
  r.main_task_id = p.main_task_id;
  r.list_params[0] = p.list_param1;
  r.list_params[1] = p.list_param2;
  r.list_params[2] = p.list_param3;
  r.list_params[3] = p.list_param4;
  r.list_params[4] = p.list_param5;
  r.subtask_ids = ids(p.subtask_ids, p.subtask_id_count);
  return r;
}

OfflineUserinfoRequest OfflineUserinfoRequest::From(const offline_userinfo_req_param& p) {
  OfflineUserinfoRequest r;
  r.session = counted(p.session, p.session_len);
  r.user_id = p.user_id;
  r.flag_a = p.flag_a;
  return r;
}

bool BuildOfflineCommitPacket(const OfflineCommitRequest& r, HubPacketWriter& w) {
  WriteHubPacketHead(w, OfflinePacketHead(kOfflineCmdCommit));
  putStr(w, r.session);
  w.PutU64(r.user_id);
  w.PutU8(r.flag_a);
  w.PutU8(r.flag_b);
  w.PutU32(1);
  const size_t item_at = w.size();
  w.PutU32(0);
  putStr(w, r.url);
  putStr(w, r.commit_text2);
  putStr(w, r.commit_text3);
  putStr(w, r.file_name);
  putStr(w, r.cid);
  putStr(w, r.gcid);
  w.PutU64(r.file_size);
  w.PutU32(r.file_type);
  w.PutU32(0);
  w.SetU32At(item_at, static_cast<uint32_t>(w.size() - item_at - 4));
  return w.ok();
}

bool BuildOfflineBtCommitPacket(const OfflineBtCommitRequest& r, HubPacketWriter& w) {
  WriteHubPacketHead(w, OfflinePacketHead(kOfflineCmdBtCommit));
  putStr(w, r.session);
  w.PutU64(r.user_id);
  w.PutU8(r.flag_a);
  w.PutU8(0);  // the second flag: the record has none
  putStr(w, r.info_hash);
  putStr(w, r.file_name);
  putStr(w, r.torrent_text3);
  putStr(w, r.torrent_text4);
  w.PutU32(static_cast<uint32_t>(r.file_indexes.size()));
  for (uint32_t index : r.file_indexes)
    w.PutU32(index);
  w.PutU32(0);
  w.PutU64(r.main_task_id);
  return w.ok();
}

bool BuildOfflineDeletePacket(const OfflineDeleteRequest& r, HubPacketWriter& w) {
  WriteHubPacketHead(w, OfflinePacketHead(kOfflineCmdDelete));
  putStr(w, r.session);
  w.PutU64(r.user_id);
  w.PutU8(r.flag_a);
  w.PutU8(r.delete_flag);
  w.PutU32(static_cast<uint32_t>(r.task_ids.size()));
  for (uint64_t id : r.task_ids)
    w.PutU64(id);
  w.PutU32(static_cast<uint32_t>(r.indexes.size()));
  for (uint32_t index : r.indexes)
    w.PutU32(index);
  return w.ok();
}

bool BuildOfflineTasklistPacket(const OfflineTasklistRequest& r, HubPacketWriter& w) {
  WriteHubPacketHead(w, OfflinePacketHead(kOfflineCmdTaskList));
  putStr(w, r.session);
  w.PutU64(r.user_id);
  w.PutU8(r.flag_a);
  w.PutU32(20);
  w.PutU32(r.list_params[1]);
  w.PutU32(r.list_params[2]);
  w.PutU32(r.list_params[0]);
  w.PutU32(r.list_params[3]);
  w.PutU32(r.list_params[4]);
  return w.ok();
}

bool BuildOfflineTaskPacket(const OfflineTaskRequest& r, HubPacketWriter& w) {
  WriteHubPacketHead(w, OfflinePacketHead(kOfflineCmdTaskQuery));
  putStr(w, r.session);
  w.PutU64(r.user_id);
  w.PutU32(static_cast<uint32_t>(r.task_ids.size()));
  for (uint64_t id : r.task_ids)
    w.PutU64(id);
  putStr(w, r.peer_id);
  w.PutU64(0);
  return w.ok();
}

bool BuildOfflineBtlistPacket(const OfflineBtlistRequest& r, HubPacketWriter& w) {
  WriteHubPacketHead(w, OfflinePacketHead(kOfflineCmdBtList));
  putStr(w, r.session);
  w.PutU64(r.user_id);
  w.PutU8(r.flag_a);
  w.PutU64(r.main_task_id);
  for (uint32_t p : r.list_params)
    w.PutU32(p);
  w.PutU32(static_cast<uint32_t>(r.subtask_ids.size()));
  for (uint64_t id : r.subtask_ids)
    w.PutU64(id);
  return w.ok();
}

bool BuildOfflineUserinfoPacket(const OfflineUserinfoRequest& r, HubPacketWriter& w) {
  WriteHubPacketHead(w, OfflinePacketHead(kOfflineCmdUserInfo));
  putStr(w, r.session);
  w.PutU64(r.user_id);
  w.PutU8(r.flag_a);
  return w.ok();
}

HubDecodeOutcome DecodeOfflineCommitReply(const std::string& plain, OfflineCommitReqResponseInfo& info,
                                          HubDecodeContext& context) {
  HubReadCursor c(plain, kHubHeadLength);
  if (const auto end = read_result(c, info, context))
    return *end;
  if (info.m_error != 0) {
    context.AddStat(kStatResourceErrCode, 50001);
    return HubDecodeOutcome::kFinished;
  }
  uint32_t count = 0;
  if (!(getUTF8Str(c, info.message, sizeof(info.message)) && c.Get(&info.available_space) && c.Get(&info.value2) &&
        c.Get(&info.value3) && c.Get(&info.value4) && c.Skip(44) && c.Get(&count)))
    return malformed(info);
  info.task_count = count;
  context.AddStat("TmRespTaskNum", count);
  if (count == 0) {
    context.AddStat(kStatResourceErrCode, 50002);
    return HubDecodeOutcome::kFinished;
  }
  if (!count_fits(c, count))
    return malformed(info);
  info.tasks.assign(count, offline_commit_task_info{});
  for (offline_commit_task_info& t : info.tasks) {
    const EntryResult r = read_entry(c, [&] {
      return c.Get(&t.entry_value) && getUTF8Str(c, t.name, sizeof(t.name)) && c.Get(&t.task_id) &&
             getUTF8Str(c, t.entry_text2, sizeof(t.entry_text2)) &&
             getUTF8Str(c, t.entry_text3, sizeof(t.entry_text3)) && getStr(c, t.cid, sizeof(t.cid)) &&
             getStr(c, t.gcid, sizeof(t.gcid)) && c.Get(&t.file_size) && c.Get(&t.file_type) && c.Get(&t.value1) &&
             c.Get(&t.value2) && getStr(c, t.valid_url, sizeof(t.valid_url)) &&
             getStr(c, t.entry_text5, sizeof(t.entry_text5)) && getStr(c, t.entry_text6, sizeof(t.entry_text6)) &&
             c.Get(&t.value3) && c.Get(&t.value4) && c.Get(&t.suffix_type) && c.Get(&t.value5) && c.Get(&t.value6);
    });
    if (r == EntryResult::kTruncated)
      return malformed(info);
    context.AddStat("TmRespTaskID", t.task_id);
    context.AddStat("Gcid", field(t.gcid));
    context.AddStat("FileSize", t.file_size);
    context.AddStat("TmRespFileType", t.file_type);
    context.AddStat("ValidUrl", offline_url_without_userinfo(field(t.valid_url)));
    if (t.valid_url[0] == '\0')
      context.AddStat(kStatResourceErrCode, 50003);
    context.AddStat("TmRespSuffixType", t.suffix_type);
    if (r == EntryResult::kMismatch) {
      info.m_error = kHubEntryMismatch;
      return HubDecodeOutcome::kFinished;
    }
  }
  return HubDecodeOutcome::kFinished;
}

HubDecodeOutcome DecodeOfflineBtCommitReply(const std::string& plain, OfflineBtCommitReqResponseInfo& info,
                                            HubDecodeContext& context) {
  HubReadCursor c(plain, kHubHeadLength);
  if (const auto end = read_result(c, info, context))
    return *end;
  if (info.m_error != 0) {
    context.AddStat(kStatResourceErrCode, 40001);
    return HubDecodeOutcome::kFinished;
  }
  uint32_t subtasks = 0;
  if (!(getUTF8Str(c, info.text1, sizeof(info.text1)) && getStr(c, info.text2, sizeof(info.text2)) &&
        c.Get(&info.value1) && c.Get(&info.value2) && c.Get(&info.file_size) && c.Get(&info.value4) &&
        c.Get(&info.value5) && c.Skip(44) && c.Get(&info.main_task_id) && c.Get(&subtasks)))
    return malformed(info);
  context.AddStat("FileSize", info.file_size);
  if (static_cast<uint64_t>(subtasks) * 8 > c.left())
    return malformed(info);
  info.subtask_id_count = subtasks < kOfflineMaxIds ? subtasks : kOfflineMaxIds;
  for (uint32_t i = 0; i < subtasks; ++i) {
    uint64_t id = 0;
    if (!c.Get(&id))
      return malformed(info);
    if (i < kOfflineMaxIds)
      info.subtask_ids[i] = id;
  }
  uint32_t count = 0;
  if (!c.Get(&count))
    return malformed(info);
  info.task_count = count;
  if (count == 0)
    context.AddStat(kStatResourceErrCode, 40002);
  context.AddStat("BtTmRespTaskNum", count);
  if (!count_fits(c, count))
    return malformed(info);
  info.tasks.assign(count, offline_bt_commit_task_info{});
  for (offline_bt_commit_task_info& t : info.tasks) {
    const EntryResult r = read_entry(c, [&] {
      return c.Get(&t.value1) && c.Get(&t.value2) && getStr(c, t.text1, sizeof(t.text1)) &&
             getStr(c, t.text2, sizeof(t.text2)) && getStr(c, t.text3, sizeof(t.text3));
    });
    if (r == EntryResult::kTruncated)
      return malformed(info);
    if (t.text1[0] == '\0')
      context.AddStat(kStatResourceErrCode, 40003);
    if (r == EntryResult::kMismatch) {
      info.m_error = kHubEntryMismatch;
      return HubDecodeOutcome::kFinishedRelease;
    }
  }
  if (!(c.Get(&info.value6) && c.Get(&info.value7) && c.Get(&info.commit_time) && c.Get(&info.value8) &&
        c.Get(&info.value9)))
    return malformed(info);
  return HubDecodeOutcome::kFinished;
}

HubDecodeOutcome DecodeOfflineDeleteReply(const std::string& plain, OfflineDeleteReqResponseInfo& info,
                                          HubDecodeContext& context) {
  HubReadCursor c(plain, kHubHeadLength);
  uint32_t count = 0;
  if (!c.Get(&count) || !count_fits(c, count))
    return malformed(info);
  info.task_count = count;
  if (const auto end = read_tasks(c, info, count, [&](offline_delete_task_info& t) {
        return c.Get(&t.value) && getUTF8Str(c, t.name, sizeof(t.name)) && c.Get(&t.task_id);
      }))
    return *end;
  if (const auto end = read_result(c, info, context))
    return *end;
  if (!getUTF8Str(c, info.message, sizeof(info.message)))
    return malformed(info);
  return HubDecodeOutcome::kFinished;
}

HubDecodeOutcome DecodeOfflineTasklistReply(const std::string& plain, OfflineTasklistReqResponseInfo& info,
                                            HubDecodeContext& context) {
  HubReadCursor c(plain, kHubHeadLength);
  if (const auto end = read_result(c, info, context))
    return *end;
  if (info.m_error != 0)
    return HubDecodeOutcome::kFinished;
  if (!getUTF8Str(c, info.account, sizeof(info.account)))
    return malformed(info);
  const size_t summary_start = c.pos();
  uint32_t summary = 0;
  if (!(c.Get(&summary) && c.Skip(56) && c.SkipText() && c.SkipText() && c.Skip(8) && c.Get(&info.space_task_num) &&
        c.Skip(24) && c.SkipText() && c.Skip(30)))
    return malformed(info);
  if (c.pos() - summary_start != static_cast<uint64_t>(summary) + 4) {
    info.m_error = kHubEntryMismatch;
    return HubDecodeOutcome::kFinished;
  }
  uint32_t count = 0;
  if (!c.Get(&count) || !count_fits(c, count))
    return malformed(info);
  info.task_count = count;
  if (const auto end = read_tasks(c, info, count, [&](offline_tasklist_task_info& t) {
        if (!(c.Get(&t.task_id) && c.Skip(24) && c.Get(&t.value1) && c.Get(&t.value2) && c.Get(&t.value3) &&
              getStr(c, t.cid, sizeof(t.cid)) && getStr(c, t.gcid, sizeof(t.gcid)) &&
              getUTF8Str(c, t.file_name, sizeof(t.file_name))))
          return false;
        offline_get_file_suffix(t.file_suffix, t.file_name);
        return c.Get(&t.value4) && c.Get(&t.value5) && c.Get(&t.value6) && c.Skip(8) &&
               getStr(c, t.text1, sizeof(t.text1)) && getUTF8Str(c, t.text2, sizeof(t.text2)) &&
               getStr(c, t.text3, sizeof(t.text3)) && getStr(c, t.text4, sizeof(t.text4)) && c.Get(&t.value7) &&
               c.Get(&t.value8) && getUTF8Str(c, t.text5, sizeof(t.text5)) && getStr(c, t.text6, sizeof(t.text6)) &&
               c.SkipText() && c.Skip(4) && c.Get(&t.value9) && c.Skip(4) && c.Get(&t.value10) && c.Skip(12) &&
               c.SkipText();
      }))
    return *end;
  return HubDecodeOutcome::kFinished;
}

HubDecodeOutcome DecodeOfflineTaskReply(const std::string& plain, OfflineTaskReqResponseInfo& info,
                                        HubDecodeContext& context) {
  HubReadCursor c(plain, kHubHeadLength);
  auto bad = [&info] {
    info.m_error = static_cast<uint16_t>(kHubReplyMalformed);
    return HubDecodeOutcome::kFinished;
  };
  uint32_t count = 0;
  if (!c.Get(&count) || !count_fits(c, count))
    return bad();
  info.task_count = count;
  info.tasks.assign(count, offline_task_info{});
  for (offline_task_info& t : info.tasks) {
    const EntryResult r = read_entry(c, [&] {
      uint32_t texts = 0, groups = 0;
      if (!(c.Get(&t.entry_value) && getUTF8Str(c, t.text1, sizeof(t.text1)) && c.Get(&t.value1) &&
            getUTF8Str(c, t.text2, sizeof(t.text2)) && c.Get(&t.value2) && c.Get(&t.value3) &&
            c.Get(&t.value4[0]) && c.Get(&t.value4[1]) && c.Get(&t.value4[2]) && c.Get(&t.value4[3]) &&
            getStr(c, t.text3, sizeof(t.text3)) && getStr(c, t.text4, sizeof(t.text4)) &&
            getStr(c, t.text5, sizeof(t.text5)) && getStr(c, t.cid, sizeof(t.cid)) &&
            getStr(c, t.gcid, sizeof(t.gcid)) && c.Get(&t.value5) && c.Get(&texts) && skip_texts(c, texts) &&
            c.Get(&groups)))
        return false;
      for (uint32_t g = 0; g < groups; ++g) {
        if (!(c.SkipText() && c.SkipText() && c.Skip(12)))
          return false;
      }
      return getUTF8Str(c, t.text6, sizeof(t.text6)) && c.Get(&t.value6) && c.Get(&t.value7);
    });
    if (r == EntryResult::kTruncated)
      return bad();
    if (r == EntryResult::kMismatch) {
      t.entry_value = kHubEntryMismatch;
      return HubDecodeOutcome::kFinished;
    }
  }
  uint16_t result = 0;
  if (!c.Get(&result))
    return bad();
  info.m_error = result;
  if (result == kOfflineBusy && context.RetryQuery())
    return HubDecodeOutcome::kRequeried;
  if (result == 0 && !c.Get(&info.closing_value))
    return bad();
  return HubDecodeOutcome::kFinished;
}

HubDecodeOutcome DecodeOfflineBtlistReply(const std::string& plain, OfflineBtlistReqResponseInfo& info,
                                          HubDecodeContext& context) {
  HubReadCursor c(plain, kHubHeadLength);
  if (const auto end = read_result(c, info, context))
    return *end;
  if (info.m_error != 0)
    return HubDecodeOutcome::kFinished;
  uint32_t count = 0;
  if (!(getUTF8Str(c, info.account, sizeof(info.account)) && c.Get(&info.value1) && c.Get(&info.total_task_num) &&
        c.Get(&count)) ||
      !count_fits(c, count))
    return malformed(info);
  info.task_count = count;
  if (const auto end = read_tasks(c, info, count, [&](offline_btlist_task_info& t) {
        uint32_t texts = 0;
        return c.Get(&t.value1) && c.Get(&t.value2) && c.Get(&t.value3) && getStr(c, t.cid, sizeof(t.cid)) &&
               getStr(c, t.gcid, sizeof(t.gcid)) && getUTF8Str(c, t.text1, sizeof(t.text1)) && c.Get(&t.value4[0]) &&
               c.Get(&t.value4[1]) && c.Get(&t.value4[2]) && c.Get(&t.value4[3]) && c.Get(&t.value5) &&
               getStr(c, t.text2, sizeof(t.text2)) && getUTF8Str(c, t.text3, sizeof(t.text3)) &&
               getStr(c, t.text4, sizeof(t.text4)) && getStr(c, t.text5, sizeof(t.text5)) && c.Get(&t.value6) &&
               c.Skip(4) && getUTF8Str(c, t.text6, sizeof(t.text6)) && c.Get(&texts) && skip_texts(c, texts);
      }))
    return *end;
  return HubDecodeOutcome::kFinished;
}

HubDecodeOutcome DecodeOfflineUserinfoReply(const std::string& plain, OfflineUserinfoReqResponseInfo& info,
                                            HubDecodeContext& context) {
  HubReadCursor c(plain, kHubHeadLength);
  if (const auto end = read_result(c, info, context))
    return *end;
  if (info.m_error != 0)
    return HubDecodeOutcome::kFinished;
  offline_userinfo_fields& f = info.fields;
  if (!(getUTF8Str(c, f.account, sizeof(f.account)) && c.Get(&f.value1) && c.Get(&f.value2[0]) &&
        c.Get(&f.value2[1]) && c.Get(&f.value2[2]) && c.Get(&f.value3[0]) && c.Get(&f.value3[1]) &&
        c.Get(&f.value4[0]) && c.Get(&f.value4[1]) && getStr(c, f.text1, sizeof(f.text1)) &&
        c.Get(&f.available_space) && c.Get(&f.total_task_num) && c.Get(&f.value5[0]) && c.Get(&f.value5[1]) &&
        c.Get(&f.value5[2]) && c.Get(&f.value5[3]) && c.Get(&f.value5[4]) && c.Get(&f.value6) &&
        getStr(c, f.text2, sizeof(f.text2)) && c.Get(&f.value7) && c.Get(&f.user_type)))
    return malformed(info);
  return HubDecodeOutcome::kFinished;
}
