// StringHelper: work on counted byte strings (std::string) for the engine: trimming,
// ASCII case, formatting through the platform's full vsnprintf, time stamps,
// hexadecimal text and data-size text. Everything is static and stateless, so any
// thread may call it; DataSizeStringer keeps its text in the object itself.
#pragma once

#include <cstdint>
#include <string>

class StringHelper {
 public:
  // The text without leading and/or trailing ' ' (tabs and line ends stay).
  static std::string Trim(std::string text, bool trimLeft = true, bool trimRight = true);
  // ASCII letters converted; other bytes unchanged.
  static std::string Upper(std::string text);
  static std::string Lower(std::string text);
  // The platform's vsnprintf into a buffer of capacity bytes (at most capacity - 1
  // characters, silently truncated); "" for a capacity below 1.
  static std::string NFormat(int32_t capacity, const char* format, ...)
      __attribute__((format(printf, 2, 3)));
  // The same into 4096 bytes.
  static std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
  // Local time as "YYYY-MM-DD hh:mm:ss:mmm"; 0 means now (wall clock).
  static std::string FormatTimeMS(uint64_t msSinceEpoch);
  // "<file name>-<line>-<code>", then ":" and the formatted message when a format is
  // given; at most 4095 characters.
  static std::string ErrInfo(const char* sourcePath, int line, int code, const char* format = nullptr,
                             ...) __attribute__((format(printf, 4, 5)));
  // Two upper-case hexadecimal digits per byte; "" for a length below 1.
  static std::string ToHex(const void* data, int32_t len);
  static std::string ToHex(const std::string& bytes);
  // One byte per pair of digits (either case). "" for an empty or odd-length text and
  // for any character that is not a hexadecimal digit.
  static std::string FromHex(const std::string& hex);

  // A byte count as text: "N B" up to 1024, else "%.3f" KB/MB/GB/TB/PB.
  class DataSizeStringer {
   public:
    // Writes into this object's buffer and returns it; valid until the next call.
    const char* String(uint64_t bytes);

   private:
    char m_text[48] = {};
  };
};
