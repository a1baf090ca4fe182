// Fuzz target of the frame reader and the message parser: the input is a byte stream
// as a client would send it. Every value that decodes must encode back to a frame
// that decodes to the same value (compared by its bytes).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "service/ipc/IpcFrame.h"
#include "runtime/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fwipc::IpcLimits limits;
  limits.max_frame_bytes = 1u << 20;
  fwipc::IpcFrameReader reader(limits);
  // Fed in two pieces so that frames split across reads are covered too.
  size_t half = size / 2;
  reader.Feed(reinterpret_cast<const char*>(data), half);
  for (int round = 0; round < 2; ++round) {
    for (;;) {
      fwipc::IpcValue v;
      fwipc::IpcDecode rc = reader.Next(&v);
      if (rc != fwipc::IpcDecode::kOk) break;
      std::string frame = fwipc::EncodeFrame(v);
      fwipc::IpcFrameReader again(limits);
      again.Feed(frame.data(), frame.size());
      fwipc::IpcValue back;
      fuzz_check(again.Next(&back) == fwipc::IpcDecode::kOk);
      fuzz_check(fwipc::EncodeFrame(back) == frame);  // bytes, so a NaN compares too
      fwipc::IpcMessage msg;
      (void)fwipc::ParseMessage(std::move(v), &msg);
    }
    if (round == 0) reader.Feed(reinterpret_cast<const char*>(data) + half, size - half);
  }
  return 0;
}
