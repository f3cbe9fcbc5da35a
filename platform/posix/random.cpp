// random - getrandom(2), which blocks only until the kernel's pool is first seeded.
#include "platform/random.h"

#include <cerrno>
#include <sys/random.h>

int random_bytes(void *out, size_t size) {
    unsigned char *p = static_cast<unsigned char *>(out);
    while (size > 0) {
        ssize_t n = getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}
