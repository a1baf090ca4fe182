/*
 * Turns the stored mode and caps into the speeds a downloader should obey. Both speed getters go
 * through mode(), so a stored cap counts only while the limited mode is on. limitSpeed() ends in
 * setMode(), which makes setMode() the single place where the delegate is called.
 */
#include "Hearthkit/utils/DownloadModeController.h"

#include <algorithm>

#include "Hearthkit/utils/PreferenceManager.h"

namespace {

const char kModeKey[] = "NetworkDownloadModel";
const char kMaxDownKey[] = "NetworkMaxDownloadSpeed";
const char kMaxUpKey[] = "NetworkMaxUploadSpeed";
constexpr int64_t kDownMin = 100, kDownMax = 102400, kUpMin = 16, kUpMax = 5120;
// The default lies inside both ranges above, so clamping leaves it unchanged.
constexpr int64_t kBrowsingCap = 100, kDefaultCap = 1024;

}  // namespace

DownloadModeDelegate::~DownloadModeDelegate() = default;

DownloadModeController& DownloadModeController::shared() {
  // Never deleted, so it stays usable while other static objects are being destroyed.
  static DownloadModeController* shared = new DownloadModeController(&PreferenceManager::sharedInstance());
  return *shared;
}

DownloadModeController::DownloadModeController(PreferenceManager* prefs) : prefs_(prefs) {}

DOWNLOAD_MODEL DownloadModeController::mode() {
  if (prefs_ == nullptr) return DOWNLOAD_MODEL_NO_LIMIT;
  int64_t v = prefs_->getIntegerValue(kModeKey, 0);
  return v >= 0 && v <= 2 ? static_cast<DOWNLOAD_MODEL>(v) : DOWNLOAD_MODEL_NO_LIMIT;
}

void DownloadModeController::setMode(DOWNLOAD_MODEL mode) {
  if (prefs_ != nullptr) prefs_->setIntegerValue(static_cast<int64_t>(mode), kModeKey);
  // lock() keeps the delegate alive for the length of the call. It is told even when there is no
  // store to write to.
  if (auto d = delegate_.lock()) d->onDownloadModeChange();
}

std::string DownloadModeController::modeDescription() {
  switch (mode()) {
    case DOWNLOAD_MODEL_BROWSING_FIRST: return "上网优先";
    case DOWNLOAD_MODEL_LIMITED: return "限速下载中";
    default: return "";
  }
}

int64_t DownloadModeController::maxDownloadSpeed() {
  switch (mode()) {
    case DOWNLOAD_MODEL_BROWSING_FIRST: return kBrowsingCap;
    // prefs_ needs no check here, because mode() answers limited only when there is a store. A
    // stored 50 reads as 100, and 200000 as 102400.
    case DOWNLOAD_MODEL_LIMITED: return std::clamp(prefs_->getIntegerValue(kMaxDownKey, kDefaultCap), kDownMin, kDownMax);
    default: return -1;
  }
}

int64_t DownloadModeController::maxUploadSpeed() {
  switch (mode()) {
    case DOWNLOAD_MODEL_BROWSING_FIRST: return kBrowsingCap;
    case DOWNLOAD_MODEL_LIMITED: return std::clamp(prefs_->getIntegerValue(kMaxUpKey, kDefaultCap), kUpMin, kUpMax);
    default: return -1;
  }
}

void DownloadModeController::limitSpeed(int64_t downloadSpeed, int64_t uploadSpeed) {
  // Both values are checked before anything is written, so 100 down with 15 up stores neither and
  // tells nobody.
  if (downloadSpeed < kDownMin || downloadSpeed > kDownMax || uploadSpeed < kUpMin || uploadSpeed > kUpMax) return;
  if (prefs_ != nullptr) {
    // The caps go in before the mode, so a delegate that reads them back when called sees the new
    // ones.
    prefs_->setIntegerValue(downloadSpeed, kMaxDownKey);
    prefs_->setIntegerValue(uploadSpeed, kMaxUpKey);
  }
  setMode(DOWNLOAD_MODEL_LIMITED);
}

int64_t kb(int64_t value) { return value / 1024; }
