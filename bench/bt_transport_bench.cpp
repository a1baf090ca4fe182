// The peer wire's transports against a real peer: one libtorrent seed on loopback
// serves a torrent from tmpfs; the test download driver reads all of it over
// BTTCPConnection and then over BTuTPConnection (the engine's own uTP), and for
// reference libtorrent downloads the same torrent over its own uTP in the same run.
// Prints MB/s and CPU seconds of each, and our uTP over our TCP.
//
//   bt_transport_bench [MiB (1024)] [folder on tmpfs (/dev/shm)]
// BT_BENCH_REF=0 leaves libtorrent's own download out.
#include <arpa/inet.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LtPeer.h"
#include "WireDownloader.h"
#include "engine/bt/utp/BTuTPConnection.h"
#include "engine/bt/utp/uTPContext.h"
#include "engine/bt/wire/BTTCPConnection.h"
#include "runtime/net/zv_net_reactor.h"
#include "runtime/platform/wyr_thread.h"

namespace {

// User plus system time of this whole process, all its threads together, at microsecond
// resolution. RUSAGE_SELF leaves children out, so the libtorrent peer's work never shows up here
// and has to be gathered by ChildCpuSeconds.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of this process's children so far (the libtorrent peer), read from
// /proc while they run.
double ChildCpuSeconds() {
  double total = 0;
  const long tick = sysconf(_SC_CLK_TCK);
  // Entries that aren't processes, and processes that exit during the walk, fail to open or read
  // and are skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string text;
    if (!in || !std::getline(in, text))
      continue;
    // After the command's closing parenthesis: state, ppid, ..., utime (14th), stime.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
      continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    long ppid = 0;
    fields >> state >> ppid;
    // Direct children only: a process started by a child isn't counted.
    if (ppid != getpid())
      continue;
    std::string skip;
    // State and ppid are fields 3 and 4, so skipping nine passes fields 5 to 13 and leaves the
    // stream at utime, field 14.
    for (int i = 0; i < 9; ++i)
      fields >> skip;
    unsigned long long utime = 0, stime = 0;
    fields >> utime >> stime;
    // The kernel counts in clock ticks: with 100 ticks a second, utime 200 and stime 50 add 2.5 s.
    total += static_cast<double>(utime + stime) / static_cast<double>(tick);
  }
  return total;
}

