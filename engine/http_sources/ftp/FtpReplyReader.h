// FtpReplyReader: turns the bytes of an FTP control connection into replies (RFC 959
// section 4.2). Bytes arrive in any cut: a reply may span receives and one receive may
// hold several replies. A reply is one line "ddd text", or the lines from "ddd-text"
// up to the line that starts with the same "ddd " (the lines between may be anything).
// Every reply is kept, in order, so each command gets exactly its own answer. Lines
// end at LF; a CR before it is dropped. Download thread (a plain value).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

class FtpReplyReader {
 public:
  // Bytes gathered for replies not yet complete; a server that sends more without
  // completing one is refused.
  static constexpr size_t kMaxReplyBytes = 65536;
  // Complete replies not yet taken: a server says one per command, so a flood of
  // them is refused too.
  static constexpr size_t kMaxQueuedReplies = 64;

  struct Reply {
    int32_t code = 0;   // 100..599
    std::string text;   // the reply's lines, each without its line end, joined by "\r\n"
  };

  // Appends received bytes. 0, or 119208 when they cannot be FTP replies (a line that
  // does not start with a reply code, or past a cap); the reader stays refused and
  // holds no reply.
  int32_t Feed(const char* data, size_t length);
  // Takes the oldest complete reply; false when there is none.
  bool Next(Reply& out);
  bool HasReply() const { return !m_replies.empty(); }
  // Forgets everything, a refusal included.
  void Clear();

 private:
  // The code of a reply's first line ("ddd " or "ddd-" or exactly "ddd"), or 0.
  static int32_t LineCode(const std::string& line, bool* multi);
  int32_t TakeLine(const std::string& line);
  int32_t Refuse();

  std::string m_partial;     // bytes after the last line end
  int32_t m_openCode = 0;    // the code of a multi-line reply not yet complete
  std::string m_openText;
  std::deque<Reply> m_replies;
  bool m_refused = false;
};
