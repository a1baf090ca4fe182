// A writer for the kill -9 test of the DCDN accounts' storage: saves record sets 1,
// 2, 3, ... to the file named by its argument, set n holding accounts 0 to n-1 with
// n bytes each, until it is killed.
#include <string>

#include "engine/res_query/dcdn/DcdnAccountsStorage.h"

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  DcdnAccountsStorage storage(argv[1]);
  for (uint64_t n = 1;; ++n) {
    for (uint64_t i = 0; i < n; ++i)
      storage.AddBytesRecord("account-" + std::to_string(i), DownBytesRecord{n, i, std::string(20, 'g')});
    if (!storage.Save())
      return 1;
    if (n == 4000)
      n = 0;
  }
}
