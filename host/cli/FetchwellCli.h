// The command line "fetchwell": one subcommand per run, each a few calls to the
// download service through the client library. Exit codes:
//   0 done, 1 refused by the service, 2 usage, 3 no service, 4 download failed,
//   130 interrupted (a followed download is paused first).
#pragma once

namespace fwhost {

enum CliExit : int {
  kExitOk = 0,
  kExitRefused = 1,
  kExitUsage = 2,
  kExitNoService = 3,
  kExitFailed = 4,
  kExitInterrupted = 130,
};

int RunFetchwellCli(int argc, char** argv);

}  // namespace fwhost
