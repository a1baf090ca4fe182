#include "engine/http_sources/ftp/FtpReplyReader.h"

#include "engine/http_sources/model/http_errno.h"

int32_t FtpReplyReader::LineCode(const std::string& line, bool* multi) {
  *multi = false;
  if (line.size() < 3 || line[0] < '1' || line[0] > '5' || line[1] < '0' || line[1] > '9' || line[2] < '0' ||
      line[2] > '9')
    return 0;
  if (line.size() > 3) {
    if (line[3] == '-')
      *multi = true;
    else if (line[3] != ' ')
      return 0;
  }
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

int32_t FtpReplyReader::TakeLine(const std::string& line) {
  bool multi = false;
  int32_t code = LineCode(line, &multi);
  if (m_openCode != 0) {
    m_openText += "\r\n";
    m_openText += line;
    if (code == m_openCode && !multi) {
      m_replies.push_back(Reply{m_openCode, std::move(m_openText)});
      m_openText.clear();
      m_openCode = 0;
    }
    return 0;
  }
  if (code == 0)
    return HTTP_ERR_RECV_FAILED;
  if (multi) {
    m_openCode = code;
    m_openText = line;
  } else {
    m_replies.push_back(Reply{code, line});
  }
  return 0;
}

int32_t FtpReplyReader::Feed(const char* data, size_t length) {
  if (m_refused)
    return HTTP_ERR_RECV_FAILED;
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    if (data[i] != '\n')
      continue;
    m_partial.append(data + start, i - start);
    start = i + 1;
    if (!m_partial.empty() && m_partial.back() == '\r')
      m_partial.pop_back();
    int32_t rc = TakeLine(m_partial);
    m_partial.clear();
    if (rc != 0 || m_replies.size() > kMaxQueuedReplies)
      return Refuse();
  }
  m_partial.append(data + start, length - start);
  if (m_partial.size() + m_openText.size() > kMaxReplyBytes)
    return Refuse();
  return 0;
}

int32_t FtpReplyReader::Refuse() {
  Clear();
  m_refused = true;
  return HTTP_ERR_RECV_FAILED;
}

bool FtpReplyReader::Next(Reply& out) {
  if (m_replies.empty())
    return false;
  out = std::move(m_replies.front());
  m_replies.pop_front();
  return true;
}

void FtpReplyReader::Clear() {
  m_partial.clear();
  m_openCode = 0;
  m_openText.clear();
  m_replies.clear();
  m_refused = false;
}