// Figures of one download. The times are differences taken around the run, and ok stays false
// unless the downloader reports Done.
struct Result {
  bool ok = false;
  double seconds = 0;
  double cpu = 0;
  double peerCpu = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::string root = argc > 2 ? argv[2] : "/dev/shm";
  // The process id keeps simultaneous runs out of each other's folders; creating ref below makes
  // the parent too.
  const std::string dir = root + "/bt_transport_bench_" + std::to_string(getpid());
  std::filesystem::create_directories(dir + "/ref");
  const uint64_t size = mib << 20;
  {
    // The inner scope closes the stream, so the content is flushed before the peer is asked to
    // hash it.
    std::ofstream out(dir + "/content.bin", std::ios::binary);
    // A fixed seed gives the same content, and so comparable work, on every run.
    std::mt19937_64 rng(7);
    // 131072 words of 8 bytes make 1 MiB, and the size is a whole number of MiB, so the last write
    // ends exactly at size.
    std::vector<uint64_t> chunk(1 << 17);
    for (uint64_t done = 0; done < size; done += chunk.size() * 8) {
      for (auto& v : chunk)
        v = rng();
      out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 8));
    }
  }
  LtPeer peer;
  Json::Value make;
  make["cmd"] = "make";
  make["maker"] = "libtorrent";
  make["root"] = dir + "/content.bin";
  make["out"] = dir + "/content.torrent";
  make["piece_length"] = 1 << 20;
  const Json::Value made = peer.Request(make);
  if (!made["ok"].asBool()) {
    std::fprintf(stderr, "make: %s\n", made["error"].asString().c_str());
    return 1;
  }
  uint8_t hash[20];
  const std::string hex = made["info_hash"].asString();
  // Two hex digits become one byte, so "a0" gives 160, and the 20 bytes need 40 digits.
  for (int i = 0; i < 20; ++i)
    hash[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  Json::Value seed;
  seed["cmd"] = "seed";
  seed["torrent"] = dir + "/content.torrent";
  // The folder already holding content.bin, so the seed serves the existing data instead of
  // fetching it.
  seed["save_path"] = dir;
  seed["tcp"] = true;
  seed["utp"] = true;
  const Json::Value seeding = peer.Request(seed);
  if (!seeding["ok"].asBool()) {
    std::fprintf(stderr, "seed: %s\n", seeding["error"].asString().c_str());
    return 1;
  }
  // Kept in host byte order: the connection context converts it with htons, while the reference
  // download is given it as it is.
  const uint16_t port = static_cast<uint16_t>(seeding["port"].asUInt());

  wyr_ignore_signal();
  zv_thread_manager_init();
  wire_test::RealTimeThread thread;
  thread.Start();
  // The reactor, the uTP context and the connections are all set up and torn down on this one
  // thread; main only hands it work and polls.
  thread.Run([] { zv_net_reactor_init(); });
  BT::uTPContext* ctx = nullptr;
  thread.Run([&] {
    ctx = new BT::uTPContext();
    ctx->Start(50000, 50010, 0, htonl(INADDR_LOOPBACK));
    // The creator is static and carries ctx as its argument, so it must be set before the uTP run
    // and cleared before ctx is released.
    BT::BTuTPConnection::SetLinkCreator(&BT::uTPContext::LinkCreator, ctx);
  });

  // Downloads the whole torrent once over the chosen transport and returns its figures. The
  // downloader lives on main's stack while its connection lives on the network thread, so the
  // connection has to be destroyed before this returns.
  auto run = [&](bool utp) {
    Result r;
    wire_test::WireDownloader d(hash, size, 1 << 20, 64, false);
    BT::BTConnection* conn = nullptr;
    BT::ConnectionContext c;
    c.address.SetIPv4(htonl(INADDR_LOOPBACK));
    c.port = htons(port);
    c.socketType = utp ? BT::BT_SOCKET_UTP : BT::BT_SOCKET_TCP;
    const double cpu0 = CpuSeconds();
    const double peerCpu0 = ChildCpuSeconds();
    // The clock starts after both CPU readings and is stopped before the next ones, which keeps
    // the scans of /proc out of the wall time.
    const auto t0 = std::chrono::steady_clock::now();
    thread.Run([&] {
      conn = utp ? static_cast<BT::BTConnection*>(new BT::BTuTPConnection(c, &d))
                 : static_cast<BT::BTConnection*>(new BT::BTTCPConnection(c, &d));
      // The downloader gets its connection before Connect, so it is in place when the first event
      // arrives.
      d.SetConnection(conn);
      conn->Connect();
    });
    // Polling every 5 ms can add about that much to the measured time, which is little against a
    // run of seconds.
    while (!d.Done() && !d.Failed())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.cpu = CpuSeconds() - cpu0;
    r.peerCpu = ChildCpuSeconds() - peerCpu0;
    r.ok = d.Done();
    if (!r.ok)
      std::fprintf(stderr, "%s: %s\n", utp ? "utp" : "tcp", d.Error().c_str());
    // The counters are read before the connection is closed below, while its socket can still be
    // there.
    if (utp)
      thread.Run([&] {
        auto* u = static_cast<BT::BTuTPConnection*>(conn);
        if (u->Socket() == nullptr)
          return;
        const BT::uTPSocket::Stats& st = u->Socket()->GetStats();
        const BT::uTPAsynSuit& suit = ctx->Suit();
        // The average payload is the torrent size over the data packets: 1 GiB in 800000 packets
        // prints 1342. The packet counts belong to this socket, while the datagram and batch
        // counts come from the context.
        std::printf("uTP: %llu data packets in (%.0f bytes of payload each), %llu acknowledgements out, "
                    "%llu datagrams in %llu receive batches, %llu out in %llu send batches; "
                    "%llu kept for reordering, %llu dropped, %llu masks sent\n",
                    static_cast<unsigned long long>(st.dataReceived),
                    st.dataReceived > 0 ? static_cast<double>(size) / static_cast<double>(st.dataReceived) : 0.0,
                    static_cast<unsigned long long>(st.acksSent),
                    static_cast<unsigned long long>(ctx->GetStats().datagrams),
                    static_cast<unsigned long long>(suit.RecvBatches()),
                    static_cast<unsigned long long>(suit.DirectSent()),
                    static_cast<unsigned long long>(suit.SendBatches()),
                    static_cast<unsigned long long>(st.reordered), static_cast<unsigned long long>(st.dropped),
                    static_cast<unsigned long long>(st.sacksSent));
      });
    thread.Run([&] {
      conn->Close();
      conn->Destroy();
    });
    return r;
  };
  // The two runs follow one another, so they don't compete for the processor or the seed.
  const Result tcp = run(false);
  const Result utp = run(true);
  {
    // The seed's own view of the uTP run: losses, time-outs, and how many of its delay
    // samples were above the 100 ms target (those shrink its window).
    Json::Value ask;
    ask["cmd"] = "counters";
    ask["prefix"] = "utp.";
    const Json::Value seen = peer.Request(ask);
    if (seen["ok"].asBool()) {
      std::printf("libtorrent's uTP counters:");
      // Counters still at zero are left out, and the name is printed from its fifth character,
      // past the "utp." prefix.
      for (const std::string& name : seen["counters"].getMemberNames())
        if (seen["counters"][name].asUInt64() != 0)
          std::printf(" %s=%llu", name.c_str() + 4, static_cast<unsigned long long>(seen["counters"][name].asUInt64()));
      std::printf("\n");
    }
  }
  // Tear-down mirrors the set-up: stop the context and clear the creator, let the thread run on
  // for 200 ms so that work already queued can still find ctx, then release it, and shut the
  // reactor down before its thread ends.
  thread.Run([&] {
    ctx->Stop();
    BT::BTuTPConnection::SetLinkCreator(nullptr, nullptr);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  thread.Run([&] { ctx->Release(); });
  thread.Run([] { zv_net_reactor_uninit(); });
  thread.Stop();
  zv_thread_manager_uinit();

  // BT_BENCH_REF=0 leaves libtorrent's own download out (quicker runs while tuning).
  const char* refWanted = std::getenv("BT_BENCH_REF");
  // Only the exact value "0" turns the reference off; an unset or empty variable keeps it.
  const bool withRef = refWanted == nullptr || std::string(refWanted) != "0";
  Json::Value download;
  download["cmd"] = "download";
  download["torrent"] = dir + "/content.torrent";
  download["save_path"] = dir + "/ref";
  download["peer_port"] = port;
  download["utp"] = true;
  const Json::Value ref = withRef ? peer.Request(download) : Json::Value();
  // Speeds use decimal megabytes although the size is given in MiB: 1024 MiB is 1073.7 MB, so 2 s
  // prints 536.9 MB/s.
  const double mb = static_cast<double>(size) / 1e6;
  auto line = [mb](const char* what, const Result& r) {
    std::printf("%-26s %8.1f MB/s  %6.2f s  cpu %6.2f s  libtorrent's cpu %6.2f s%s\n", what,
                r.ok ? mb / r.seconds : 0.0, r.seconds, r.cpu, r.peerCpu, r.ok ? "" : "  (failed)");
  };
  std::printf("bt_transport_bench: %llu MiB from one libtorrent seed on loopback, %s\n",
              static_cast<unsigned long long>(mib), root.c_str());
  line("ours over TCP", tcp);
  line("ours over uTP", utp);
  if (!withRef)
    std::printf("libtorrent over uTP: left out (BT_BENCH_REF=0)\n");
  else if (ref["ok"].asBool())
    std::printf("%-26s %8.1f MB/s  %6.2f s  (libtorrent's own uTP, for reference)\n", "libtorrent over uTP",
                mb / ref["seconds"].asDouble(), ref["seconds"].asDouble());
  else
    std::printf("libtorrent over uTP: %s\n", ref["error"].asString().c_str());
  // Both runs move the same bytes, so the inverse ratio of times is the ratio of speeds: 2.0 s
  // over TCP and 2.5 s over uTP give 0.80.
  if (tcp.ok && utp.ok)
    std::printf("uTP/TCP: %.2f (goal: at least 0.8)\n", tcp.seconds / utp.seconds);
  std::filesystem::remove_all(dir);
  // The exit code tells only whether both of our downloads completed; missing the goal or a failed
  // reference doesn't change it.
  return tcp.ok && utp.ok ? 0 : 1;
}
