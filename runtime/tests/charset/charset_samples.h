// Sample texts the character-set tests share: one passage in simplified and in
// traditional Chinese, and a repeater to make long samples of them.
#pragma once

#include <string>

namespace charset_test {

inline constexpr char kSimplified[] =
    "我们的软件可以下载各种文件，包括视频、音乐和文档。下载速度非常快，支持断点续传，"
    "即使网络中断也不会丢失已经下载的数据。";
inline constexpr char kTraditional[] =
    "我們的軟體可以下載各種檔案，包括影片、音樂和文件。下載速度非常快，支援斷點續傳，"
    "即使網路中斷也不會遺失已經下載的資料。";

// s n times over.
inline std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += s;
  return out;
}

}  // namespace charset_test
