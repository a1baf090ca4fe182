// IFtpResourceInfo: what an FTP pipe reads of its resource: the URL and the forms of
// the file path to try, with the index of the one in use. The resource fills the
// forms once; every pipe of the resource moves the shared index on when the server
// refuses a form. Download thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/types/Uri.h"

class IFtpResourceInfo {
 public:
  virtual ~IFtpResourceInfo() = default;
  virtual Uri GetResourceUri() = 0;
  // True while the index has not run past the last form.
  virtual bool HasEncodePathToTry();
  // The form at the index and the index; past the end, the last form and its index.
  virtual void GetCurrentEncodePath(std::string& path, int16_t& index);
  virtual void NotifyEncodeOk(int16_t index);
  // Moves the index past index when it is the one in use; a late report about an
  // older form changes nothing.
  virtual void NotifyEncodeFail(int16_t index, int32_t code);

  Uri m_uri;
  std::vector<std::string> m_encodePaths;  // decoded form first, then the form as written
  int16_t m_encodeIndex = 0;
  // The data connections of FTPS offer only the key-exchange group their control
  // connection settled on, until a data connection's handshake with it fails; from
  // then on every pipe of the resource offers the machine's list.
  bool m_dataTlsGroupRefused = false;
};
