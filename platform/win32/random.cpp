// random - RtlGenRandom (advapi32's SystemFunction036), there since Windows XP.
#include "platform/random.h"

#include <windows.h>
#include <ntsecapi.h>

int random_bytes(void *out, size_t size) {
    unsigned char *p = static_cast<unsigned char *>(out);
    // Fills in chunks of at most 0x10000 bytes to fit the ULONG length. For example, 150000 bytes
    // take 65536, 65536 and then 18928.
    while (size > 0) {
        ULONG n = size > 0x10000 ? 0x10000 : static_cast<ULONG>(size);
        if (!RtlGenRandom(p, n)) {
            SetLastError(ERROR_GEN_FAILURE);
            return -1;
        }
        p += n;
        size -= n;
    }
    return 0;
}
