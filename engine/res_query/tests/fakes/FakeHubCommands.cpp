#include "FakeHubCommands.h"

#include <algorithm>

#include "engine/res_query/neighbour/hub_neighbour_hooks.h"

namespace fake_hub {


FakeHubCommands::FakeHubCommands() {
  s_self = this;
  HubNeighbourHooks h;
  h.start = &Start;
  h.cancel = &Cancel;
  hub_neighbour_set_hooks(&h);
}

FakeHubCommands::~FakeHubCommands() {
  hub_neighbour_set_hooks(nullptr);
  s_self = nullptr;
}

void FakeHubCommands::SetCopier(ProtocolType type, Copier copier) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_copiers[type] = std::move(copier);
}

void FakeHubCommands::SetRule(ProtocolType type, Rule rule) {
  std::lock_guard<std::mutex> lk(m_lock);
  if (rule)
    m_rules[type] = std::move(rule);
  else
    m_rules.erase(type);
}

std::vector<FakeHubCommands::Request> FakeHubCommands::Requests(ProtocolType type) {
  std::lock_guard<std::mutex> lk(m_lock);
  std::vector<Request> out;
  for (const Request& r : m_requests)
    if (r.type == type)
      out.push_back(r);
  return out;
}

size_t FakeHubCommands::Pending(ProtocolType type) {
  std::lock_guard<std::mutex> lk(m_lock);
  return static_cast<size_t>(
      std::count_if(m_held.begin(), m_held.end(), [type](const Held& h) { return h.command->GetProtocolType() == type; }));
}

bool FakeHubCommands::Post(ProtocolType type, ProtocolResponse* reply, int32_t code) {
  IHubProtocol* command = nullptr;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    auto it = std::find_if(m_held.begin(), m_held.end(),
                           [type](const Held& h) { return h.command->GetProtocolType() == type; });
    if (it != m_held.end()) {
      command = it->command;
      m_held.erase(it);
    }
  }
  if (command == nullptr) {
    if (reply != nullptr)
      reply->Release();
    return false;
  }
  // Posting only queues the result: the listener runs on a later turn.
  if (reply != nullptr) {
    command->PostQuerySuccess(reply);
    reply->Release();
  } else {
    command->PostQueryFailed(code);
  }
  return true;
}

bool FakeHubCommands::AnswerNext(ProtocolType type, ProtocolResponse* reply) {
  if (reply == nullptr)
    return false;
  return Post(type, reply, 0);
}

bool FakeHubCommands::FailNext(ProtocolType type, int32_t code) { return Post(type, nullptr, code); }

int32_t FakeHubCommands::Start(IHubProtocol* command, ProtocolParam* param) {
  FakeHubCommands& self = *s_self;
  Request request;
  request.type = command->GetProtocolType();
  request.reportId = command->GetReportID();
  Rule rule;
  {
    std::lock_guard<std::mutex> lk(self.m_lock);
    auto copier = self.m_copiers.find(request.type);
    if (copier != self.m_copiers.end() && param != nullptr)
      request.param = copier->second(*param);
    self.m_requests.push_back(request);
    auto it = self.m_rules.find(request.type);
    if (it == self.m_rules.end()) {
      self.m_held.push_back(Held{command});
      return 0;
    }
    rule = it->second;
  }
  const Answer answer = rule(request);
  if (answer.refuse)
    return answer.code;
  if (answer.reply != nullptr) {
    const int32_t rc = command->PostQuerySuccess(answer.reply);
    answer.reply->Release();
    return rc;
  }
  return command->PostQueryFailed(answer.code);
}

void FakeHubCommands::Cancel(IHubProtocol* command) {
  std::lock_guard<std::mutex> lk(s_self->m_lock);
  auto& held = s_self->m_held;
  held.erase(std::remove_if(held.begin(), held.end(), [command](const Held& h) { return h.command == command; }),
             held.end());
}

}  // namespace fake_hub
