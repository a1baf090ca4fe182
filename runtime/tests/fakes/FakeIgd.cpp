/*
 * Plays a UPnP internet gateway for tests: a small HTTP server on the loopback address that serves
 * a device description and answers SOAP port mapping requests from an in-memory table. Start opens
 * the socket and runs Serve on its own thread, which takes one connection at a time through Handle
 * and, for a POST, Control. The test thread meanwhile sets faults, plants mappings and reads the
 * action log; that state is guarded by m_, and cv_ signals holds and shutdown. Start has to
 * succeed before the URLs are of use, since the port is known only then.
 */
#include "fakes/FakeIgd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

// Has to match the serviceType of the WANIPConnection entry in kDescription; replies use it as
// their XML namespace.
const char kServiceType[] = "urn:schemas-upnp-org:service:WANIPConnection:1";

// Only /rootDesc.xml is served by GET, so the SCPD addresses named here answer 404. The control
// addresses are not told apart either: a POST is dispatched by its action name, whatever its path.
const char kDescription[] =
    "<?xml version=\"1.0\"?>\r\n"
    "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
    "<specVersion><major>1</major><minor>0</minor></specVersion>"
    "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
    "<friendlyName>Test gateway</friendlyName><UDN>uuid:00000000-0000-0000-0000-000000000001</UDN>"
    "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
    "<serviceList><service>"
    "<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>"
    "<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>"
    "<controlURL>/ctl/CmnIfCfg</controlURL><eventSubURL>/evt/CmnIfCfg</eventSubURL>"
    "<SCPDURL>/WANCfg.xml</SCPDURL></service></serviceList>"
    "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
    "<serviceList><service>"
    "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
    "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>"
    "<controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL>"
    "<SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList>"
    "</device></deviceList></device></deviceList></device></root>\r\n";

// Returns the text of the first element with this name, or an empty string if either tag is
// absent. This is a plain text search: the opening tag must carry no attributes or prefix, and
// entities are not decoded.
std::string Tag(const std::string& body, const std::string& name) {
  std::string open = "<" + name + ">";
  size_t a = body.find(open);
  if (a == std::string::npos)
    return std::string();
  a += open.size();
  size_t b = body.find("</" + name + ">", a);
  return b == std::string::npos ? std::string() : body.substr(a, b - a);
}

std::string Envelope(const std::string& inner) {
  return "<?xml version=\"1.0\"?>\r\n"
         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
         inner + "</s:Body></s:Envelope>\r\n";
}

std::string Reply(const std::string& action, const std::string& args) {
  return Envelope("<u:" + action + "Response xmlns:u=\"" + kServiceType + "\">" + args + "</u:" + action +
                  "Response>");
}

// Builds the UPnP form of an error. Handle recognises the "<s:Fault>" text through IsFault and
// turns the HTTP status into 500, so the two must agree on that spelling.
std::string Fault(int code, const char* text) {
  return Envelope(
      "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
      "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
      std::to_string(code) + "</errorCode><errorDescription>" + text +
      "</errorDescription></UPnPError></detail></s:Fault>");
}

bool IsFault(const std::string& body) { return body.find("<s:Fault>") != std::string::npos; }

void SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a client that has
    // already hung up an error return instead of a SIGPIPE that would end the test process.
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

FakeIgd::FakeIgd() = default;

FakeIgd::~FakeIgd() { Stop(); }

// On failure, descriptors opened so far stay in the members and are closed by Stop, which the
// destructor calls.
bool FakeIgd::Start() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (listen_fd_ < 0)
    return false;
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, so parallel test runs do not collide; getsockname
  // reads the choice back.
  addr.sin_port = 0;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 16) != 0)
    return false;
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The pipe must exist before the thread starts, because Serve polls its read end to learn about
  // shutdown.
  if (pipe(wake_) != 0)
    return false;
  thread_ = std::thread(&FakeIgd::Serve, this);
  return true;
}

// The server thread may be blocked in two places, so it is woken in two ways: stopping_ with cv_
// ends a hold in Handle, and the byte in the pipe ends the poll in Serve.
void FakeIgd::Stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lk(m_);
      stopping_ = true;
      cv_.notify_all();
    }
    char c = 1;
    (void)!write(wake_[1], &c, 1);
    thread_.join();
  }
  // Closed only after the join, so the thread cannot use a descriptor that is gone. The -1 lets
  // the destructor call Stop again after an explicit one.
  for (int* fd : {&listen_fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0)
      close(*fd);
    *fd = -1;
  }
}

std::string FakeIgd::DescriptionUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/rootDesc.xml";
}

