#include "runtime/identity/NetworkAliveMonitor.h"

#include "runtime/identity/PingAlive.h"
#include "runtime/identity/wyr_engine_hooks.h"
#include "runtime/threads/zvTimer.h"

namespace {

constexpr uint32_t kDigit8 = 100000000;
constexpr uint32_t kCompleteMark = 1000000000;

bool PingAnswered() {
  PingAlive* ping = PingAlive::GetInstance();
  return ping != nullptr && ping->GetAliveState(nullptr) > 0;
}

}  // namespace

NetworkAliveMonitor::NetworkAliveMonitor() {
  m_createMs = PingAlive::Now();
  PingAlive* ping = PingAlive::CreateInstance();
  if (ping != nullptr && ping->TryDoPingAlive())
    ArmPingWait();
  else
    HandleConnSet(kKindPing, PingAnswered());
}

NetworkAliveMonitor::~NetworkAliveMonitor() {
  Cancel(m_longTimerId);
  Cancel(m_pingTimerId);
  PingAlive::ReleaseInstance();
}

void NetworkAliveMonitor::Cancel(uint64_t& id) {
  if (id == 0)
    return;
  zvTimer* timer = PingAlive::Timer();
  if (timer != nullptr)
    timer->CancelTimer(id);
  id = 0;
}

void NetworkAliveMonitor::ArmLong() {
  Cancel(m_longTimerId);
  zvTimer* timer = PingAlive::Timer();
  if (timer != nullptr)
    m_longTimerId = timer->StartTimer(kLongTimerMs, 0, &NetworkAliveMonitor::OnLongTimer, this, nullptr);
}

void NetworkAliveMonitor::ArmPingWait() {
  Cancel(m_pingTimerId);
  zvTimer* timer = PingAlive::Timer();
  if (timer != nullptr)
    m_pingTimerId = timer->StartTimer(kPingWaitMs, 0, &NetworkAliveMonitor::OnPingWaitTimer, this, nullptr);
}

void NetworkAliveMonitor::HandleConnSet(uint32_t kind, bool ok) {
  if (m_mask < kAllSeen) {
    HandleFirstConnSet(kind, ok);
    return;
  }
  if (kind != kKindPing)
    return;
  uint32_t digit = (ok ? 4u : 0u) + (m_queryFlag ? 2u : 0u) + (m_originFlag ? 1u : 0u);
  uint32_t units = m_historyCode % 10;
  // Digits 2..8 move one place down, the tens digit drops out, the new one is digit 8.
  m_historyCode = units + (m_historyCode % kCompleteMark / 100) * 10 + digit * kDigit8;
}

void NetworkAliveMonitor::HandleFirstConnSet(uint32_t kind, bool ok) {
  if (kind != kKindOrigin && kind != kKindQuery && kind != kKindPing)
    return;
  if (m_mask & kind)
    return;
  m_mask |= kind;
  if (ok)
    m_historyCode += kind;
  if (m_mask == kAllSeen) {
    m_historyCode = (m_historyCode % 10) * (kDigit8 + 1);
    if (m_lastSpeed == 0)
      ArmLong();
  }
}

void NetworkAliveMonitor::RecordPing() { HandleConnSet(kKindPing, PingAnswered()); }

void NetworkAliveMonitor::NoticeTaskSpeed(uint64_t speed) {
  uint64_t age = PingAlive::Now() - m_createMs;
  if (m_speed10 == 0 && age > 10000)
    m_speed10 = speed + 1;
  if (m_speed20 == 0 && age > 20000)
    m_speed20 = speed + 1;
  if (m_speed30 == 0 && age > 30000)
    m_speed30 = speed + 1;
  uint64_t previous = m_lastSpeed;
  m_lastSpeed = speed;
  if (speed != 0 || previous == 0 || m_longTimerId != 0 || m_pingTimerId != 0 || m_mask != kAllSeen)
    return;
  ArmLong();
  PingAlive* ping = PingAlive::GetInstance();
  if (ping != nullptr && ping->TryDoPingAlive())
    ArmPingWait();
  else
    RecordPing();
}

void NetworkAliveMonitor::OnPingWaitTimer(uint64_t, void* user1, void*) {
  auto* self = static_cast<NetworkAliveMonitor*>(user1);
  self->m_pingTimerId = 0;
  self->RecordPing();
}

void NetworkAliveMonitor::OnLongTimer(uint64_t, void* user1, void*) {
  auto* self = static_cast<NetworkAliveMonitor*>(user1);
  self->m_longTimerId = 0;
  self->Cancel(self->m_pingTimerId);
  self->RecordPing();
  if (self->m_lastSpeed == 0)
    self->ArmLong();
}

uint64_t NetworkAliveMonitor::GetSpeedAt(int mark) const {
  switch (mark) {
    case 10:
      return m_speed10;
    case 20:
      return m_speed20;
    case 30:
      return m_speed30;
    default:
      return 0;
  }
}

uint32_t NetworkAliveMonitor::GetAliveValue() const {
  if (m_mask == kAllSeen)
    return (m_historyCode / kDigit8 % 10) & 4 ? 1 : 0;
  if (m_mask & kKindPing)
    return (m_historyCode % 10) & 4 ? 1 : 0;
  return 2;
}

void NetworkAliveMonitor::DoReport(int32_t report_id) {
  PingAlive* ping = PingAlive::GetInstance();
  if (ping != nullptr && ping->IsEnabled()) {
    uint64_t code = m_historyCode;
    if (m_mask == kAllSeen)
      code += kCompleteMark;
    wyr_stat_add_value(report_id, "NetAlive", GetAliveValue(), 0);
    wyr_stat_add_value(report_id, "NetAliveDev", code, 0);
  }
  wyr_stat_add_value(report_id, "S10Speed", m_speed10, 0);
  wyr_stat_add_value(report_id, "S20Speed", m_speed20, 0);
  wyr_stat_add_value(report_id, "S30Speed", m_speed30, 0);
}
