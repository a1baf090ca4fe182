// Fuzz target: the member services' answer parsers. The first byte picks the parser
// (trial query, trial commit, offline submit, accelerate resources) and whether the
// rest goes through the body cipher first (as a cipher text under a fixed key, or
// enciphered and deciphered again). The outcome is 0, 7010 or 7011, every text of a
// record is terminated, and every count matches its array.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/fuzz/fuzz_check.h"
#include "vipchannel/channel/protocol/AESAssistant.h"
#include "vipchannel/channel/protocol/AccResTransactionClient.h"
#include "vipchannel/channel/protocol/OfflineTransactionClient.h"
#include "vipchannel/channel/protocol/TrialTransactionClient.h"

namespace {

void touch(const char* text) {
  fuzz_check(text != nullptr);
  (void)std::strlen(text);
}

uint32_t parse(int which, const std::string& body) {
  switch (which) {
    case 0: {
      TrialTransactionClient c(nullptr, nullptr);
      const uint32_t rc = c.ResloveMsgQueryRspJson(body, &c.result());
      touch(c.result().query.message);
      touch(c.result().query.trial_key);
      return rc;
    }
    case 1: {
      TrialTransactionClient c(nullptr, nullptr);
      const uint32_t rc = c.ResloveMsgCommitRspJson(body, &c.result());
      touch(c.result().commit.trial_verify_info);
      return rc;
    }
    case 2: {
      OfflineTransactionClient c(nullptr, nullptr);
      const uint32_t rc = c.ResloveMsgSubmitRspJson(body, &c.result());
      touch(c.result().submit.message);
      return rc;
    }
    default: {
      VipComUrlFileInfo f{};
      AccResTransactionClient c(&f, 0, nullptr, nullptr);
      const uint32_t rc = c.ResloveResponseMsgJson(body, &c.result());
      const VipAccResResult& r = c.result().result;
      touch(r.message);
      fuzz_check((r.task_count == 0) == (r.tasks == nullptr));
      for (uint32_t i = 0; i < r.task_count; ++i) {
        const VipAccResTaskInfo& t = r.tasks[i];
        touch(t.gcid);
        for (uint32_t j = 0; j < t.tomrai.url_count; ++j)
          touch(t.tomrai.urls[j].url);
        for (uint32_t j = 0; j < t.pelso.peer_count; ++j)
          touch(t.pelso.peers[j].peer_id);
        for (uint32_t j = 0; j < t.dcdn_peer.peer_count; ++j)
          touch(t.dcdn_peer.peers[j].peer_id);
        for (uint32_t j = 0; j < t.dcdn_http.url_count; ++j)
          touch(t.dcdn_http.urls[j]);
        touch(t.dcdn_peer.new_task_id_text);
      }
      return rc;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  const int which = data[0] & 3;
  const int cipher = (data[0] >> 2) % 3;  // 0 plain, 1 decipher the rest, 2 round trip
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  static const unsigned char kKey[16] = {'F', 'U', 'Z', 'Z', 'K', 'E', 'Y', '0', '1', '2', '3', '4', '5', '6', '7', '8'};
  AESAssistant aes;
  fuzz_check(aes.SetKey(kKey));
  std::string body = rest;
  uint32_t rc = 0;
  if (cipher == 1) {
    body.clear();
    if (!aes.Decrypt(rest.data(), rest.size(), &body) || body.empty())
      rc = 7010;
  } else if (cipher == 2) {
    const std::string enciphered = aes.Encrypt(rest);
    fuzz_check(enciphered.size() == AESAssistant::CipherLength(rest.size()));
    body.clear();
    fuzz_check(aes.Decrypt(enciphered.data(), enciphered.size(), &body));
    fuzz_check(body == rest);
  }
  if (rc == 0)
    rc = parse(which, body);
  fuzz_check(rc == 0 || rc == 7010 || rc == 7011);
  return 0;
}
