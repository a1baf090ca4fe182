#include "fake_peer_hub.h"

namespace fake_hub {

bool ReadPeerQuery(const std::string& plain, PeerQueryRequest* o) {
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
  r.Get(&o->levelResource);
  r.Get(&o->resourceCapbility);
  r.Get(&o->serverResNum);
  r.Get(&o->querySq);
  r.Get(&o->p2pCapability);
  r.Get(&o->upnpIp);
  r.Get(&o->upnpPort);
  r.Get(&o->rscType);
  r.Text(&o->partnerId);
  r.Get(&o->productFlag);
  return r.Done();
}

std::string PeerQueryBody(const PeerQueryAnswer& a) {
  std::string b;
  PutText(b, a.cid);
  PutValue(b, a.fileSize);
  PutText(b, a.gcid);
  PutValue(b, a.levelResource);
  PutValue(b, static_cast<uint32_t>(a.announced < 0 ? a.peers.size() : static_cast<size_t>(a.announced)));
  for (const PeerRecord& p : a.peers) {
    std::string rec;
    PutText(rec, p.peerId);
    PutText(rec, p.extra);
    PutValue(rec, p.ip);
    PutValue(rec, p.tcpPort);
    PutValue(rec, p.udpPort);
    PutValue(rec, p.attribute1);
    PutValue(rec, p.attribute2);
    PutValue(rec, p.capability);
    rec += p.trailing;
    PutValue(b, static_cast<uint32_t>(static_cast<int64_t>(rec.size()) + p.lengthDelta));
    b += rec;
  }
  PutValue(b, a.totalPeers);
  PutValue(b, a.reportTime);
  return b;
}

std::string PeerQueryReply(const Request& request, uint8_t result, const std::string& body) {
  return FakeHub::ClassicReply(request, 60, result, body);
}

namespace {

bool ReadHead(FieldReader& r, DphubHead* h) {
  r.Get(&h->version);
  r.Get(&h->sequence);
  r.Get(&h->bodyLength);
  r.Get(&h->command);
  r.Get(&h->zero1);
  r.Get(&h->zero2);
  const size_t start = r.pos();
  DphubHeader& d = h->header;
  r.Text(&d.peerId);
  r.Get(&d.peerCapability);
  r.Get(&d.regionId);
  r.Get(&d.ownerId);
  r.Get(&d.clientLength);
  const size_t client = r.pos();
  r.Text(&d.appName);
  r.Get(&d.build);
  r.Get(&d.productFlag);
  r.Text(&d.engineVersion);
  if (r.ok() && r.pos() - client != d.clientLength)
    return false;
  d.size = r.pos() - start;
  return r.ok();
}

void PutNodeFields(std::string& b, const DphubNode& n) {
  PutValue(b, n.id);
  PutValue(b, n.type);
  PutText(b, n.host);
  PutValue(b, n.port);
}

std::string FileHead(const DphubFileAnswer& a) {
  std::string b;
  PutText(b, a.cid);
  PutText(b, a.gcid);
  PutValue(b, a.fileSize);
  PutValue(b, uint32_t{0x40000});  // block size
  PutValue(b, uint16_t{0});        // resource level
  PutValue(b, uint32_t{0});        // resources in the world
  PutValue(b, uint32_t{0});        // retry interval
  std::string up;
  PutNodeFields(up, a.up);
  PutValue(b, static_cast<uint32_t>(static_cast<int64_t>(up.size()) + a.upDelta));
  return b + up;
}

}  // namespace

bool ReadDphubOwner(const std::string& plain, DphubOwnerRequest* o) {
  FieldReader r(plain);
  if (!ReadHead(r, &o->head))
    return false;
  r.Get(&o->lastQueryStamp);
  return r.Done();
}

bool ReadDphubFile(const std::string& plain, DphubFileRequest* o) {
  FieldReader r(plain);
  if (!ReadHead(r, &o->head))
    return false;
  r.Get(&o->fileRcLength);
  const size_t file = r.pos();
  r.Text(&o->cid);
  r.Text(&o->gcid);
  r.Get(&o->fileSize);
  r.Get(&o->fileValue1);
  r.Get(&o->fileValue2);
  r.Get(&o->fileValue3);
  r.Get(&o->fileValue4);
  r.Text(&o->fileText);
  if (r.ok() && r.pos() - file != o->fileRcLength)
    return false;
  r.Get(&o->resourceCapbility);
  r.Get(&o->maxRes);
  r.Get(&o->levelResource);
  r.Get(&o->speedUp);
  r.Get(&o->p2pCapability);
  r.Get(&o->localIp);
  r.Get(&o->upnpIp);
  r.Get(&o->upnpPort);
  r.Get(&o->natType);
  r.Get(&o->introducerNode);
  r.Get(&o->curPeer);
  r.Get(&o->totalQueryTimes);
  r.Get(&o->nodeQueryTimes);
  r.Get(&o->requestFrom);
  return r.Done();
}

std::string DphubOwnerBody(const DphubOwnerAnswer& a) {
  std::string b;
  PutValue(b, a.regionId);
  PutValue(b, a.ownerId);
  PutText(b, a.ownerHost);
  PutValue(b, a.ownerPort);
  PutValue(b, a.timeStamp);
  PutValue(b, a.queryInterval);
  PutValue(b, uint32_t{0});
  PutText(b, "");
  return b;
}

std::string DphubRcBody(const DphubFileAnswer& a) {
  std::string b = FileHead(a);
  PutValue(b, static_cast<uint32_t>(a.announced < 0 ? a.peers.size() : static_cast<size_t>(a.announced)));
  for (const DphubPeer& p : a.peers) {
    std::string rec;
    PutText(rec, p.peerId);
    PutValue(rec, p.capability);
    PutValue(rec, p.ip);
    PutValue(rec, p.tcpPort);
    PutValue(rec, p.udpPort);
    PutValue(rec, p.attribute1);
    PutValue(rec, p.attribute2);
    PutValue(rec, uint16_t{0});
    PutValue(rec, uint16_t{0});
    PutValue(rec, uint8_t{0});
    PutText(rec, "");
    rec += p.trailing;
    PutValue(b, static_cast<uint32_t>(static_cast<int64_t>(rec.size()) + p.lengthDelta));
    b += rec;
  }
  return b;
}

std::string DphubNodeBody(const DphubFileAnswer& a) {
  std::string b = FileHead(a);
  PutValue(b, static_cast<uint32_t>(a.announced < 0 ? a.nodes.size() : static_cast<size_t>(a.announced)));
  for (const DphubNode& n : a.nodes) {
    std::string rec;
    PutNodeFields(rec, n);
    PutValue(b, static_cast<uint32_t>(rec.size()));
    b += rec;
  }
  return b;
}

}  // namespace fake_hub
