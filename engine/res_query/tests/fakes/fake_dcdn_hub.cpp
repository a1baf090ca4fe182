#include "fake_dcdn_hub.h"

namespace fake_hub {

bool ReadDcdnQuery(const std::string& plain, DcdnQueryRequest* o) {
  FieldReader r(plain);
  r.Get(&o->version);
  r.Get(&o->sequence);
  r.Get(&o->bodyLength);
  r.Get(&o->command);
  r.Text(&o->peerId);
  r.Text(&o->cid);
  r.Get(&o->fileSize);
  r.Text(&o->gcid);
  r.Get(&o->peerCapability);
  r.Get(&o->localIp);
  r.Get(&o->natType);
  r.Get(&o->p2pCapability);
  r.Get(&o->upnpIp);
  r.Get(&o->upnpPort);
  r.Text(&o->userId);
  r.Text(&o->text1);
  r.Text(&o->engineVersion);
  r.Text(&o->typeCode);
  r.Get(&o->rangeStart);
  r.Get(&o->rangeLength);
  r.Text(&o->text2);
  r.Get(&o->rangeFlag);
  for (std::string& t : o->texts)
    r.Text(&t);
  return r.Done();
}

std::string DcdnQueryBody(const DcdnQueryAnswer& a) {
  std::string b;
  PutText(b, a.cid);
  PutValue(b, a.fileSize);
  PutText(b, a.gcid);
  PutValue(b, static_cast<uint32_t>(a.announced < 0 ? a.peers.size() : static_cast<size_t>(a.announced)));
  for (const DcdnPeerItem& p : a.peers) {
    std::string item;
    PutText(item, p.peerId);
    PutValue(item, p.ip);
    PutValue(item, p.tcpPort);
    PutValue(item, p.udpPort);
    PutValue(item, p.attribute1);
    PutValue(item, p.attribute2);
    PutValue(item, p.capability);
    if (a.withRange) {
      PutValue(item, p.rangeStart);
      PutValue(item, p.rangeLength);
    }
    item += p.trailing;
    PutValue(b, static_cast<uint32_t>(static_cast<int64_t>(item.size()) + p.lengthDelta));
    b += item;
  }
  PutValue(b, a.dcdnId);
  PutValue(b, a.trailing);
  return b;
}

std::string DcdnQueryReply(const Request& request, uint8_t result, const std::string& body) {
  return FakeHub::ClassicReply(request, 92, result, body);
}

bool ReadDcdnUpload(const std::string& plain, DcdnUploadRequest* o) {
  FieldReader r(plain);
  r.Get(&o->version);
  r.Get(&o->sequence);
  r.Get(&o->bodyLength);
  r.Get(&o->command);
  r.Get(&o->zero);
  r.Get(&o->natType);
  r.Text(&o->channelId);
  r.Get(&o->count);
  for (uint32_t i = 0; i < o->count && r.ok(); ++i) {
    DcdnUploadRecord rec;
    r.Get(&rec.length);
    const size_t start = r.pos();
    r.Get(&rec.p2pId);
    r.Text(&rec.peerId);
    r.Get(&rec.bytes);
    r.Get(&rec.zero32);
    r.Get(&rec.zero16a);
    r.Get(&rec.zero16b);
    r.Get(&rec.zero8);
    r.Text(&rec.gcid);
    r.Text(&rec.typeCode);
    rec.lengthTrue = r.ok() && r.pos() - start == rec.length;
    o->records.push_back(rec);
  }
  r.Text(&o->peerId);
  r.Text(&o->text);
  r.Text(&o->engineVersion);
  return r.Done();
}

std::map<std::string, uint64_t> DcdnUploadBytes(const DcdnUploadRequest& r) {
  std::map<std::string, uint64_t> out;
  for (const DcdnUploadRecord& rec : r.records)
    out[rec.peerId.substr(0, rec.peerId.find('\0'))] += rec.bytes;
  return out;
}

std::string DcdnUploadReply(const Request& request, uint8_t result) {
  return FakeHub::ClassicReply(request, 94, result);
}

}  // namespace fake_hub
