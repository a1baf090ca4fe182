#include "FakeAccessClient.h"

namespace fake_hub {

FakeAccessClient::FakeAccessClient() {
  s_self = this;
  ZvuagcClient c;
  c.getaddrinfo = &GetAddrInfo;
  c.cancel_getaddrinfo = &Cancel;
  c.report_connect_status = &Report;
  c.start_communication_task = &StartCommunication;
  c.stop_communication_task = &StopCommunication;
  c.init = &Init;
  c.uninit = &Uninit;
  c.notify_network_type = &NetworkType;
  c.notify_network_carrier = &NetworkCarrier;
  c.notify_wifi_bssid = &WifiBssid;
  zvuagc_set_client(&c);
}

FakeAccessClient::~FakeAccessClient() {
  {
    std::lock_guard<std::mutex> lk(lock_);
    stop_answering_ = true;
  }
  lookup_cv_.notify_all();
  if (answer_thread_.joinable())
    answer_thread_.join();
  zvuagc_set_client(nullptr);
  s_self = nullptr;
}

std::vector<std::string> FakeAccessClient::Events() {
  std::lock_guard<std::mutex> lk(lock_);
  return events_;
}

TAG_ZVUAGC_INIT_PARAM FakeAccessClient::LastInit() {
  std::lock_guard<std::mutex> lk(lock_);
  return last_init_;
}

void FakeAccessClient::AddEvent(std::string event) {
  std::lock_guard<std::mutex> lk(lock_);
  events_.push_back(std::move(event));
}

int32_t FakeAccessClient::Init(const TAG_ZVUAGC_INIT_PARAM* param) {
  {
    std::lock_guard<std::mutex> lk(s_self->lock_);
    s_self->last_init_ = *param;
  }
  s_self->AddEvent("init");
  return 0;
}

int32_t FakeAccessClient::Uninit() {
  s_self->AddEvent("uninit");
  return 0;
}

int32_t FakeAccessClient::NetworkType(int32_t type) {
  s_self->AddEvent("type " + std::to_string(type));
  return 0;
}

int32_t FakeAccessClient::NetworkCarrier(int32_t carrier) {
  s_self->AddEvent("carrier " + std::to_string(carrier));
  return 0;
}

int32_t FakeAccessClient::WifiBssid(const char* bssid) {
  s_self->AddEvent(std::string("bssid ") + bssid);
  return 0;
}

std::vector<FakeAccessClient::Call> FakeAccessClient::Calls() {
  std::lock_guard<std::mutex> lk(lock_);
  return calls_;
}

std::vector<std::pair<std::string, int32_t>> FakeAccessClient::Reports() {
  std::lock_guard<std::mutex> lk(lock_);
  return reports_;
}

FakeAccessClient::Call* FakeAccessClient::Find(uint64_t id) {
  for (Call& c : calls_)
    if (c.task_id == id)
      return &c;
  return nullptr;
}

int32_t FakeAccessClient::GetAddrInfo(const char* host, void* user, uint64_t* id, ZVUAGC_GETADDRINFO_CALLBACK cb) {
  std::lock_guard<std::mutex> lk(s_self->lock_);
  if (s_self->start_result != 0)
    return s_self->start_result;
  Call c;
  c.task_id = ++s_self->next_id_;
  c.dns = true;
  c.host = host;
  c.user = user;
  c.dns_callback = cb;
  s_self->calls_.push_back(c);
  *id = c.task_id;
  s_self->lookup_cv_.notify_all();
  return 0;
}

int32_t FakeAccessClient::Cancel(uint64_t id) {
  std::lock_guard<std::mutex> lk(s_self->lock_);
  if (Call* c = s_self->Find(id))
    c->cancelled = true;
  return 0;
}

int32_t FakeAccessClient::Report(const char* address, int, int, bool success, long) {
  std::lock_guard<std::mutex> lk(s_self->lock_);
  s_self->reports_.emplace_back(address, success ? 1 : 0);
  return 0;
}

int32_t FakeAccessClient::StartCommunication(const char* host, const TAG_ZVUAGC_COMMUNICATION_PARAM* param,
                                             const char* body, int64_t length, void* user, uint64_t* id,
                                             ZVUAGC_COMMUNICATION_CALLBACK cb) {
  std::lock_guard<std::mutex> lk(s_self->lock_);
  if (s_self->start_result != 0)
    return s_self->start_result;
  Call c;
  c.task_id = ++s_self->next_id_;
  c.host = host;
  c.service = param->service;
  c.interface_name = param->interface_name;
  c.interface_version = param->interface_version;
  c.channel_type = param->channel_type;
  c.body.assign(body, static_cast<size_t>(length));
  c.user = user;
  c.communication_callback = cb;
  s_self->calls_.push_back(c);
  *id = c.task_id;
  return 0;
}

int32_t FakeAccessClient::StopCommunication(uint64_t id) { return Cancel(id); }

bool FakeAccessClient::CopyCall(uint64_t task_id, Call* out) {
  std::lock_guard<std::mutex> lk(lock_);
  Call* found = Find(task_id);
  if (found != nullptr)
    *out = *found;
  return found != nullptr;
}

void FakeAccessClient::AnswerDns(uint64_t task_id, const char* address, int32_t error) {
  Call c;
  if (CopyCall(task_id, &c))
    c.dns_callback(c.host.c_str(), address, c.user, task_id, error);
}

void FakeAccessClient::AnswerCommunication(uint64_t task_id, const std::string& data, int32_t error) {
  Call c;
  if (CopyCall(task_id, &c))
    c.communication_callback(data.data(), static_cast<int32_t>(data.size()), task_id, c.user, error);
}

void FakeAccessClient::AnswerLookupsOnOwnThread(std::map<std::string, std::string> addresses, int32_t missing) {
  std::lock_guard<std::mutex> lk(lock_);
  addresses_ = std::move(addresses);
  missing_error_ = missing;
  if (!answering_) {
    answering_ = true;
    answer_thread_ = std::thread([this] { AnswerLoop(); });
  }
  lookup_cv_.notify_all();
}

int FakeAccessClient::LookupsAnswered() {
  std::lock_guard<std::mutex> lk(lock_);
  return lookups_answered_;
}

void FakeAccessClient::AnswerLoop() {
  std::unique_lock<std::mutex> lk(lock_);
  for (;;) {
    if (stop_answering_)
      return;
    Call* next = nullptr;
    for (Call& c : calls_)
      if (c.dns && !c.answered && !c.cancelled) {
        next = &c;
        break;
      }
    if (next == nullptr) {
      lookup_cv_.wait(lk);
      continue;
    }
    next->answered = true;
    Call c = *next;
    auto found = addresses_.find(c.host);
    const bool known = found != addresses_.end();
    const std::string address = known ? found->second : std::string();
    const int32_t error = known ? 0 : missing_error_;
    ++lookups_answered_;
    // The callback runs without the lock: it may start another lookup.
    lk.unlock();
    c.dns_callback(c.host.c_str(), known ? address.c_str() : nullptr, c.user, c.task_id, error);
    lk.lock();
  }
}

}  // namespace fake_hub
