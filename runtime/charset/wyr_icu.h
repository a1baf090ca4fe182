// Optional ICU path of the character-set layer.
//
// The built-in tables (wyr_charset.h) are the default. When the process-wide switch is
// on, the first call that needs ICU looks for the system's ICU common and i18n
// libraries (libicuuc, libicui18n) in the system library folder, opens them with
// dlopen and finds six C entry points under ICU's versioned symbol suffix ("_72" for
// ICU 72). No ICU header or library is needed to build; when the libraries are missing
// every function here answers as if ICU were absent and the tables do the work.
//
// The switch will be read from the settings store once that exists: section "charset",
// key "use_icu", default false. Until then callers set it with wyr_set_icu_enabled.
//
// Any thread may call these. The binding is filled once per process by the first caller
// that needs it (concurrent first callers wait for it) and lives until the process ends;
// its libraries are never closed. Opening and closing ICU charset detectors is
// serialised by the binding's lock; a detector itself is used by one call only.
#pragma once

#include <cstdint>

// ICU's opaque types and error code, as its C interface declares them.
struct UCharsetDetector;
struct UCharsetMatch;
using UErrorCode = int;  // 0: no error; below 0: a warning; above 0: an error

// The six ICU entry points the layer uses.
struct WYR_ICU_FUNCTIONS {
  int32_t (*ucnv_convert)(const char* to_name, const char* from_name, char* target, int32_t target_capacity,
                          const char* source, int32_t source_length, UErrorCode* status) = nullptr;
  UCharsetDetector* (*ucsdet_open)(UErrorCode* status) = nullptr;
  void (*ucsdet_close)(UCharsetDetector* detector) = nullptr;
  void (*ucsdet_setText)(UCharsetDetector* detector, const char* text, int32_t length, UErrorCode* status) = nullptr;
  const char* (*ucsdet_getName)(const UCharsetMatch* match, UErrorCode* status) = nullptr;
  const UCharsetMatch** (*ucsdet_detectAll)(UCharsetDetector* detector, int32_t* found, UErrorCode* status) = nullptr;
};

// Switches the ICU path on or off for the whole process (off at start). Switching off
// makes every caller use the tables again; the loaded libraries stay loaded.
void wyr_set_icu_enabled(bool enabled);
bool wyr_is_icu_enabled();

// True when the ICU path is switched on and all six entry points are known. The first
// call with the switch on loads ICU; that load is never retried. Blocks only during
// that first load.
bool wyr_load_icu_function();

// Opens libicuuc and libicui18n in folder and fills out. Tries the versioned libraries
// (libicuuc.so.N, newest first, symbol suffix "_N" first, then the usual suffix list),
// then the unversioned names. True when all six were found; nothing is left open on
// failure. Used by wyr_load_icu_function with the system library folder.
bool wyr_icu_open_binding(const char* folder, WYR_ICU_FUNCTIONS* out);
// The folder the process-wide binding loads from.
const char* wyr_icu_system_folder();

// CODE_PAGE of a text by ICU detection: 0 when the text is plain; else the detected
// name by prefix: "UTF-8" 2, "GB" 1, "Big5" 3, anything else or a failure 0.
int wyr_icu_code_page_detect(const char* text, uint32_t len);
// ICU charset detection of a text: the first match's name, or the first supported name
// among the other matches when the first one is not supported. Copies the name into
// output (at most capacity - 1 bytes, always terminated). False when ICU is not loaded
// or detection fails.
bool wyr_detect_page_code_name(const char* text, uint32_t len, char* output, uint32_t capacity);
// True when the name begins, ignoring case, with "UTF-8", "GB" or "Big5".
bool wyr_is_support_charset(const char* name);
// One ICU conversion between two named charsets; the in/out length is the capacity in
// and the bytes written out. True only when ICU reports no error and no warning.
bool wyr_icu_ucnv_convert_ex(const char* from, const char* to, const char* in, uint32_t len, char* out,
                             uint32_t* out_len);
// Detects the input's charset, then converts it to the named one; false when detection
// or conversion fails.
bool wyr_icu_ucnv_convert(const char* to, const char* in, uint32_t len, char* out, uint32_t* out_len);
