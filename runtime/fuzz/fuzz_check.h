// What every fuzz target asserts with: a broken property aborts, so both the
// libFuzzer build and the test driver report the input that broke it.
#pragma once

#include <cstdlib>

inline void fuzz_check(bool ok) {
  if (!ok)
    std::abort();
}
