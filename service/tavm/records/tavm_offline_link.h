// The two fixed values mixed into the tid of a content-id download link on the
// offline-download server (url::OfflineDownloadPrefix is the server). They are part of
// the link format the server checks, so they never change.
#pragma once

#include <cstdint>

constexpr uint32_t kTavmTidHead = 0x7A56C3E1u;               // bytes 0-3 of the tid block
constexpr uint64_t kTavmTidTail = 0x3D9F1B6E02A4C857ull;     // bytes 8-15 of the tid block
