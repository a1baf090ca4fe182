// A stand-in for libFuzzer so that every fuzz target also runs as a short, repeatable
// test where no fuzzing engine is present (the plain, ASan and TSan builds).
//
//   NAME_driver seed-directory [iterations]
//
// Feeds each seed file once, then `iterations` inputs made by mutating the seeds with
// a fixed-seed generator, so that a failure reproduces run after run. A crash, a
// sanitizer report or a failed check inside the target fails the test, and so does a
// seed folder that is missing or empty.
#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

struct Rng {
  uint64_t s = 0x9E3779B97F4A7C15ull;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
};

// The seed files of dir, in name order; false when the folder cannot be read.
bool load_seeds(const char* dir, std::vector<std::string>* seeds) {
  std::vector<std::string> names;
  DIR* d = opendir(dir);
  if (d == nullptr) return false;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    std::ifstream f(std::string(dir) + "/" + n, std::ios::binary);
    seeds->emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  return true;
}

// Bytes that steer parsers of URLs and HTTP heads into their less common branches.
const char kTokens[][12] = {"\r\n", "\r\n\r\n", "\n", ":", "://", "/", "?", "#", "%", "%0",
                            "%zz", "[", "]", "]:", "@", " ", "\t", ";", "=", "\"",
                            "-", ",", "*", "bytes=", "bytes ", "65535", "65536", "0",
                            "99999999999", "-1", "..", "\xFF", "\xE4\xB8\xAD", "HTTP/1.1 "};

void mutate(std::string& s, Rng& rng, const std::vector<std::string>& pool) {
  int rounds = 1 + static_cast<int>(rng.below(4));
  for (int i = 0; i < rounds; ++i) {
    size_t pos = rng.below(s.size() + 1);
    switch (rng.below(8)) {
      case 0:
        if (!s.empty()) s[rng.below(s.size())] ^= static_cast<char>(1u << rng.below(8));
        break;
      case 1:
        if (!s.empty()) s[rng.below(s.size())] = static_cast<char>(rng.next());
        break;
      case 2:
        s.insert(pos, 1, static_cast<char>(rng.next()));
        break;
      case 3:
        if (!s.empty()) s.erase(rng.below(s.size()), 1 + rng.below(8));
        break;
      case 4:
        s.insert(pos, kTokens[rng.below(sizeof(kTokens) / sizeof(kTokens[0]))]);
        break;
      case 5: {
        if (s.empty()) break;
        size_t from = rng.below(s.size());
        std::string piece = s.substr(from, 1 + rng.below(16));
        s.insert(pos, piece);
        break;
      }
      case 6: {
        const std::string& other = pool[rng.below(pool.size())];
        size_t from = rng.below(other.size() + 1);
        s = s.substr(0, pos) + other.substr(from);
        break;
      }
      default:
        s.resize(rng.below(s.size() + 1));
        break;
    }
  }
  if (s.size() > 16384) s.resize(16384);
}

}  // namespace

int main(int argc, char** argv) {
  // Without seeds every run would mutate an empty input: a target whose seeds went
  // missing (a renamed folder) must fail, not pass unnoticed.
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s seed-directory [iterations]\n", argv[0]);
    return 2;
  }
  std::vector<std::string> seeds;
  if (!load_seeds(argv[1], &seeds)) {
    std::fprintf(stderr, "%s: the seed folder %s cannot be read\n", argv[0], argv[1]);
    return 1;
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "%s: the seed folder %s holds no seed files\n", argv[0], argv[1]);
    return 1;
  }
  long iterations = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 4000;
  for (const std::string& s : seeds)
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  Rng rng;
  std::vector<std::string> pool = seeds;
  for (long i = 0; i < iterations; ++i) {
    std::string input;
    if (rng.below(16) == 0) {
      input.resize(rng.below(64));
      for (char& c : input) c = static_cast<char>(rng.next());
    } else {
      input = pool[rng.below(pool.size())];
      mutate(input, rng, pool);
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    if (pool.size() < 256 && rng.below(8) == 0) pool.push_back(input);  // let mutations build on each other
  }
  std::printf("%zu seeds, %ld generated inputs\n", seeds.size(), iterations);
  return 0;
}
