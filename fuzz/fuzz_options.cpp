// AddressSanitizer defaults of the fuzz targets (ASAN_OPTIONS still rules).
// Each input frees all it allocates within a few hundred kilobytes, so a
// 16 MiB quarantine still holds every block that an input could use after
// freeing it; the default 256 MiB only made every allocation land on fresh
// pages (page faults and fills), about half of each input's time.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
