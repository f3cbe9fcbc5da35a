// paths - separator normalisation and the suspicious-path refusal shared by
// every file operation.
#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "platform/strings.h"

static bool is_separator(char c) {
    return c == '/' || c == '\\';
}

void fix_directory_separators(char *path) {
    for (size_t i = 0; path[i] != '\0'; i++) {
        if (!is_separator(path[i])) continue;
        path[i] = PLATFORM_SEPARATOR;
        // The first byte is spared so that a network path keeps its two.
        if (i > 0) {
            size_t run = 0;
            while (is_separator(path[i + 1 + run]))
                run++;
            if (run > 0) memmove(path + i + 1, path + i + 1 + run, strlen(path + i + 1 + run) + 1);
        }
    }
}

int normalize_path(const char *path, char *out) {
    copy_bounded(out, path, PATH_BUFFER_SIZE);
    fix_directory_separators(out);
    size_t len = strlen(out);
    if (len == 0) return 0;
    unsigned char last = static_cast<unsigned char>(out[len - 1]);
    // Names ending like this alias other names on Windows file systems.
    if (last == ' ' || last == '.' || last == '+' || last >= 0x80) {
        // The path may hold a client's bytes: escaped like the logs.
        fputs("Rejecting suspicious path: [", stderr);
        write_escaped(stderr, out, len);
        fputs("]\n", stderr);
        out[0] = '\0';
        return -1;
    }
    return 0;
}
