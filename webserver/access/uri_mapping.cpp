// uri_mapping - request URIs to file paths below the document root or an
// alias directory.
//
// The URI reaching here has its dot segments resolved already; the final path
// is checked again all the same, so that no alias text or future caller can
// lead outside the directory a request was mapped into.
#include "webserver/access/uri_mapping.h"

#include <cstdio>
#include <cstring>

#include "platform/file_names.h"
#include "platform/files.h"
#include "platform/strings.h"
#include "webserver/config/config.h"
#include "webserver/core/format.h"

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

// map_uri_to_path, also giving the length of the directory part of path.
static int map_uri(const char *root, const config_list *aliases, const char *uri, char *path,
                   size_t *base_len) {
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
    text_builder joined = text_in(path, PATH_BUFFER_SIZE);
    append_bytes(&joined, base.ptr, base.len);
    append_text(&joined, joint);
    append_text(&joined, rest);
    char dir_path[PATH_BUFFER_SIZE];
    if (joined.overflowed) {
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
    *base_len = strlen(dir_path);
    return 1;
}

int map_uri_to_path(const char *root, const config_list *aliases, const char *uri, char *path) {
    size_t base_len = 0;
    return map_uri(root, aliases, uri, path, &base_len);
}

int map_uri_to_stored_path(const char *root, const config_list *aliases, const char *uri,
                           char *path) {
    size_t base_len = 0;
    if (!map_uri(root, aliases, uri, path, &base_len)) return 0;
    if (resolve_stored_names(path, base_len) != 0) {
        path[0] = '\0';
        return 0;
    }
    return 1;
}

namespace {

// The directory of root or the aliases (separators normalised into base)
// that holds page; false when none does.
bool find_page_base(const char *root, const config_list *aliases, const char *page, char *base) {
    if (root != nullptr && strlen(root) < PATH_BUFFER_SIZE) {
        copy_bounded(base, root, PATH_BUFFER_SIZE);
        fix_directory_separators(base);
        if (path_is_inside(page, base)) return true;
    }
    for (int32_t i = 0; aliases != nullptr && i < aliases->count; i++) {
        vec dir = aliases->items[i].value;
        if (dir.ptr == nullptr || dir.len == 0 || dir.len >= PATH_BUFFER_SIZE) continue;
        memcpy(base, dir.ptr, dir.len);
        base[dir.len] = '\0';
        fix_directory_separators(base);
        if (path_is_inside(page, base)) return true;
    }
    return false;
}

// Appends the segments of name to rest (the part of a path below its base,
// each segment after a separator), working out "." and ".." on the way. False
// when ".." would climb above the base or the result does not fit.
bool append_relative(char *rest, size_t size, const char *name) {
    size_t n = strlen(rest);
    while (*name != '\0') {
        while (is_separator(*name))
            name++;
        const char *segment = name;
        while (*name != '\0' && !is_separator(*name))
            name++;
        size_t len = static_cast<size_t>(name - segment);
        if (len == 0 || (len == 1 && segment[0] == '.')) continue;
        if (len == 2 && segment[0] == '.' && segment[1] == '.') {
            if (n == 0) return false;
            while (n > 0 && rest[n - 1] != PLATFORM_SEPARATOR)
                n--;
            if (n > 0) n--; // the separator before the dropped segment
            rest[n] = '\0';
            continue;
        }
        if (n + 1 + len >= size) return false;
        rest[n++] = PLATFORM_SEPARATOR;
        memcpy(rest + n, segment, len);
        n += len;
        rest[n] = '\0';
    }
    return true;
}

} // namespace

int map_name_beside_page(const char *root, const config_list *aliases, const char *page,
                         const char *name, char *path) {
    path[0] = '\0';
    char base[PATH_BUFFER_SIZE];
    if (page == nullptr || name == nullptr || !find_page_base(root, aliases, page, base)) return 0;
    size_t base_len = strlen(base);
    while (base_len > 0 && is_separator(base[base_len - 1]))
        base_len--;
    // The page's directory below the base, each segment after a separator.
    char rest[PATH_BUFFER_SIZE];
    copy_bounded(rest, page + base_len, sizeof(rest));
    char *last = strrchr(rest, PLATFORM_SEPARATOR);
    if (last == nullptr) return 0;
    *last = '\0';
    if (!append_relative(rest, sizeof(rest), name)) return 0;
    if (FILE_NAMES_IGNORE_CASE && !all_segments(rest, is_plain_segment)) return 0;
    int n = snprintf(path, PATH_BUFFER_SIZE, "%.*s%s", static_cast<int>(base_len), base, rest);
    if (n < 0 || static_cast<size_t>(n) >= PATH_BUFFER_SIZE ||
        resolve_stored_names(path, base_len) != 0) {
        path[0] = '\0';
        return 0;
    }
    return 1;
}
