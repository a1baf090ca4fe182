// FakePeer: a peer of the peer protocol over TCP on loopback, for the tests of the
// peer pipe. It listens, takes one connection on a thread of its own and plays an
// uploader by its script: the handshake result, the version it writes, the ranges it
// announces, when it unchokes, how it answers a request (block sizes, offsets,
// trailers) and how it ends (fin, 112, silence, a close in mid-data, an oversized
// frame). Its byte writer and reader are its own (little-endian by the protocol's
// tables), never the engine's builders. It records every command it received.
//
// Thread-safe accessors; the script is fixed before Start.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fake_peer {

// One request response to send: its result byte, offset and data length (the data
// are bytes of the pattern at that offset).
struct Block {
  uint8_t result = 0;
  uint64_t offset = 0;
  uint32_t length = 0;
};

struct Script {
  uint32_t version = 58;           // version field of every command sent
  bool answer_handshake = true;
  uint8_t handshake_result = 0;
  bool response_first = false;     // send the handshake response at once, before reading
  std::vector<std::pair<uint64_t, uint64_t>> ranges;  // announced (start, length)
  bool unchoke = true;
  bool unchoke_before_ranges = false;
  bool choke_after_ranges = false;  // a choke after the unchoke
  // How a request is answered: the blocks given, or (when empty) the requested range
  // cut into pieces of block_size (0: the request's largest block).
  std::vector<Block> blocks;
  uint32_t block_size = 0;
  bool trailer = true;             // the 25 trailer bytes after each block's data
  // After the first block's header and half its data: close the connection.
  bool close_mid_data = false;
  // Instead of answering the request: send a fin (115) / a 112 / nothing.
  bool fin_on_request = false;
  bool refuse_on_request = false;
  bool silent_on_request = false;
  bool close_on_request = false;
  // Send a frame announcing this many bytes after the handshake response (0: none).
  uint32_t oversized_length = 0;
  // Raw frames sent right after the handshake response (each a whole command).
  std::vector<std::vector<uint8_t>> extra_frames;
  // File offsets whose byte is sent inverted in every response that covers them (a
  // peer whose block fails its check).
  std::vector<uint64_t> wrong_offsets;
};

// A received command: its byte, version and whole bytes.
struct Received {
  uint8_t command = 0;
  uint32_t version = 0;
  std::vector<uint8_t> bytes;
};

// The byte of the pattern at a file offset (what the peer's data hold).
inline uint8_t PatternByte(uint64_t offset) { return static_cast<uint8_t>((offset * 131u + 7u) >> 3); }

// A whole command with the given version, command byte and body.
std::vector<uint8_t> Frame(uint32_t version, uint8_t command, const std::vector<uint8_t>& body);

class FakePeer {
 public:
  explicit FakePeer(const Script& script);
  ~FakePeer();
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  // Listens on 127.0.0.1 (port 0) and starts the thread: false when it cannot listen.
  bool Start();
  uint16_t port() const { return port_; }

  std::vector<Received> Commands() const;
  // The command bytes received, in order.
  std::vector<uint8_t> CommandBytes() const;
  // Waits (bounded by a minute) until n commands of that byte came.
  bool WaitFor(uint8_t command, size_t n = 1) const;
  // Writes a whole frame (Frame) on the connection now, from the test's thread: for a
  // peer that waits (its script ran out), such as an unchoke after a choke. False
  // without a connection.
  bool Send(const std::vector<uint8_t>& frame);
  // True once the engine's side closed the connection.
  bool Closed() const;
  // Whether the engine's side closed, waited for (bounded by a minute).
  bool WaitClosed() const;

 private:
  void Run();
  bool Handle(int fd, const Received& cmd);
  bool SendRequestAnswer(int fd, uint64_t start, uint64_t length, uint32_t max_block);

  Script script_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<Received> received_;
  bool closed_ = false;
  bool stop_ = false;
  int fd_ = -1;  // the connection while it is open
};

// The other role: a downloader of an uploader on 127.0.0.1:port.
struct DownloadScript {
  uint32_t version = 58;
  uint8_t gcid[20] = {};
  uint64_t file_size = 0;
  std::string peer_id = "FAKEDOWNLOADER01";  // 16 characters (padded with '0')
  uint64_t start = 0;
  uint64_t length = 0;
  uint32_t max_block = 16384;
};

// One request response received: its result byte, offset and data length.
struct Response {
  uint8_t result = 0;
  uint64_t offset = 0;
  uint32_t length = 0;
};

struct DownloadResult {
  uint8_t handshake_result = 0xFF;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;  // announced (start, length), the last announcement
  uint32_t interested_responses = 0;
  bool unchoked = false;
  std::vector<uint8_t> data;       // the data of the request responses, in order
  std::vector<uint64_t> offsets;   // each data response's offset
  std::vector<Response> responses; // every request response, in order
  std::vector<uint8_t> commands;   // every command received, in order
  bool bad_frame = false;          // a frame that was no command came
  bool ok = false;                 // Download: the exchange ran to its end
};

// The downloader driven step by step from the test's own thread (no thread of its
// own): each Send writes one command (blocking only while the socket buffer is full);
// Poll takes what has arrived without waiting, so a test can run the engine's loop in
// between. Its byte writer and reader are the fake's own.
class DownloadPeer {
 public:
  DownloadPeer() = default;
  ~DownloadPeer();
  DownloadPeer(const DownloadPeer&) = delete;
  DownloadPeer& operator=(const DownloadPeer&) = delete;

  bool Connect(uint16_t port);
  // The handshake of the script's GCID, file size, peer id and version (the version
  // of every later command too).
  bool SendHandshake(const DownloadScript& script);
  bool SendInterested(uint32_t min_length, uint32_t max_count);
  bool SendRequest(uint64_t start, uint64_t length, uint32_t max_block);
  bool Send(const std::vector<uint8_t>& bytes);
  // Reads what arrived and parses whole commands into result(); true when one came.
  bool Poll();
  // Waits up to ms for bytes (or the close); true when there is something to Poll.
  bool Wait(int ms);
  // True once the uploader closed the connection (an end or a reset was read).
  bool closed() const { return closed_; }
  const DownloadResult& result() const { return result_; }

 private:
  void Take(const std::vector<uint8_t>& cmd);

  int fd_ = -1;
  uint32_t version_ = 58;
  bool closed_ = false;
  std::vector<uint8_t> in_;
  DownloadResult result_;
};

// Runs the exchange on the calling thread (blocking, bounded by a minute): handshake,
// interested, one request of (start, length) in blocks of max_block, and reads the
// data of every request response until length bytes came. The connection is closed
// when it returns.
DownloadResult Download(uint16_t port, const DownloadScript& script);

}  // namespace fake_peer
