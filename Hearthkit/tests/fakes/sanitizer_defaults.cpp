// Linked into Hearthkit's test programs. Under ThreadSanitizer the GLib and GTK stack's
// own libraries are not instrumented and keep threads of their own (GDBus's worker,
// fontconfig's start-up in pango): races are looked for only in instrumented code,
// Hearthkit's and the tests'. The runtime asks
// for these defaults at start; TSAN_OPTIONS adds to them. Other builds never call it.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }
