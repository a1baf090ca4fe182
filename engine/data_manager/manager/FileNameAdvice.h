// FileNameAdvice: fills a task's quick answer about its URL (file name, content type,
// size known) from the task's URL, redirect targets and the Content-Disposition and
// Content-Type of responses, scoring each proposal so that a better source replaces a
// worse one, and marks the answer ready once the size is known and the score is high
// enough. The task's data manager holds one and feeds it. Download thread only.
//
// Every proposed name passes url::MakeSafeFileName last: a server's or a URL's name,
// decoded, may carry "..", path separators, NUL or control bytes, and the answer is
// the name of a file the task creates.
#pragma once

#include <cstdint>
#include <string>

struct TaskUrlQuickInfo;

class FileNameAdvice {
 public:
  // The content-type tables (they live with the HTTP toolkit above this folder).
  struct ContentTypes {
    std::string (*file_type)(const std::string& contentType) = nullptr;     // ".ext", "" or ".FUZZY_TYPE"
    std::string (*content_type)(const std::string& extension) = nullptr;    // of ".ext"
    std::string (*content_type_by_name)(const std::string& name) = nullptr; // of a name's extension
  };

  // What the data manager read from one response head and its source.
  struct Head {
    bool fromOrigin = false;
    bool hasTargetSize = false;  // the source reports a size
    uint64_t targetSize = 0;
    bool redirected = false;     // the source's URL was redirected
    std::string sourceUrl;
    int32_t status = 0;
    int32_t code = 0;            // the source's code (119230 and 119231: a redirect)
    std::string fileName;        // the head's Content-Disposition name, still encoded
    std::string contentType;
    std::string location;
  };

  explicit FileNameAdvice(const ContentTypes& types) : m_types(types) {}

  void SetContentTypes(const ContentTypes& types) { m_types = types; }

  // Null disables the advice.
  void SetUrlQuickInfo(TaskUrlQuickInfo* record) { m_record = record; }
  // The task's own URL, offered with bonus 10.
  void SetOrginalUrl(const std::string& url) { TryGetFileNameBy(url, 10); }
  // The task's size became known.
  void SetTaskSize(uint64_t size);
  void OnHttpGetHeader(const Head& head);

  bool TryGetFileNameBy(const std::string& url, int32_t bonus);
  bool HandleAdviceNameWithType(const std::string& name, const std::string& type, bool fromOrigin);

 private:
  std::string TypeOfName(const std::string& name) const;
  void TakeTypeOfNameWhenNone();

  ContentTypes m_types;
  TaskUrlQuickInfo* m_record = nullptr;
  bool m_sizeKnown = false;
  uint64_t m_size = 0;
};
