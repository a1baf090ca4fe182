// Test tasks for the task manager and the interface: lookups and gateway requests that
// answer from a posted step on the access client thread with what the test set, hold
// their answer for ever, or refuse to start; and a GSLB selection that counts its
// makings. Installed through the task makers; the switches are read on the access client
// thread, so set them before the request.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "unified_access_sdk/src/task_manager/Task.h"

namespace access_test {

struct TestTaskSwitches {
  std::atomic<bool> init_ok{true};  // false: Init fails (2006)
  std::atomic<int> request_rc{0};   // non-zero: Request answers it
  std::atomic<bool> hold{false};    // true: never answers (until closed)
  std::atomic<int> error{0};        // the answer's error
  std::atomic<int> made{0}, uninits{0}, gslb_made{0}, gslb_uninits{0};
  std::mutex lock;
  std::string ip = "10.0.0.1";      // under lock
  uint32_t port = 443;
};

inline TestTaskSwitches& Switches() {
  static TestTaskSwitches s;
  return s;
}

class TestDnsTask : public zvuagc::Task {
 public:
  TestDnsTask(const zvuagc::TaskBaseInfo& base, const std::map<std::string, int>& hosts, zvuagc::ThreadHelper* t)
      : Task(base.type, base.host, base.port, base.task_id), m_hosts(hosts), m_thread(t) {
    ++Switches().made;
  }
  // The one-protocol lookup does not take "any".
  bool Init() override {
    if (GetTaskType() == zvuagc::E_TASK_HTTP_DNS_PROTOCOL && m_hosts.begin()->second == 16)
      return false;
    return Switches().init_ok.load();
  }
  void Uninit() override {
    ++Switches().uninits;
    if (m_posted > 0)
      m_thread->CancelSameThreadMsg(m_posted);
    m_posted = -1;
  }
  int Request() override {
    if (Switches().request_rc.load() != 0)
      return Switches().request_rc.load();
    if (Switches().hold.load())
      return 0;
    m_posted = m_thread->Post([this] {
      m_posted = -1;
      std::map<std::string, zvuagc::GSLBAddr> addrs;
      const int error = Switches().error.load();
      if (error == 0) {
        std::lock_guard<std::mutex> lk(Switches().lock);
        zvuagc::GSLBAddr a;
        a.ip = Switches().ip;
        a.protocol = m_hosts.begin()->second;
        a.port = Switches().port;
        addrs[m_hosts.begin()->first] = a;
      }
      m_dns_finish(GetTaskId(), {m_hosts.begin()->first}, addrs, error);
    });
    return 0;
  }

 private:
  std::map<std::string, int> m_hosts;
  zvuagc::ThreadHelper* m_thread;
  int64_t m_posted = -1;
};

class TestCommunicationTask : public zvuagc::Task {
 public:
  TestCommunicationTask(const zvuagc::TaskBaseInfo& base, const zvuagc::CommunicationInfo& info,
                        const std::vector<char>& data, zvuagc::ThreadHelper* t)
      : Task(base.type, base.host, base.port, base.task_id), m_info(info), m_data(data), m_thread(t) {
    ++Switches().made;
  }
  bool Init() override { return Switches().init_ok.load(); }
  void Uninit() override {
    ++Switches().uninits;
    if (m_posted > 0)
      m_thread->CancelSameThreadMsg(m_posted);
  }
  int Request() override {
    if (Switches().hold.load())
      return 0;
    // Answers with "host|service|interface|version|data".
    m_posted = m_thread->Post([this] {
      m_posted = -1;
      const int error = Switches().error.load();
      std::string echo = GetConnectHost() + "|" + m_info.service + "|" + m_info.interface_name + "|" +
                         m_info.interface_version + "|" + std::string(m_data.begin(), m_data.end());
      m_communication_finish(GetTaskId(), error == 0 ? std::vector<char>(echo.begin(), echo.end()) : std::vector<char>(),
                             error);
    });
    return 0;
  }

 private:
  zvuagc::CommunicationInfo m_info;
  std::vector<char> m_data;
  zvuagc::ThreadHelper* m_thread;
  int64_t m_posted = -1;
};

class TestGslbParser : public zvuagc::IGSLBParser {
 public:
  TestGslbParser() { ++Switches().gslb_made; }
  int Init() override { return 0; }
  zvuagc::GSLBAddr GetBestAddr() override { return {}; }
  void Uninit() override { ++Switches().gslb_uninits; }
};

inline zvuagc::TaskMakers TestMakers() {
  zvuagc::TaskMakers m;
  m.http_dns = [](const zvuagc::TaskBaseInfo& b, const std::map<std::string, int>& h, zvuagc::ThreadHelper* t) {
    return std::unique_ptr<zvuagc::Task>(new TestDnsTask(b, h, t));
  };
  m.communication = [](const zvuagc::TaskBaseInfo& b, const zvuagc::CommunicationInfo& i,
                       const std::vector<char>& d, zvuagc::ThreadHelper* t) {
    return std::unique_ptr<zvuagc::Task>(new TestCommunicationTask(b, i, d, t));
  };
  m.gslb_parser = [](zvuagc::ThreadHelper*, zvuagc::StatHelper*) {
    return std::unique_ptr<zvuagc::IGSLBParser>(new TestGslbParser());
  };
  return m;
}

}  // namespace access_test
