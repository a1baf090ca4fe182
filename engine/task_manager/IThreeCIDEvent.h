// IThreeCIDEvent: the role in which a task's index info hears of a content id
// computed locally from the downloaded file. Download thread.
#pragma once

class IThreeCIDEvent {
 public:
  virtual ~IThreeCIDEvent() = default;
  // The content id could not be computed; code says why.
  virtual void OnGetCidError(int code) = 0;
  // The content id: 20 raw bytes.
  virtual void OnGetCidSuccess(char* cid) = 0;
};
