// RecordingConnection: a BTConnection for session tests and fuzzing that keeps every
// Send as one item of bytes. Alone it is a fake: Connect does nothing (the test reports
// OnConnect and feeds OnReceive to the session itself) and each send completes at once
// with 0, or with failWith when set. Around a real connection (Wrap) it forwards
// everything and only records what was sent, so a test can see how the session cut its
// sends. Made through BTPipeSession::SetConnectionFactory; the thread of the session.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/bt/wire/BTConnection.h"

namespace wire_test {

class RecordingConnection : public BT::BTConnection {
 public:
  // The last connection made (tests make one session at a time).
  static RecordingConnection*& Last() {
    static RecordingConnection* last = nullptr;
    return last;
  }
  // Factories for BTPipeSession::SetConnectionFactory.
  static BT::BTConnection* MakeFake(const BT::ConnectionContext& context, BT::BTConnectionEvent* event) {
    return Last() = new RecordingConnection(context, event, nullptr);
  }
  // inner: the real connection, made with the session as its event.
  static RecordingConnection* Wrap(const BT::ConnectionContext& context, BT::BTConnection* inner) {
    return Last() = new RecordingConnection(context, nullptr, inner);
  }

  BT::BTConnectionEvent* GetEvent() override { return m_inner ? m_inner->GetEvent() : m_event; }
  void ResetEvent() override {
    if (m_inner)
      m_inner->ResetEvent();
    m_event = nullptr;
  }
  const WYR_IPADDR& GetRemoteAddr() override { return m_inner ? m_inner->GetRemoteAddr() : m_address; }
  uint16_t GetRemotePort() override { return m_inner ? m_inner->GetRemotePort() : m_port; }
  void Destroy() override {
    if (Last() == this)
      Last() = nullptr;
    if (m_inner)
      m_inner->Destroy();
    delete this;
  }
  int32_t Connect() override {
    ++connects;
    return m_inner ? m_inner->Connect() : 0;
  }
  int32_t Send(const uint8_t* data, uint32_t length, SendCallback callback, void* user, void* extra) override {
    sends.emplace_back(data, data + length);
    if (m_inner)
      return m_inner->Send(data, length, callback, user, extra);
    callback(this, failWith, data, user, extra);
    return 0;
  }
  void StartRecv() override {
    ++startRecvs;
    if (m_inner)
      m_inner->StartRecv();
  }
  void StopRecv() override {
    ++stopRecvs;
    if (m_inner)
      m_inner->StopRecv();
  }
  void Close() override {
    ++closes;
    if (m_inner)
      m_inner->Close();
  }

  // Every send's bytes, in order.
  std::vector<std::vector<uint8_t>> sends;
  int connects = 0;
  int closes = 0;
  int startRecvs = 0;
  int stopRecvs = 0;
  // The result fake sends complete with.
  int32_t failWith = 0;

 private:
  RecordingConnection(const BT::ConnectionContext& context, BT::BTConnectionEvent* event, BT::BTConnection* inner)
      : m_event(event), m_inner(inner), m_address(context.address), m_port(context.port) {}
  ~RecordingConnection() override = default;

  BT::BTConnectionEvent* m_event;
  BT::BTConnection* m_inner;
  WYR_IPADDR m_address;
  uint16_t m_port;
};

}  // namespace wire_test
