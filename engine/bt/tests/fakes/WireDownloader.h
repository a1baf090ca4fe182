// The test download driver of the peer wire, and the thread it runs on.
//
// RealTimeThread: an engine table thread whose loop dispatches messages, runs the
// test's closures and polls a timing wheel on the real monotonic clock (waking as the
// wheel asks), standing in for the download thread where a real peer sets the pace.
//
// WireDownloader: over one BTConnection (TCP or uTP) and MessagePump it does what a
// session's download side does, and no more: the handshake (checking the info hash),
// interested, and once unchoked, requests of every 16 KiB block with a window of
// requests outstanding (re-asked after a choke); blocks are put together into the
// content. Runs on the thread of its connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "WireFeeder.h"
#include "engine/bt/wire/BTConnection.h"
#include "engine/bt/wire/MessagePump.h"
#include "engine_thread_harness.h"
#include "runtime/threads/wyr_notice.h"
#include "runtime/threads/wyr_thread_table.h"
#include "runtime/threads/zvTimer.h"

namespace wire_test {

class RealTimeThread {
 public:
  int Start() { return zv_create_thread(Init, this, Main, this, 1, &id_); }
  int Stop() { return zv_stop_thread(id_); }
  void Run(std::function<void()> fn) { inbox_.Run(id_, std::move(fn)); }
  void Post(std::function<void()> fn) { inbox_.Post(id_, std::move(fn)); }
  // Asks cond on the thread every 20 ms until it holds; false after seconds.
  bool RunUntil(const std::function<bool()>& cond, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      bool ok = false;
      Run([&] { ok = cond(); });
      if (ok)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  static void Init(void*) {
    testing_threads::OpenWaitContainer();
    zv_initial_thread_timer();
  }
  static void Main(void* arg) {
    auto* self = static_cast<RealTimeThread*>(arg);
    for (;;) {
      const uint32_t stop = static_cast<uint32_t>(zv_need_stop_thread());
      zv_dispatch_messages(stop);
      self->inbox_.RunPresent();
      zvTimer* wheel = zv_get_thread_timer();
      if (wheel != nullptr)
        wheel->PollTimer();
      if (stop)
        break;
      uint32_t wait = wheel != nullptr ? wheel->MsUntilDue() : 20;
      if (wait > 20)
        wait = 20;
      wait_for_notice(get_wait_container(), nullptr, nullptr, wait);
    }
    zv_dispatch_messages(1);
    self->inbox_.RunUntilEmpty();
    zv_unitial_thread_timer();
    testing_threads::CloseWaitContainer();
  }

  WYR_TASK_ID id_{};
  testing_threads::ClosureInbox inbox_;
};

class WireDownloader : public BT::BTConnectionEvent, public BT::MessageReceiver {
 public:
  static constexpr uint32_t kBlock = 16384;

  // keep false: the blocks are counted, not kept (benchmarks of large torrents).
  WireDownloader(const uint8_t infoHash[20], uint64_t size, uint32_t pieceLength, uint32_t window = 64,
                 bool keep = true)
      : size_(size), pieceLength_(pieceLength), window_(window), keep_(keep), pump_(this), feeder_(pump_) {
    std::memcpy(hash_, infoHash, 20);
    if (keep_)
      content_.resize(size);
    for (uint64_t at = 0; at < size; at += kBlock)
      todo_.push_back(at);
  }

  void SetConnection(BT::BTConnection* c) { conn_ = c; }

  // Any thread.
  bool Done() const { return done_.load(); }
  bool Failed() const { return failed_.load(); }
  std::string Error() {
    std::lock_guard<std::mutex> lk(m_);
    return error_;
  }
  // After Done, on any thread.
  const std::vector<uint8_t>& Content() const { return content_; }
  uint32_t Chokes() const { return chokes_; }
  uint64_t Received() const { return received_; }
  size_t Asked() const { return asked_.size(); }
  size_t Todo() const { return todo_.size(); }
  bool Unchoked() const { return unchoked_; }

