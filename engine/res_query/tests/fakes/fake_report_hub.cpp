#include "fake_report_hub.h"

#include "fake_hub_reader.h"

namespace fake_hub {

bool ReadQualityReport(const std::string& plain, QualityReport* out) {
  *out = QualityReport{};
  FieldReader r(plain);
  out->version = r.Get<uint32_t>();
  out->sequence = r.Get<uint32_t>();
  r.Get<uint32_t>();  // the length word (the AES mode puts the cipher's length there)
  r.Skip(6);
  r.Skip(r.Get<uint32_t>());  // the reserve block
  out->command = r.Get<uint16_t>();
  out->peerId = r.Text();
  out->timeValue = r.Get<uint32_t>();
  out->fileSize = r.Get<uint64_t>();
  out->cid = r.Text();
  out->gcid = r.Text();
  const uint32_t count = r.Get<uint32_t>();
  for (uint32_t i = 0; r.ok() && i < count; ++i) {
    QualityReportUrl u;
    u.length = r.Get<uint32_t>();
    const size_t start = r.pos();
    u.url1 = r.Text();
    u.value1 = r.Get<uint32_t>();
    u.url2 = r.Text();
    u.value2 = r.Get<uint32_t>();
    u.url3 = r.Text();
    u.value3 = r.Get<uint32_t>();
    u.recvBytes = r.Get<uint64_t>();
    u.figure1 = r.Get<uint32_t>();
    u.figure2 = r.Get<uint32_t>();
    if (r.pos() - start != u.length)
      return false;
    out->urls.push_back(u);
  }
  out->trailingValue = r.Get<uint32_t>();
  out->appId = r.Text();
  out->productFlag = r.Get<uint32_t>();
  return r.Done();
}

}  // namespace fake_hub
