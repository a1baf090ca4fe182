// DownloadModeController: the user's download mode (no limit, browsing first,
// limited) and the limited mode's two speed caps, kept in the defaults store under
// "NetworkDownloadModel", "NetworkMaxDownloadSpeed" and "NetworkMaxUploadSpeed" and
// read afresh on every call; tells one delegate when the mode is set.
// Main thread, except that shared() is made once whatever thread asks first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Hearthkit/HkExport.h"

class PreferenceManager;

enum DOWNLOAD_MODEL : uint64_t {
  DOWNLOAD_MODEL_NO_LIMIT = 0,
  DOWNLOAD_MODEL_BROWSING_FIRST = 1,
  DOWNLOAD_MODEL_LIMITED = 2,
};

// Told when the download mode is set (also to the value it had).
class HK_EXPORT DownloadModeDelegate {
 public:
  virtual ~DownloadModeDelegate();
  virtual void onDownloadModeChange() = 0;
};

class HK_EXPORT DownloadModeController {
 public:
  // Over the process's PreferenceManager.
  static DownloadModeController& shared();
  // Over a store of the caller's (tests).
  explicit DownloadModeController(PreferenceManager* prefs);

  // Held without owning it: reads back empty once the delegate is gone.
  std::shared_ptr<DownloadModeDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<DownloadModeDelegate>& d) { delegate_ = d; }

  // The stored mode; a stored value outside 0-2 reads as no limit.
  DOWNLOAD_MODEL mode();
  // Stores the mode, then tells the delegate.
  void setMode(DOWNLOAD_MODEL mode);
  // "上网优先" for browsing first, "限速下载中" for limited, else an empty text.
  std::string modeDescription();
  // -1 (no cap) without limit; 100 browsing first; limited: the stored cap clamped
  // to 100-102400 (download) and 16-5120 (upload), 1024 when none is stored.
  int64_t maxDownloadSpeed();
  int64_t maxUploadSpeed();
  // Stores both caps and sets the limited mode; caps out of range change nothing.
  void limitSpeed(int64_t downloadSpeed, int64_t uploadSpeed);

 private:
  PreferenceManager* prefs_;
  std::weak_ptr<DownloadModeDelegate> delegate_;
};

// The integer extension: value / 1024 truncated toward zero (-1500 gives -1).
HK_EXPORT int64_t kb(int64_t value);