  // BTConnectionEvent.
  void OnConnect(int32_t result) override {
    if (result != 0)
      return Fail("connect " + std::to_string(result));
    static const uint8_t kReserved[8] = {0, 0, 0, 0, 0, 0x10, 0, 0x01};
    const uint8_t peer[20] = {'-', 'Z', 'V', '0', '0', '1', '8', '-', 't', 'e', 's', 't',
                              'd', 'r', 'i', 'v', 'e', 'r', '0', '1'};
    SendBytes(Handshake(kReserved, hash_, peer));
    SendBytes(Message(2, {}));  // interested
  }
  void OnReceive(int32_t result, const uint8_t* data, uint32_t count) override {
    if (result != 0) {
      if (!done_)
        Fail("receive " + std::to_string(result));
      return;
    }
    if (!feeder_.Feed(data, count))
      Fail("the stream broke the peer-wire format");
  }

  // MessageReceiver.
  void OnHandShakeInfoHash(const uint8_t*, const uint8_t* infoHash) override {
    if (std::memcmp(infoHash, hash_, 20) != 0)
      Fail("another info hash");
  }
  void OnHandShakePeerID(const uint8_t*) override {}
  void OnChoke() override {
    ++chokes_;
    unchoked_ = false;
    // What was asked and not delivered is asked again after the next unchoke.
    for (uint64_t at : asked_)
      todo_.push_front(at);
    asked_.clear();
  }
  void OnUnchoke() override {
    unchoked_ = true;
    RequestMore();
  }
  void OnInterested() override {}
  void OnNotInterested() override {}
  void OnHave(uint32_t) override {}
  void OnBitField(uint32_t, uint32_t, const uint8_t*, uint32_t) override {}
  void OnRequest(const BT::Request&) override {}
  void OnPieceData(const BT::Request& block, uint32_t offset, const uint8_t* data, uint32_t count) override {
    const uint64_t at = uint64_t{block.index} * pieceLength_ + block.begin;
    if (at + block.length > size_ || offset + count > block.length)
      return Fail("a block outside the torrent");
    if (keep_)
      std::memcpy(content_.data() + at + offset, data, count);
    if (offset + count < block.length)
      return;
    if (asked_.erase(at) == 0)
      return;  // one asked again after a choke, delivered twice
    received_ += block.length;
    if (received_ == size_) {
      done_ = true;
      return;
    }
    RequestMore();
  }
  void OnCancel(const BT::Request&) override {}
  void OnPort(uint16_t) override {}
  void OnKeepAlive() override {}
  void OnExtensionMsg(uint32_t, uint32_t, const uint8_t*, uint32_t) override {}
  void OnUnkownMsg(uint8_t, uint32_t, uint32_t, const uint8_t*, uint32_t) override {}

 private:
  void RequestMore() {
    while (unchoked_ && !todo_.empty() && asked_.size() < window_) {
      const uint64_t at = todo_.front();
      todo_.pop_front();
      asked_.insert(at);
      const uint32_t length = static_cast<uint32_t>(size_ - at < kBlock ? size_ - at : kBlock);
      std::vector<uint8_t> body;
      PutU32(body, static_cast<uint32_t>(at / pieceLength_));
      PutU32(body, static_cast<uint32_t>(at % pieceLength_));
      PutU32(body, length);
      SendBytes(Message(6, body));
    }
  }
  void SendBytes(std::vector<uint8_t> bytes) {
    auto* owned = new std::vector<uint8_t>(std::move(bytes));
    conn_->Send(owned->data(), static_cast<uint32_t>(owned->size()), &WireDownloader::OnSent, this, owned);
  }
  static void OnSent(BT::BTConnection*, int32_t result, const uint8_t*, void* user, void* extra) {
    delete static_cast<std::vector<uint8_t>*>(extra);
    auto* self = static_cast<WireDownloader*>(user);
    if (result != 0 && !self->done_)
      self->Fail("send " + std::to_string(result));
  }
  void Fail(const std::string& why) {
    {
      std::lock_guard<std::mutex> lk(m_);
      if (error_.empty())
        error_ = why;
    }
    failed_ = true;
  }

  uint8_t hash_[20];
  uint64_t size_;
  uint32_t pieceLength_;
  uint32_t window_;
  bool keep_;
  BT::MessagePump pump_;
  WireFeeder feeder_;
  BT::BTConnection* conn_ = nullptr;
  std::vector<uint8_t> content_;
  std::deque<uint64_t> todo_;
  std::set<uint64_t> asked_;
  uint64_t received_ = 0;
  bool unchoked_ = false;
  uint32_t chokes_ = 0;
  std::atomic<bool> done_{false};
  std::atomic<bool> failed_{false};
  std::mutex m_;
  std::string error_;
};

}  // namespace wire_test
