// The client library against a service stand-in over a socket of its own, for
// answers the real service would not give.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "host/client/FetchwellClient.h"
#include "service/ipc/FetchwellProtocol.h"
#include "service/ipc/IpcServer.h"
#include "service/ipc/IpcSocketDir.h"

using namespace fwhost;
using namespace fwipc;

namespace {

struct AnswerCase {
  const char* name;
  IpcValue answer;
  int rc;
  bool null_out;
};

// A task's information of the wrong shape is refused instead of handed to callers
// that read it as a dictionary (the command line's "info" did, and crashed).
TEST(ClientAnswers, TaskInfoOfTheWrongShapeIsRefused) {
  const AnswerCase cases[] = {
      {"dictionary", IpcValue(IpcDict{{"k", IpcValue(uint32_t{1})}}), 0, false},
      {"null", IpcValue(), 0, true},
      {"array", IpcValue(IpcArray{IpcValue(uint32_t{1})}), kIpcClientRemoteError, true},
      {"text", IpcValue(std::string("task")), kIpcClientRemoteError, true},
  };
  char tmpl[] = "/tmp/fw_client_answer_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string socket = std::string(tmpl) + "/s.sock";
  int listen_fd = -1;
  ASSERT_EQ(IpcListenAt(socket, &listen_fd), 0);
  std::atomic<const AnswerCase*> current{nullptr};
  IpcServer server;
  server.AddMethod(kSelGetTaskInfo, {IpcArg::kU32},
                   [&](const IpcArray&, const IpcReply& reply) { reply.Send({current.load()->answer}); });
  ASSERT_EQ(server.Start(listen_fd), 0);
  FetchwellClient client;
  ASSERT_EQ(client.Attach(socket), 0);
  for (const AnswerCase& c : cases) {
    current = &c;
    IpcValue out(uint32_t{7});
    EXPECT_EQ(client.GetTaskInfo(1, &out), c.rc) << c.name;
    EXPECT_EQ(out.is_null(), c.null_out) << c.name;
  }
  server.Stop();
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
}

}  // namespace
