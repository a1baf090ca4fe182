#include "engine/http_sources/http/HttpFileNameAdvice.h"

#include "engine/http_sources/http/HttpResource.h"
#include "engine/http_sources/http/HttpResponseHeader.h"
#include "engine/http_sources/http/http_content_type.h"

namespace {

void ReadHead(HttpResource* source, const HttpResponseHeader& head, FileNameAdvice::Head& out) {
  out.fromOrigin = source->m_comeFrom == RCF_ORIGIN;
  uint64_t size = 0;
  out.hasTargetSize = source->GetResTargetSize(size);
  out.targetSize = size;
  out.redirected = source->m_redirectCount != 0;
  out.sourceUrl = source->m_firstUri.to_string();
  out.fileName = head.file_name();
  out.contentType = head.content_type();
  // A relative Location names the file as its resolved target does ("b.bin" after a
  // redirect from "/a" is ".../b.bin"), not as a text without a scheme.
  out.location = head.Location();
  if (!out.location.empty()) {
    Uri base, target;
    source->GetRequestUri(base);
    Uri::RedirectTo(base, out.location, target);
    if (!target.host.empty()) out.location = target.to_string();
  }
}

}  // namespace

P2spDataManager::FileNameAdviceTools HttpFileNameAdviceTools() {
  P2spDataManager::FileNameAdviceTools tools;
  tools.types.file_type = &http_content_type::get_file_type;
  tools.types.content_type = &http_content_type::get_content_type;
  tools.types.content_type_by_name = &http_content_type::get_content_type_by_name;
  tools.read_head = &ReadHead;
  return tools;
}