// Only builds the text of a discovery answer; sending it is up to the caller. LOCATION carries the
// port, so call this after Start.
std::string FakeIgd::SsdpAnswer() const {
  return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
         "USN: uuid:00000000-0000-0000-0000-000000000001::urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
         "EXT:\r\nSERVER: Linux UPnP/1.0 TestGateway/1.0\r\nLOCATION: " +
         DescriptionUrl() + "\r\n\r\n";
}

void FakeIgd::SetOnlyPermanentLeases(bool on) {
  std::lock_guard<std::mutex> lk(m_);
  only_permanent_ = on;
}
void FakeIgd::SetFailAdd(bool on) {
  std::lock_guard<std::mutex> lk(m_);
  fail_add_ = on;
}
void FakeIgd::SetFailDelete(bool on) {
  std::lock_guard<std::mutex> lk(m_);
  fail_delete_ = on;
}
// An empty address makes GetExternalIPAddress answer fault 501.
void FakeIgd::SetExternalIp(const std::string& ip) {
  std::lock_guard<std::mutex> lk(m_);
  external_ip_ = ip;
}
// While on, a request that has been read is kept waiting before it is answered, GETs included. As
// there is one server thread, later connections wait too. Turning it off wakes the held request.
void FakeIgd::SetHold(bool on) {
  std::lock_guard<std::mutex> lk(m_);
  hold_ = on;
  cv_.notify_all();
}
// Blocks until a request is being held, so a test can act while its client is still waiting for
// the answer. False means that 30 seconds passed or the server was stopped with none held.
bool FakeIgd::WaitHeld() {
  std::unique_lock<std::mutex> lk(m_);
  return cv_.wait_for(lk, std::chrono::seconds(30), [this] { return held_ > 0 || stopping_; }) && held_ > 0;
}
// Writes straight into the table, with no conflict check and no entry in the action log. Planting
// a mapping for another client makes a later AddPortMapping on that port and protocol fail with
// 718.
void FakeIgd::SetMapping(uint16_t external, const std::string& protocol, const Mapping& m) {
  std::lock_guard<std::mutex> lk(m_);
  mappings_[Key{external, protocol}] = m;
}
std::map<FakeIgd::Key, FakeIgd::Mapping> FakeIgd::Mappings() const {
  std::lock_guard<std::mutex> lk(m_);
  return mappings_;
}
std::vector<std::string> FakeIgd::Actions() const {
  std::lock_guard<std::mutex> lk(m_);
  return actions_;
}
int FakeIgd::Count(const std::string& action) const {
  std::lock_guard<std::mutex> lk(m_);
  int n = 0;
  for (const std::string& a : actions_)
    if (a.compare(0, action.size() + 1, action + " ") == 0 || a == action)
      ++n;
  return n;
}
void FakeIgd::ClearActions() {
  std::lock_guard<std::mutex> lk(m_);
  actions_.clear();
}

void FakeIgd::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0)
      continue;
    // Looked at before the listening socket, so a stop wins over a connection that is already
    // waiting.
    if (fds[1].revents)
      return;
    if (fds[0].revents & POLLIN) {
      int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd >= 0) {
        Handle(fd);
        close(fd);
      }
    }
  }
}

void FakeIgd::Handle(int fd) {
  std::string req;
  char buf[4096];
  size_t head_end = std::string::npos;
  size_t need = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // A client silent for 2 seconds is dropped without a reply. This also keeps a stalled
    // connection from blocking the server thread, and a join in Stop, for good.
    if (poll(&p, 1, 2000) <= 0)
      return;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0)
      break;
    req.append(buf, static_cast<size_t>(n));
    if (head_end == std::string::npos) {
      head_end = req.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::string head = req.substr(0, head_end);
        // Header names are case-insensitive, so the length is looked up in a lowered copy; req
        // keeps its case for the action name.
        for (auto& c : head)
          c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        size_t cl = head.find("content-length:");
        // Total bytes to wait for: the head, its 4-byte terminator and the body. With head_end 200
        // and a length of 300, need is 504. The 15 skips "content-length:", and without that
        // header the request ends with its head.
        need = head_end + 4 + (cl == std::string::npos ? 0 : strtoul(head.c_str() + cl + 15, nullptr, 10));
      }
    }
    if (head_end != std::string::npos && req.size() >= need)
      break;
  }
  if (head_end == std::string::npos)
    return;
  {
    std::unique_lock<std::mutex> lk(m_);
    // The wait releases m_, so the test can still call the setters and getters during a hold.
    // held_ is raised before the notify, which is what WaitHeld looks for.
    if (hold_ && !stopping_) {
      ++held_;
      cv_.notify_all();
      while (hold_ && !stopping_)
        cv_.wait(lk);
      --held_;
    }
  }
  std::string head = req.substr(0, head_end);
  std::string body = req.substr(head_end + 4);
  std::string status = "200 OK";
  std::string out;
  if (head.compare(0, 4, "GET ") == 0) {
    if (head.find(" /rootDesc.xml ") != std::string::npos) {
      out = kDescription;
    } else {
      status = "404 Not Found";
    }
  } else if (head.compare(0, 5, "POST ") == 0) {
    // The action follows the '#' in the SOAPAction header, as in
    // "...WANIPConnection:1#AddPortMapping", and ends at the quote or line end. Without a '#' it
    // stays empty and Control answers 401.
    size_t hash = head.find('#');
    std::string action;
    if (hash != std::string::npos) {
      size_t end = head.find_first_of("\"\r\n", hash + 1);
      action = head.substr(hash + 1, end - hash - 1);
    }
    out = Control(action, body);
    if (IsFault(out))
      status = "500 Internal Server Error";
  } else {
    status = "400 Bad Request";
  }
  std::string reply = "HTTP/1.1 " + status +
                      "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(out.size()) + "\r\n\r\n" + out;
  SendAll(fd, reply);
}

