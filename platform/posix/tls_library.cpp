// tls_library - shared-object names of OpenSSL on POSIX systems.
#include "platform/tls_library.h"

#include <signal.h>

// These pairs are tried in this order; api tells the loader which export names each pair carries.
static const tls_library_names candidates[] = {
    {"libssl.so.1.0.0", "libcrypto.so.1.0.0", TLS_API_1_0},
    {"libssl.so.3", "libcrypto.so.3", TLS_API_CURRENT},
};

const tls_library_names *tls_library_candidates(int *count) {
    *count = static_cast<int>(sizeof(candidates) / sizeof(candidates[0]));
    return candidates;
}

void tls_library_prepare() {
    // This applies process-wide: writes to a peer that has closed then fail with EPIPE instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);
}
