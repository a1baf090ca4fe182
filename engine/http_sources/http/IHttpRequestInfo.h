// IHttpRequestInfo: what a response head may ask of the request stream that received
// it. Implemented by the request stream; called on the download thread while the
// stream exists.
#pragma once

#include <string>

class IHttpRequestInfo {
 public:
  virtual ~IHttpRequestInfo() = default;
  // The registrable domain of the request's URL (Uri::domain()).
  virtual std::string Domain() = 0;
};
