// uri_mapping - request URIs to file paths below the document root or an
// alias directory.
//
// The URI reaching here has its dot segments resolved already; the final path
// is checked again all the same, so that no alias text or future caller can
// lead outside the directory a request was mapped into.
#include "webserver/uri_mapping.h"

#include <cstdio>
#include <cstring>

#include "webserver/config.h"

#include "platform/files.h"
#include "platform/strings.h"

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// Where the file system folds names, a segment ending in a dot or a blank is
// another spelling of a name, and one holding ':' names a stream of a file.
bool is_plain_segment(const char *segment, size_t n) {
    if (memchr(segment, ':', n) != nullptr) return false;
    return segment[n - 1] != '.' && segment[n - 1] != ' ';
}

bool is_not_dot_segment(const char *segment, size_t n) {
    return !(n == 1 && segment[0] == '.') && !(n == 2 && segment[0] == '.' && segment[1] == '.');
}

// Calls check on each non-empty segment of text; false as soon as one fails.
bool all_segments(const char *text, bool (*check)(const char *, size_t)) {
    while (*text != '\0') {
        while (is_separator(*text))
            text++;
        const char *segment = text;
        while (*text != '\0' && !is_separator(*text))
            text++;
        if (text > segment && !check(segment, static_cast<size_t>(text - segment))) return false;
    }
    return true;
}

} // namespace

bool uri_prefix_matches(const char *uri, const char *key, size_t key_len, bool ignore_case) {
    int differ = ignore_case ? compare_nocase_n(uri, key, key_len) : strncmp(uri, key, key_len);
    if (differ != 0) return false;
    if (key_len == 0 || key[key_len - 1] == '/') return true;
    return uri[key_len] == '\0' || uri[key_len] == '/';
}

bool path_is_inside(const char *path, const char *dir) {
    size_t n = strlen(dir);
    while (n > 0 && is_separator(dir[n - 1]))
        n--;
    if (strncmp(path, dir, n) != 0) return false;
    const char *rest = path + n;
    if (*rest != '\0' && !is_separator(*rest)) return false;
    return all_segments(rest, is_not_dot_segment);
}

int map_uri_to_path(const char *root, const config_list *aliases, const char *uri, char *path) {
    path[0] = '\0';
    if (root == nullptr || uri == nullptr) return 0;
    vec base = {root, strlen(root)};
    const char *rest = uri;
    for (int32_t i = 0; aliases != nullptr && i < aliases->count; i++) {
        vec key = aliases->items[i].key;
        vec dir = aliases->items[i].value;
        // An item without a directory would map onto the top of the file system.
        if (dir.ptr == nullptr || dir.len == 0) continue;
        if (uri_prefix_matches(uri, key.ptr, key.len, false)) {
            base = dir;
            rest = uri + key.len;
            break;
        }
    }
    if (FILE_NAMES_IGNORE_CASE && !all_segments(rest, is_plain_segment)) return 0;

    // A key ending in '/' leaves a rest without its separator.
    const char *joint = rest[0] != '\0' && !is_separator(rest[0]) ? "/" : "";
    int n = snprintf(path, PATH_BUFFER_SIZE, "%.*s%s%s", static_cast<int>(base.len), base.ptr,
                     joint, rest);
    char dir_path[PATH_BUFFER_SIZE];
    if (n < 0 || static_cast<size_t>(n) >= PATH_BUFFER_SIZE) {
        path[0] = '\0';
        return 0;
    }
    // The base fits, being the front of the path.
    memcpy(dir_path, base.ptr, base.len);
    dir_path[base.len] = '\0';
    fix_directory_separators(path);
    fix_directory_separators(dir_path);
    if (!path_is_inside(path, dir_path)) {
        path[0] = '\0';
        return 0;
    }
    return 1;
}
