// errors - errno and its text.
#include "platform/errors.h"

#include <errno.h>
#include <string.h>

#include "platform/strings.h"

int last_system_error() {
    return errno;
}

int last_socket_error() {
    return errno;
}

// strerror_r comes in two flavours; accept either.
[[maybe_unused]] static const char *pick_text(int rc, char *buf) {
    // The XSI strerror_r returns 0 and fills buf; the GNU one returns the text itself, so the
    // return type picks the matching overload.
    return rc == 0 ? buf : "Unknown error";
}
[[maybe_unused]] static const char *pick_text(const char *text, char *) {
    return text;
}

const char *system_error_text(int code) {
    static thread_local char text[256];
    char scratch[256];
    scratch[0] = '\0';
    const char *found = pick_text(strerror_r(code, scratch, sizeof scratch), scratch);
    // The found text may live in scratch, so it is copied into a per-thread buffer that outlives
    // this call until the thread's next one.
    copy_bounded(text, found, sizeof text);
    return text;
}

bool is_descriptor_exhaustion(int code) {
    return code == EMFILE || code == ENFILE;
}
