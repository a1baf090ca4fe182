// Frames of the service socket. A frame is a 32-bit little-endian length followed by
// exactly that many bytes holding one value: a type byte, then its content.
//
//   0x00 null            0x01 false           0x02 true
//   0x10..0x13 signed 8/16/32/64-bit, little-endian
//   0x14..0x17 unsigned 8/16/32/64-bit, little-endian
//   0x20 double (IEEE 754 binary64, little-endian)
//   0x30 string: u32 length + UTF-8 bytes     0x31 bytes: u32 length + bytes
//   0x40 array:  u32 count + values           0x41 dictionary: u32 count + (key, value)
//        pairs; a key is a u32 length + UTF-8 bytes, each key at most once.
//
// The value of a frame is one of four messages, each an array:
//   call  [1, serial, selector, args]     reply [2, serial, results]
//   error [3, serial, code, text]         event [4, name, args]
// serial is an unsigned integer the caller picks; args and results are arrays.
// Every length and count is checked against the bytes present before anything is
// allocated, so a hostile length costs nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "service/ipc/IpcValue.h"

namespace fwipc {

// Caps of one connection; the service reads them from its settings.
struct IpcLimits {
  uint32_t max_frame_bytes = 16u * 1024 * 1024;  // bytes after the length word
  uint32_t max_depth = 32;                       // nested arrays and dictionaries
  size_t max_queue_bytes = 64u * 1024 * 1024;    // unsent bytes before a peer is dropped
  // Calls of one connection waiting for its executor before the peer is dropped. A
  // client waits for each answer, so it has about one call per thread in flight (plus
  // those it gave up waiting for); far more means it does not wait, and every waiting
  // call holds its arguments.
  size_t max_queued_calls = 1024;
  // Memory one decoded frame may take. A value costs far more than its bytes on the
  // wire (a one-byte null is a whole IpcValue in its array), so the frame cap alone
  // lets 16 MiB of nulls become a gigabyte.
  size_t max_decoded_bytes = 64u * 1024 * 1024;
  // Memory the decoded calls of one connection may hold together while they wait for
  // its executor or run there; a peer past it is dropped.
  size_t max_connection_decoded_bytes = 128u * 1024 * 1024;
};

enum class IpcDecode {
  kOk = 0,
  kNeedMore,     // a frame's bytes have not all arrived yet
  kTooLarge,     // the length word exceeds the frame cap
  kTruncated,    // a length or count inside the frame reaches past its end
  kTooDeep,      // more nested containers than the cap
  kBadType,      // unknown type byte
  kBadUtf8,      // a string or key that is not UTF-8
  kDuplicateKey, // a dictionary key given twice
  kTrailing,     // bytes left in the frame after its value
  kOverBudget,   // the decoded value would take more memory than max_decoded_bytes
};
const char* IpcDecodeText(IpcDecode rc);

// Appends the wire form of v (no length word).
void EncodeValue(const IpcValue& v, std::string* out);
// The whole frame: length word and value.
std::string EncodeFrame(const IpcValue& v);

// Decodes the frame body [data, data + len) into one value; the body must hold
// exactly one value. decoded (when given) gets the memory the value was charged: its
// IpcValue nodes (array room counted at twice the elements, as a growing vector may
// hold), text bytes and dictionary entries.
IpcDecode DecodeValue(const uint8_t* data, size_t len, const IpcLimits& limits, IpcValue* out,
                      size_t* decoded = nullptr);

// Collects stream bytes and cuts them into frames. Not thread-safe: one reader owns it.
class IpcFrameReader {
 public:
  explicit IpcFrameReader(const IpcLimits& limits) : limits_(limits) {}
  void Feed(const char* data, size_t len) { buf_.append(data, len); }
  // kOk with the next value, kNeedMore when no whole frame is buffered, or the
  // error that makes the stream unusable (the caller closes the connection).
  IpcDecode Next(IpcValue* out);
  size_t buffered() const { return buf_.size() - pos_; }
  // The memory charged for the value Next gave last.
  size_t last_decoded_bytes() const { return last_decoded_; }

 private:
  IpcLimits limits_;
  std::string buf_;
  size_t pos_ = 0;
  size_t last_decoded_ = 0;
};

// Message types of the first array element.
enum IpcMsgType : uint32_t { kIpcCall = 1, kIpcReply = 2, kIpcError = 3, kIpcEvent = 4 };

// A decoded message; which fields hold depends on type.
struct IpcMessage {
  uint32_t type = 0;
  uint64_t serial = 0;   // call, reply, error
  std::string name;      // call: selector; event: event name
  IpcArray args;         // call: arguments; reply: results; event: arguments
  int32_t code = 0;      // error
  std::string text;      // error
};

// false when v is not one of the four message shapes.
bool ParseMessage(IpcValue v, IpcMessage* out);
IpcValue MakeCall(uint64_t serial, const std::string& selector, IpcArray args);
IpcValue MakeReply(uint64_t serial, IpcArray results);
IpcValue MakeError(uint64_t serial, int32_t code, const std::string& text);
IpcValue MakeEvent(const std::string& name, IpcArray args);

// Error codes of error replies.
enum IpcErrorCode : int32_t {
  kIpcErrUnknownSelector = 1,  // no method of that name
  kIpcErrBadArguments = 2,     // wrong number or kinds of arguments
  kIpcErrDropped = 3,          // the method gave up its reply without answering
  kIpcErrShuttingDown = 4,     // the service is stopping
  kIpcErrTooLarge = 5,         // the answer would not fit in one frame
};

}  // namespace fwipc
