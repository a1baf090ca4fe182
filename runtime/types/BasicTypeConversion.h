// BasicTypeConversion: numbers to and from decimal text, hexadecimal digits, and the
// splitting and trimming that the HTTP, URL and settings code share.
//
// Static and stateless; any thread may call it. Texts are byte strings. Parsing of
// decimal text follows the platform's atol/atoll: leading blanks and a sign are
// taken, parsing stops at the first non-digit, out-of-range values saturate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class BasicTypeConversion {
 public:
  // Signed decimal text ("%ld"); the narrower forms widen with their sign.
  static std::string Long2Str(long value);
  static std::string Short2Str(short value);
  static std::string Char2Str(char value);
  static std::string LongLong2Str(long long value);
  // Unsigned decimal text ("%lu"); the narrower forms widen with zeros.
  static std::string ULong2Str(unsigned long value);
  static std::string UShort2Str(unsigned short value);
  static std::string UChar2Str(unsigned char value);
  static std::string ULongLong2Str(unsigned long long value);

  static long Str2Long(const std::string& text);
  static unsigned long Str2ULong(const std::string& text);
  static long long Str2LongLong(const std::string& text);
  static unsigned long long Str2ULongLong(const std::string& text);
  // atol, then truncated to 16 or 8 bits.
  static short Str2Short(const std::string& text);
  static unsigned short Str2UShort(const std::string& text);
  static char Str2Char(const std::string& text);
  static unsigned char Str2UChar(const std::string& text);

  // '0'-'9', 'a'-'f', 'A'-'F'.
  static bool IsHexCharVaild(char c);
  // Every character is a hexadecimal digit (true for the empty text).
  static bool IsHexStringVaild(const std::string& text);
  // The first two characters are hexadecimal digits (text is zero-terminated).
  static bool IsHexNumValid(const char* text);
  // The value of one hexadecimal digit; the character is not checked.
  static int ConvertHexDigit(char c);
  // Two hexadecimal characters at src, high digit first, into one byte; false when
  // either is not a digit.
  static bool HexToChar(const char* src, char& out);
  // Two upper-case hexadecimal digits of a byte into out[0], out[1].
  static void CharToHex(unsigned char byte, char* out);
  // Reads hexadecimal text (an HTTP chunk size, sent by the server): false, with value
  // untouched, for any non-hexadecimal character and for values of 2^31 and more;
  // the empty text gives 0 and true.
  static bool HexStringToInt(const std::string& text, int32_t& value);
  // Splits text[0, length) at the first separator: false (outputs unchanged) when
  // there is none; else name is what precedes it and value what follows.
  static bool NameValueParse(const char* text, uint32_t length, char separator, std::string& name,
                             std::string& value);
  // The non-empty pieces of text between separators, in order (list emptied first).
  static void DivideString(const std::string& text, char separator, std::vector<std::string>& list);
  // The text without leading and trailing LWS (space, tab, CR, LF).
  static std::string Trim(const std::string& text);
  // mode 0 trims the left only, 1 the right only, 2 both; an all-LWS text gives "".
  static std::string TrimHelper(int mode, const std::string& text);
  // Lowers the ASCII letters in place.
  static void ToLower(std::string& text);
  // text ends with suffix (case-sensitive); an empty suffix always does.
  static bool IsSuffix(const std::string& text, const std::string& suffix);
};
