// GSLBParser: finds the address of a GSLB server for one query: the GSLB host's
// addresses that the system resolver gave earlier (in the host address cache), else one
// address drawn at random from the deployment's fixed list. When the cache has none the
// fixed-list pick is answered at once and a lookup of the GSLB host runs behind it (5
// attempts, a pause between them), so the cache serves later parsers; the first lookup
// to finish settles every parser waiting for one. Without a GSLB host there is no server
// and nothing is looked up.
//
// Runs on the access client thread only (the waiting set is not locked). The owner calls
// Uninit before it destroys a parser.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "unified_access_sdk/src/common/ThreadHelper.h"
#include "unified_access_sdk/src/common/Timer.h"
#include "unified_access_sdk/src/http_dns_task/GSLBAddr.h"
#include "unified_access_sdk/src/network/DNSParser.h"
#include "unified_access_sdk/src/task_manager/Task.h"

namespace zvuagc {

class StatHelper;

class GSLBParser : public IGSLBParser {
 public:
  static constexpr int kDnsAttempts = 5;
  static constexpr uint32_t kGslbPort = 80;

  // thread and stat must not be null and must outlive the parser.
  GSLBParser(ThreadHelper* thread, StatHelper* stat);
  ~GSLBParser() override;
  GSLBParser(const GSLBParser&) = delete;
  GSLBParser& operator=(const GSLBParser&) = delete;

  // Opens the parser's report; 0.
  int Init() override;
  GSLBAddr GetBestAddr() override;
  // Leaves the waiting set, ends its own lookup and pause, records a cancel of an open
  // report. Safe to call again.
  void Uninit() override;

  // Settles every waiting parser with a lookup's outcome and empties the set.
  static void UpdateGSLBIP(const GSLBAddr& addr, int error);
  // The GSLB host of the deployment.
  static std::string GslbHost();
  // The fixed list as its JSON text: {"gslb_host": ..., "gslb_ips": [...]}, built from
  // the deployment.
  static std::string FixedListText();
  // A uniform pick of the fixed list text's addresses (port 80, HTTP), or an empty
  // address unless the text is an object naming the GSLB host with a non-empty array of
  // non-empty strings.
  static GSLBAddr ParseFixedList(const std::string& text);

  // For tests.
  static size_t WaitingCount() { return ms_waiting_parser.size(); }
  bool HasResolver() const { return m_dns_parser != nullptr; }
  bool HasTimer() const { return m_retry_timer != nullptr; }
  int64_t ReportId() const { return m_report_id; }
  int DnsAttemptsLeft() const { return m_dns_attempts_left; }

 private:
  void CloseParser();
  void CloseTimer();
  void QueryCache();
  void QueryFixedList();
  void QueryDNS();
  void DNSCallback(const std::string& host, const std::vector<std::string>& ips, int error);
  void WaitTimeOutToRetryDNS();
  void UpdateGSLBIPHelper(const GSLBAddr& addr, int error);
  void AddDNSStopStat(int error);
  void Finish(const char* reason);

  ThreadHelper* m_thread;
  StatHelper* m_stat_module;
  int64_t m_report_id = -1;
  int64_t m_whole_start_us = 0, m_dns_start_us = 0;
  GSLBAddr m_gslb_addr;
  int m_dns_attempts_left = kDnsAttempts;
  std::shared_ptr<DNSParser> m_dns_parser;
  std::shared_ptr<Timer> m_retry_timer;

  static std::set<GSLBParser*> ms_waiting_parser;
};

}  // namespace zvuagc
