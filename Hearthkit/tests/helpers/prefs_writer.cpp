// Test helper: writes to a defaults store from a process of its own.
//   prefs_writer STORE set KEY INTEGER     one integer write, then exit
//   prefs_writer STORE keys PREFIX COUNT   COUNT integer writes under PREFIX0.. PREFIXn-1
//   prefs_writer STORE loop                writes ever larger texts under "big" until killed
#include <cstdlib>
#include <cstring>
#include <string>

#include "Hearthkit/utils/PreferenceManager.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  PreferenceManager prefs(argv[1]);
  if (std::strcmp(argv[2], "set") == 0 && argc == 5) {
    prefs.setIntegerValue(std::strtoll(argv[4], nullptr, 10), argv[3]);
  } else if (std::strcmp(argv[2], "keys") == 0 && argc == 5) {
    int count = std::atoi(argv[4]);
    for (int i = 0; i < count; ++i) prefs.setIntegerValue(i, argv[3] + std::to_string(i));
  } else if (std::strcmp(argv[2], "loop") == 0) {
    for (unsigned round = 1;; ++round) {
      // Each value is one character repeated, so a cut or mixed file shows.
      prefs.setValue(std::string(1 << 20, static_cast<char>('a' + round % 26)), "big");
      prefs.setIntegerValue(round, "round");
    }
  } else {
    return 2;
  }
  return 0;
}
