#include "vipchannel/hub/commands/HubCommands.h"

#include <cstring>

namespace {

// A new buffer of length + 1 bytes: the text and a zero; a null text stays null.
const char* copy_text(const char* text, uint32_t length) {
  if (text == nullptr)
    return nullptr;
  char* out = new char[static_cast<size_t>(length) + 1];
  std::memcpy(out, text, length);
  out[length] = '\0';
  return out;
}

void free_text(const char* text) { delete[] text; }

}  // namespace

TAGSpurlaneParam* DeepCopyHubRecord(const TAGSpurlaneParam& r) {
  auto* out = new TAGSpurlaneParam(r);
  out->session = copy_text(r.session, r.session_len);
  out->gcid = copy_text(r.gcid, r.gcid_len);
  out->cid = copy_text(r.cid, r.cid_len);
  return out;
}

TAGVipFluxQueryParam* DeepCopyHubRecord(const TAGVipFluxQueryParam& r) {
  auto* out = new TAGVipFluxQueryParam(r);
  out->session = copy_text(r.session, r.session_len);
  return out;
}

TAGVipBillingTaskParam* DeepCopyHubRecord(const TAGVipBillingTaskParam& r) {
  auto* out = new TAGVipBillingTaskParam(r);
  out->session = copy_text(r.session, r.session_len);
  out->billing_text2 = copy_text(r.billing_text2, r.billing_text2_len);
  out->gcid = copy_text(r.gcid, r.gcid_len);
  out->cid = copy_text(r.cid, r.cid_len);
  out->billing_text1 = copy_text(r.billing_text1, r.billing_text1_len);
  return out;
}

void FreeHubRecord(TAGSpurlaneParam* r) {
  if (r == nullptr)
    return;
  free_text(r->session);
  free_text(r->gcid);
  free_text(r->cid);
  delete r;
}

void FreeHubRecord(TAGVipFluxQueryParam* r) {
  if (r == nullptr)
    return;
  free_text(r->session);
  delete r;
}

void FreeHubRecord(TAGVipBillingTaskParam* r) {
  if (r == nullptr)
    return;
  free_text(r->session);
  free_text(r->billing_text2);
  free_text(r->gcid);
  free_text(r->cid);
  free_text(r->billing_text1);
  delete r;
}
