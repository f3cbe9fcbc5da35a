// random - bytes from the system's cryptographic random source.
#pragma once

#include <cstddef>

// Fills out with size unpredictable bytes (RtlGenRandom on Windows,
// getrandom elsewhere); 0, or -1 with the reason in last_system_error().
int random_bytes(void *out, size_t size);
