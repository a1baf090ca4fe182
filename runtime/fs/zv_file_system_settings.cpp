/*
 * Puts the built-in default in place before asking the store, so zv_fs_set_settings gets a usable
 * pause even without a Setting instance.
 */
#include "runtime/fs/zv_file_system_settings.h"

#include "runtime/fs/zv_file_system.h"
#include "runtime/identity/Setting.h"

void zv_fs_load_settings() {
  TAG_FS_SETTINGS s;
  s.write_retry_pause_ms = ZV_FS_DEFAULT_WRITE_RETRY_PAUSE_MS;
  if (Setting* store = Setting::GetInstance())
    store->GetUInt32("file_system", "write_retry_pause_ms", s.write_retry_pause_ms, ZV_FS_DEFAULT_WRITE_RETRY_PAUSE_MS);
  zv_fs_set_settings(s);
}
