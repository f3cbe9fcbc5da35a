// file_names - the long, stored spelling of Windows names.
//
// A Windows file answers to its long name in any case and to its 8.3 short
// name; rules that look at names must see the one that is stored. A search
// for a name without wildcards finds the entry by either spelling and reports
// the long name as the directory holds it.
#include "platform/file_names.h"

#include <windows.h>

#include <cstring>

#include "platform/files.h"
#include "platform/win32/wide_path.h"

namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// Characters that a search would read as wildcards, or that no stored name holds.
bool can_name_one_file(const char *segment, size_t n) {
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(segment[i]);
        if (c < 0x20 || strchr("*?<>\"|:", c) != nullptr) return false;
    }
    return true;
}

int to_wide(const char *text, size_t n, wchar_t *out, size_t size) {
    if (n == 0) {
        out[0] = L'\0';
        return 0;
    }
    int w = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(n), out,
                                static_cast<int>(size - 1));
    if (w <= 0) return -1;
    out[w] = L'\0';
    return w;
}

// The stored name of the entry that prefix (a directory, separator included)
// plus segment opens, as UTF-8 into name; false when there is none.
bool stored_name(const char *prefix, size_t prefix_len, const char *segment, size_t n, char *name,
                 size_t size) {
    wchar_t wide[WIDE_PATH_SIZE];
    char probe[PATH_BUFFER_SIZE];
    if (prefix_len + n >= sizeof(probe)) return false;
    memcpy(probe, prefix, prefix_len);
    memcpy(probe + prefix_len, segment, n);
    if (to_wide(probe, prefix_len + n, wide, WIDE_PATH_SIZE) < 0) return false;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(wide, &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, name, static_cast<int>(size),
                               nullptr, nullptr) > 0;
}

} // namespace

bool file_names_equal(const char *a, size_t a_len, const char *b, size_t b_len) {
    wchar_t wa[WIDE_PATH_SIZE];
    wchar_t wb[WIDE_PATH_SIZE];
    int na = to_wide(a, a_len, wa, WIDE_PATH_SIZE);
    int nb = to_wide(b, b_len, wb, WIDE_PATH_SIZE);
    // Text that is not UTF-8 is compared as it stands.
    if (na < 0 || nb < 0) return a_len == b_len && memcmp(a, b, a_len) == 0;
    return CompareStringOrdinal(wa, na, wb, nb, TRUE) == CSTR_EQUAL;
}

int resolve_stored_names(char *path, size_t from) {
    char out[PATH_BUFFER_SIZE];
    size_t len = strlen(path);
    if (from > len) return -1;
    memcpy(out, path, from);
    size_t n = from;
    bool exists = true;
    const char *p = path + from;
    while (*p != '\0') {
        if (is_separator(*p)) {
            if (n + 1 >= sizeof(out)) return -1;
            out[n++] = *p++;
            continue;
        }
        const char *segment = p;
        while (*p != '\0' && !is_separator(*p))
            p++;
        size_t seg_len = static_cast<size_t>(p - segment);
        if (!can_name_one_file(segment, seg_len)) return -1;
        char name[PATH_BUFFER_SIZE];
        if (exists) exists = stored_name(out, n, segment, seg_len, name, sizeof(name));
        const char *use = exists ? name : segment;
        size_t use_len = exists ? strlen(name) : seg_len;
        if (n + use_len >= sizeof(out)) return -1;
        memcpy(out + n, use, use_len);
        n += use_len;
    }
    out[n] = '\0';
    memcpy(path, out, n + 1);
    return 0;
}
