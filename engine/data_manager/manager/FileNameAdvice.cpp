/*
 * Fills one task's quick answer by letting scored proposals compete for the name and content type.
 * Names guessed from URLs enter through TryGetFileNameBy, types and header names through
 * HandleAdviceNameWithType, and OnHttpGetHeader chooses between them for each response. A proposal
 * changes the record only if it holds up against the stored score. The record becomes ready once
 * the size is known and the score passes a limit, whichever comes last.
 */
#include "engine/data_manager/manager/FileNameAdvice.h"

#include "engine/task_manager/TaskUrlQuickInfo.h"
#include "runtime/types/url.h"

namespace {

constexpr const char* kFuzzyType = ".FUZZY_TYPE";
constexpr int32_t kRedirect = 119230;
constexpr int32_t kRedirectOther = 119231;

}  // namespace

std::string FileNameAdvice::TypeOfName(const std::string& name) const {
  return m_types.content_type_by_name ? m_types.content_type_by_name(name) : std::string();
}

void FileNameAdvice::TakeTypeOfNameWhenNone() {
  if (m_record->m_contentType.empty())
    m_record->m_contentType = TypeOfName(m_record->m_name);
}

// The size is kept even while no record is set, because OnHttpGetHeader compares later heads with
// it. The limit of 41 equals the "> 40" test in TryGetFileNameBy, as scores are whole numbers.
void FileNameAdvice::SetTaskSize(uint64_t size) {
  m_sizeKnown = true;
  m_size = size;
  if (!m_record)
    return;
  m_record->m_sizeKnown = 1;
  if (m_record->m_score >= 41 && m_record->m_state == TaskUrlQuickInfo::kCollecting) {
    m_record->m_state = TaskUrlQuickInfo::kReady;
    TakeTypeOfNameWhenNone();
  }
}

bool FileNameAdvice::TryGetFileNameBy(const std::string& url, int32_t bonus) {
  if (!m_record || m_record->m_state != TaskUrlQuickInfo::kCollecting || url.size() <= 6)
    return false;
  std::string guess;
  int32_t score = url::GetFileNameByUrl(url, guess);
  // Safe whatever the guess's own rules did: the name becomes a file.
  const std::string name = url::MakeSafeFileName(guess);
  if (name.empty())
    return false;
  const std::string type = TypeOfName(name);
  // A name that looks like a page or script is capped at 10: even with the bonus of 10 for the
  // task's own URL it reaches 20, too low to make the answer ready.
  if (type == "text/html" || type == "text/script")
    score = 10;
  // An equal score replaces the stored name here, while HandleAdviceNameWithType needs a strictly
  // higher one.
  if (bonus + score < m_record->m_score)
    return false;
  m_record->m_score = bonus + score;
  m_record->m_name = name;
  m_record->m_contentType = type;
  if (m_record->m_score > 40 && m_sizeKnown)
    m_record->m_state = TaskUrlQuickInfo::kReady;
  return true;
}

bool FileNameAdvice::HandleAdviceNameWithType(const std::string& proposed, const std::string& type,
                                              bool fromOrigin) {
  if (!m_record || type.empty())
    return false;
  const std::string& current = m_record->m_name;
  const size_t dot = current.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : current.substr(dot);
  const std::string suffix = m_types.file_type ? m_types.file_type(type) : std::string();
  const bool usableSuffix = !suffix.empty() && suffix != kFuzzyType;
  int32_t target;
  bool replaceExt = false, appendSuffix = false;
  if (!ext.empty() && m_types.content_type && m_types.content_type(ext) == type) {
    target = fromOrigin ? 80 : 50;
  } else if (!ext.empty()) {
    target = fromOrigin ? 70 : 20;
    // "text/plain" is a server's label for a type it does not know: the name's own
    // extension says more ("f.bin" stays "f.bin").
    replaceExt = usableSuffix && type != "text/plain";
  } else if (suffix.empty()) {
    target = 20;
  } else {
    target = fromOrigin ? 70 : 40;
    appendSuffix = suffix != kFuzzyType;
  }
  // Nothing is changed before this test, so a refused proposal leaves name, type and score as they
  // were.
  if (m_record->m_score >= target)
    return false;
  const std::string name = url::MakeSafeFileName(proposed);
  if (!name.empty()) {
    m_record->m_name = name;
  } else if (replaceExt) {
    // replaceExt implies a non-empty extension, so dot is a valid index: "f.bin" with suffix
    // ".png" becomes "f.png".
    std::string renamed = url::MakeSafeFileName(current.substr(0, dot) + suffix);
    if (!renamed.empty())
      m_record->m_name = renamed;
  } else if (appendSuffix) {
    std::string renamed = url::MakeSafeFileName(current + suffix);
    if (!renamed.empty())
      m_record->m_name = renamed;
  }
  m_record->m_contentType = type;
  m_record->m_score = target;
  return true;
}

void FileNameAdvice::OnHttpGetHeader(const Head& head) {
  if (!m_record)
    return;
  const int32_t state = m_record->m_state;
  // The origin may still improve an answer that is already ready; other sources count only while
  // it is being collected.
  if (head.fromOrigin ? (state != TaskUrlQuickInfo::kCollecting && state != TaskUrlQuickInfo::kReady)
                      : state != TaskUrlQuickInfo::kCollecting)
    return;
  if (head.status == 200 || head.status == 206) {
    if (head.hasTargetSize && m_sizeKnown && head.targetSize != m_size)
      return;
    // Decoding brings back what the head's own rule removed ("%2F", "%2e%2e", "%00"):
    // the decoded name is made safe again.
    const std::string name = url::MakeSafeFileName(url::UrlDecode(head.fileName));
    const bool taken = HandleAdviceNameWithType(name, head.contentType, head.fromOrigin);
    if (!head.fromOrigin && !taken && !head.redirected)
      TryGetFileNameBy(head.sourceUrl, -5);
    // Any positive score settles the answer for an origin head. Another source needs more than 50,
    // so the 50 it earns for a matching extension is not enough here.
    if (m_sizeKnown && m_record->m_score > (head.fromOrigin ? 0 : 50)) {
      m_record->m_state = TaskUrlQuickInfo::kReady;
      TakeTypeOfNameWhenNone();
    }
    return;
  }
  if (head.code == kRedirect || head.code == kRedirectOther)
    TryGetFileNameBy(head.location, head.fromOrigin ? 10 : -10);
}
