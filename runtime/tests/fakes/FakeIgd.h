// A small UPnP Internet Gateway Device (IGD:1, WANIPConnection:1) for tests, on
// loopback: it serves the root device description over HTTP and answers the SOAP
// control actions AddPortMapping, DeletePortMapping, GetSpecificPortMappingEntry,
// GetExternalIPAddress and GetStatusInfo from a table of its own. It never joins a
// multicast group: clients reach it through its description URL.
//
// Runs one server thread; every accessor locks, so tests read it from their thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

class FakeIgd {
 public:
  struct Mapping {
    std::string client;    // NewInternalClient
    uint16_t internal = 0; // NewInternalPort
    uint32_t lease = 0;    // NewLeaseDuration, seconds; 0 permanent
    std::string desc;
  };
  using Key = std::tuple<uint16_t, std::string>;  // external port, "TCP" / "UDP"

  FakeIgd();
  ~FakeIgd();
  // Listens on 127.0.0.1, port 0. False when the socket cannot be made.
  bool Start();
  void Stop();
  // "http://127.0.0.1:PORT/rootDesc.xml".
  std::string DescriptionUrl() const;
  // The text of an SSDP answer to an M-SEARCH for the IGD, naming DescriptionUrl.
  std::string SsdpAnswer() const;

  // Switches for the faults.
  void SetOnlyPermanentLeases(bool on);   // a lease other than 0 gets UPnP error 725
  void SetFailAdd(bool on);               // every AddPortMapping gets error 501
  void SetFailDelete(bool on);            // every DeletePortMapping gets error 501
  void SetExternalIp(const std::string& ip);  // "" answers error 501
  // While held, requests are taken but not answered (a router that is slow).
  void SetHold(bool on);
  // Waits until a request is held (at most 30 s); false when none arrived in time.
  bool WaitHeld();
  void SetMapping(uint16_t external, const std::string& protocol, const Mapping& m);

  std::map<Key, Mapping> Mappings() const;
  // The actions received, in order ("AddPortMapping 13712 TCP", ...).
  std::vector<std::string> Actions() const;
  int Count(const std::string& action) const;
  void ClearActions();

 private:
  void Serve();
  void Handle(int fd);
  std::string Control(const std::string& action, const std::string& body);

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex m_;
  std::map<Key, Mapping> mappings_;
  std::vector<std::string> actions_;
  std::condition_variable cv_;
  bool hold_ = false;
  int held_ = 0;  // requests waiting for the hold to end
  bool stopping_ = false;
  bool only_permanent_ = false;
  bool fail_add_ = false;
  bool fail_delete_ = false;
  std::string external_ip_ = "203.0.113.7";
};
