#include "fake_tracker_hub.h"

namespace fake_hub {

bool ReadTrackerQuery(const std::string& plain, TrackerQueryRequest* out) {
  FieldReader r(plain);
  r.Get(&out->version);
  r.Get(&out->sequence);
  r.Get(&out->bodyLength);
  r.Get(&out->command);
  r.Get(&out->firstValue);
  r.Get(&out->flag);
  r.Text(&out->gcid);
  r.Get(&out->fileSize);
  r.Text(&out->peerId);
  r.Get(&out->localIp);
  r.Get(&out->localTcpPort);
  r.Get(&out->oneByte);
  r.Get(&out->natType);
  r.Get(&out->reserved8);
  r.Get(&out->reserved64);
  r.Get(&out->capability);
  r.Get(&out->reserved32);
  r.Get(&out->upnpIp);
  r.Get(&out->upnpPort);
  r.Get(&out->p2pCapability);
  r.Get(&out->localUdpPort);
  r.Get(&out->flag2);
  r.Text(&out->partner);
  r.Get(&out->reservedLast);
  return r.Done();
}

bool ReadTrackerReport(const std::string& plain, TrackerReportRequest* out) {
  FieldReader r(plain);
  r.Get(&out->version);
  r.Get(&out->sequence);
  r.Get(&out->bodyLength);
  r.Get(&out->command);
  r.Text(&out->peerId);
  uint32_t count = 0;
  r.Get(&count);
  for (uint32_t i = 0; i < count && r.ok() && i < 1000; ++i) {
    TrackerReportFile f;
    r.Get(&f.recordLength);
    r.Text(&f.cid);
    r.Get(&f.fileSize);
    r.Text(&f.gcid);
    out->files.push_back(f);
  }
  r.Get(&out->p2pCapability);
  return r.Done() && out->files.size() == count;
}

namespace {

void PutPeers(std::string& b, const std::vector<TrackerPeer>& peers, int64_t count) {
  PutValue(b, static_cast<uint32_t>(count < 0 ? peers.size() : static_cast<uint64_t>(count)));
  for (const TrackerPeer& p : peers) {
    PutText(b, p.peerId);
    PutValue(b, p.ip);
    PutValue(b, p.tcpPort);
    PutValue(b, p.udpPort);
    PutValue(b, p.attribute1);
    PutValue(b, p.attribute2);
    PutValue(b, p.capability);
    PutValue(b, p.blocks);
    b += p.blockBytes;
  }
}

}  // namespace

std::string TrackerQueryBody(const TrackerAnswer& a) {
  std::string b;
  PutPeers(b, a.first, a.firstCount);
  PutPeers(b, a.second, -1);
  PutValue(b, a.value);
  PutValue(b, a.trailing);
  return b;
}

std::string TrackerQueryReply(const Request& request, uint8_t result, const std::string& body) {
  return FakeHub::ClassicReply(request, 236, result, body);
}

}  // namespace fake_hub
