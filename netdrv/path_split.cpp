// path_split - the bounded splitter of a Windows path into drive, directory,
// file name and extension.
#include "netdrv/path_split.h"

#include <cerrno>
#include <cstring>

// Fails when the part and its terminator would not fit. For example, a three-byte part does not
// fit a three-byte buffer.
static bool copy_part(char *out, size_t size, const char *from, size_t length) {
    if (length >= size) return false;
    memcpy(out, from, length);
    out[length] = '\0';
    return true;
}

int split_path(const char *path, split_path_parts *parts) {
    parts->drive[0] = parts->dir[0] = parts->name[0] = parts->ext[0] = '\0';
    if (path == nullptr) return EINVAL;
    const char *rest = path;
    // A ':' as the second byte is the only sign of a drive. The first byte is taken as the drive
    // without a check.
    if (path[0] != '\0' && path[1] == ':') rest = path + 2;
    const char *name = rest;
    const char *dot = nullptr;
    // After the scan, name points past the last separator and dot at the last '.' after it, since
    // a separator clears dot. "C:\a.b\c.d.e" gives dir "\a.b\", name "c.d" and ext ".e".
    for (const char *p = rest; *p != '\0'; p++) {
        if (*p == '\\' || *p == '/') {
            name = p + 1;
            dot = nullptr;
        } else if (*p == '.') {
            dot = p;
        }
    }
    const char *end = name + strlen(name);
    // With no dot, the extension is empty and the whole rest is the name.
    if (dot == nullptr) dot = end;
    if (!copy_part(parts->drive, sizeof parts->drive, path, rest - path) ||
        !copy_part(parts->dir, sizeof parts->dir, rest, name - rest) ||
        !copy_part(parts->name, sizeof parts->name, name, dot - name) ||
        !copy_part(parts->ext, sizeof parts->ext, dot, end - dot)) {
        // Parts copied before the failing one are cleared as well.
        parts->drive[0] = parts->dir[0] = parts->name[0] = parts->ext[0] = '\0';
        return ERANGE;
    }
    return 0;
}
