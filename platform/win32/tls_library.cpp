// tls_library - DLL names of OpenSSL on Windows.
#include "platform/tls_library.h"

// OpenSSL 3 marks its 64-bit DLLs with a suffix.
static const tls_library_names candidates[] = {
    {"ssleay32.dll", "libeay32.dll", TLS_API_1_0},
#ifdef _WIN64
    {"libssl-3-x64.dll", "libcrypto-3-x64.dll", TLS_API_CURRENT},
#else
    {"libssl-3.dll", "libcrypto-3.dll", TLS_API_CURRENT},
#endif
};

const tls_library_names *tls_library_candidates(int *count) {
    *count = static_cast<int>(sizeof(candidates) / sizeof(candidates[0]));
    return candidates;
}

// Winsock reports a peer that went away as an error of the call; there is no
// signal to keep away.
void tls_library_prepare() {}