// Holds m_ for the whole action, so its checks and its change to the table cannot interleave with
// the test's setters.
std::string FakeIgd::Control(const std::string& action, const std::string& body) {
  std::lock_guard<std::mutex> lk(m_);
  uint16_t ext = static_cast<uint16_t>(atoi(Tag(body, "NewExternalPort").c_str()));
  std::string proto = Tag(body, "NewProtocol");
  // Logged before any check, so refused requests are counted as well. With a port the entry reads
  // like "AddPortMapping 8080 TCP"; with a missing or zero port it is the action name alone.
  actions_.push_back(action + (ext ? " " + std::to_string(ext) + " " + proto : std::string()));
  if (action == "GetExternalIPAddress") {
    if (external_ip_.empty())
      return Fault(501, "ActionFailed");
    return Reply(action, "<NewExternalIPAddress>" + external_ip_ + "</NewExternalIPAddress>");
  }
  if (action == "GetStatusInfo")
    return Reply(action,
                 "<NewConnectionStatus>Connected</NewConnectionStatus>"
                 "<NewLastConnectionError>ERROR_NONE</NewLastConnectionError><NewUptime>100</NewUptime>");
  if (action == "GetSpecificPortMappingEntry") {
    // Port and protocol form the key together, so TCP and UDP on one port are separate mappings.
    // The lease reported is the stored number; it does not count down.
    auto it = mappings_.find(Key{ext, proto});
    if (it == mappings_.end())
      return Fault(714, "NoSuchEntryInArray");
    const Mapping& m = it->second;
    return Reply(action, "<NewInternalPort>" + std::to_string(m.internal) + "</NewInternalPort><NewInternalClient>" +
                             m.client + "</NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>" +
                             m.desc + "</NewPortMappingDescription><NewLeaseDuration>" +
                             std::to_string(m.lease) + "</NewLeaseDuration>");
  }
  if (action == "AddPortMapping") {
    if (fail_add_)
      return Fault(501, "ActionFailed");
    uint32_t lease = static_cast<uint32_t>(strtoul(Tag(body, "NewLeaseDuration").c_str(), nullptr, 10));
    // A lease of 0 means permanent, the only kind accepted in this mode. A client is expected to
    // try again with 0 after fault 725.
    if (only_permanent_ && lease != 0)
      return Fault(725, "OnlyPermanentLeasesSupported");
    Mapping m;
    m.client = Tag(body, "NewInternalClient");
    m.internal = static_cast<uint16_t>(atoi(Tag(body, "NewInternalPort").c_str()));
    m.lease = lease;
    m.desc = Tag(body, "NewPortMappingDescription");
    auto it = mappings_.find(Key{ext, proto});
    // Only a different client conflicts. The same client may add the mapping again, which replaces
    // its port, lease and description.
    if (it != mappings_.end() && it->second.client != m.client)
      return Fault(718, "ConflictInMappingEntry");
    mappings_[Key{ext, proto}] = m;
    return Reply(action, "");
  }
  if (action == "DeletePortMapping") {
    if (fail_delete_)
      return Fault(501, "ActionFailed");
    // The owner is not checked: a client may delete another's mapping. A second delete of the same
    // one gets 714.
    if (mappings_.erase(Key{ext, proto}) == 0)
      return Fault(714, "NoSuchEntryInArray");
    return Reply(action, "");
  }
  return Fault(401, "InvalidAction");
}
