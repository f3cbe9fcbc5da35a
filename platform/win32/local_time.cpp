// local_time - Win32: the runtime library's 64-bit time calls.
#include "platform/local_time.h"

#include <time.h>
#include <windows.h>

int local_time(int64_t t, std::tm *out) {
    __time64_t tt = static_cast<__time64_t>(t);
    return _localtime64_s(out, &tt) == 0 ? 0 : -1;
}

int64_t local_time_to_seconds(std::tm *tm) {
    // _mktime64 normalizes the fields of tm in place and returns -1 when the time cannot be
    // represented.
    return static_cast<int64_t>(_mktime64(tm));
}

int64_t wall_clock_seconds() {
    return static_cast<int64_t>(_time64(nullptr));
}

int64_t monotonic_milliseconds() {
    // Milliseconds since the system started; the 64-bit count does not wrap.
    return static_cast<int64_t>(GetTickCount64());
}
