// html_escape - character references for markup-significant bytes.
#include "webserver/core/html_escape.h"

#include <cstdlib>
#include <cstring>

// Replaces the five markup characters with references. html_escape copies as much as fits while
// still counting the full escaped length. html_escape_dup calls it once with a null buffer and
// size 0 to measure, then again into a heap buffer one byte longer than that.
static const char *reference_for(char c) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '\'':
        return "&#39;";
    default:
        return nullptr;
    }
}

size_t html_escape(const char *s, char *out, size_t size) {
    size_t needed = 0, written = 0;
    bool full = false;
    for (; *s != '\0'; s++) {
        const char *ref = reference_for(*s);
        size_t n = ref ? strlen(ref) : 1;
        // The strict < keeps room for the terminator. Once full is set, later pieces are skipped
        // even when short, so the output is always a prefix of the escaped text. For example, size
        // 4 and "a<b" leaves "a" and returns 6.
        if (!full && written + n < size) {
            if (ref)
                memcpy(out + written, ref, n);
            else
                out[written] = *s;
            written += n;
        } else {
            full = true;
        }
        needed += n;
    }
    if (size > 0) out[written] = '\0';
    return needed;
}

char *html_escape_dup(const char *s) {
    if (s == nullptr) return nullptr;
    size_t n = html_escape(s, nullptr, 0) + 1;
    char *out = static_cast<char *>(malloc(n));
    if (out != nullptr) html_escape(s, out, n);
    return out;
}
