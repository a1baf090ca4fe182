#include "fake_local_res_hub.h"

#include <zlib.h>

namespace fake_hub {

namespace {

void ReadHead(FieldReader& r, ClassicHead* h) {
  r.Get(&h->version);
  r.Get(&h->sequence);
  r.Get(&h->bodyLength);
  r.Get(&h->command);
}


std::string Deflate(const std::string& plain) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::string();
  std::string out(deflateBound(&z, static_cast<uLong>(plain.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

bool Inflate(const std::string& packed, std::string* out) {
  z_stream z{};
  if (inflateInit2(&z, 31) != Z_OK)
    return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  std::string buf(1 << 16, '\0');
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf.data());
    z.avail_out = static_cast<uInt>(buf.size());
    rc = inflate(&z, Z_NO_FLUSH);
    out->append(buf.data(), buf.size() - z.avail_out);
    if (out->size() > (64u << 20))
      break;
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END && z.avail_in == 0;
}

}  // namespace

bool ReadRcRequest(const std::string& plain, RcRequest* o) {
  FieldReader r(plain);
  ReadHead(r, &o->head);
  r.Text(&o->peerId);
  if (o->head.command == 53) {
    const uint32_t n = r.Get<uint32_t>();
    for (uint32_t i = 0; r.ok() && i < n; ++i) {
      RcRequest::Rc rc;
      r.Get(&rc.length);
      r.Text(&rc.tcid);
      r.Get(&rc.fileSize);
      r.Text(&rc.gcid);
      o->list.push_back(rc);
    }
    r.Get(&o->p2pCapability);
  } else {
    RcRequest::Rc rc;
    r.Text(&rc.tcid);
    r.Get(&rc.fileSize);
    r.Text(&rc.gcid);
    o->list.push_back(rc);
    if (o->head.command == 55)
      r.Get(&o->p2pCapability);
  }
  return r.Done();
}

bool ReadLocalResRequest(const std::string& plain, LocalResRequest* o) {
  FieldReader r(plain);
  ReadHead(r, &o->head);
  r.Text(&o->peerId);
  if (o->head.command != 51)
    r.Get(&o->productReleaseId);
  if (o->head.command == 105) {
    r.Get(&o->fileFormat);
    r.Text(&o->block);
  }
  if (o->head.command == 101 || o->head.command == 105)
    r.Get(&o->rcCount);
  return r.Done();
}

std::string IsOnlineBody(int32_t shouldReport) {
  std::string b;
  PutValue(b, static_cast<uint32_t>(shouldReport));
  return b;
}

std::string NeedSyncBody(uint32_t controlFlag, const std::string& host, uint32_t port) {
  std::string b;
  PutValue(b, controlFlag);
  PutText(b, host);
  PutValue(b, port);
  return b;
}

std::string LocalResListBody(const std::string& peerId, uint8_t fileFormat, const std::string& list) {
  std::string b;
  PutText(b, peerId);
  PutValue(b, fileFormat);
  PutText(b, list);
  return b;
}

uint16_t LocalResCrc(const std::string& bytes) {
  uint16_t reg = 0xFFFF;
  for (unsigned char c : bytes) {
    reg ^= c;
    for (int k = 0; k < 8; ++k)
      reg = (reg & 1) != 0 ? static_cast<uint16_t>((reg >> 1) ^ 0x8408) : static_cast<uint16_t>(reg >> 1);
  }
  return static_cast<uint16_t>(reg ^ 0xFFFF);
}

std::string PackLocalResRows(const std::vector<LocalResRow>& rows, uint8_t compression) {
  std::string body;
  PutValue(body, static_cast<uint32_t>(rows.size()));
  for (const LocalResRow& row : rows) {
    PutValue(body, row.fileSize);
    body += row.gcid;
    PutValue(body, row.hubType);
    body += row.cid;
    PutText(body, row.path);
  }
  std::string blob;
  PutValue(blob, LocalResCrc(body));
  PutValue(blob, uint16_t{0x0100});
  PutValue(blob, static_cast<uint32_t>(body.size()));
  blob += body;
  return compression == 2 ? Deflate(blob) : blob;
}

bool UnpackLocalResRows(const std::string& blob, uint8_t compression, std::vector<LocalResRow>* out) {
  std::string plain;
  if (compression == 2) {
    if (!Inflate(blob, &plain))
      return false;
  } else if (compression == 0) {
    plain = blob;
  } else {
    return false;
  }
  if (plain.size() < 8)
    return false;
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(plain[i])); };
  const uint16_t crc = static_cast<uint16_t>(byte(0) | byte(1) << 8);
  const uint32_t length = byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
  if (plain.size() != 8 + static_cast<size_t>(length) || LocalResCrc(plain.substr(8)) != crc)
    return false;
  FieldReader r(plain.substr(8));
  const uint32_t n = r.Get<uint32_t>();
  for (uint32_t i = 0; r.ok() && i < n; ++i) {
    LocalResRow row;
    r.Get(&row.fileSize);
    row.gcid = plain.substr(8 + r.pos(), 20);
    r.Skip(20);
    r.Get(&row.hubType);
    row.cid = plain.substr(8 + r.pos(), 20);
    r.Skip(20);
    r.Text(&row.path);
    out->push_back(row);
  }
  return r.Done();
}

}  // namespace fake_hub
