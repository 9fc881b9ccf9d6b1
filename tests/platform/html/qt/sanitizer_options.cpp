// What the sanitizers of this program are told before they start (each
// hook is read only when the program runs under that sanitizer).
//
// Dynamic thread-local storage: the image tests load Qt's format plugins,
// whose libraries (libjpeg) keep thread-local data. AddressSanitizer's
// tracking of such blocks guesses their size from the allocator's header
// word before them, which is not glibc's once ASan's own allocator made the
// block, and the leak check at exit then walks a nonsense range and crashes
// in its tracer. Those blocks stay reachable through glibc's own tables,
// which the leak check scans anyway, so nothing goes unchecked without it.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

// The media backend's first use lists the machine's audio devices; where no
// sound server runs, GStreamer's PulseAudio device provider keeps the
// context it failed to connect for the rest of the process. That leak is
// PulseAudio's and GStreamer's own, once per process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpulse.so\n"; }
