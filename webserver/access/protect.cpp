// protect - matching "protect" items against a request, by URI and by file.
#include "webserver/access/protect.h"

#include <cstring>

#include "platform/file_names.h"
#include "platform/files.h"
#include "webserver/config/config.h"
#include "webserver/access/uri_mapping.h"

namespace {

// Both, as in remove_double_dots and fix_directory_separators: a key is
// read the way the URIs and paths it is compared with were made.
bool is_separator(char c) {
    return c == '/' || c == '\\';
}

size_t skip_separators(const char *text, size_t i, size_t end) {
    while (i < end && is_separator(text[i]))
        i++;
    return i;
}

} // namespace

bool key_covers_segments(const char *key, size_t key_len, const char *text) {
    const size_t text_len = strlen(text);
    size_t i = 0, j = 0;
    while (i < key_len) {
        if (is_separator(key[i])) {
            if (j >= text_len || !is_separator(text[j])) return false;
            i = skip_separators(key, i, key_len);
            j = skip_separators(text, j, text_len);
            continue;
        }
        size_t key_end = i, text_end = j;
        while (key_end < key_len && !is_separator(key[key_end]))
            key_end++;
        while (text_end < text_len && !is_separator(text[text_end]))
            text_end++;
        if (!file_names_equal(key + i, key_end - i, text + j, text_end - j)) return false;
        i = key_end;
        j = text_end;
    }
    if (key_len == 0 || is_separator(key[key_len - 1])) return true;
    return j == text_len || is_separator(text[j]);
}

bool protect_key_covers(const char *key, size_t key_len, const protect_target *target) {
    // An empty key covers everything, with or without a URI.
    if (key_len == 0) return true;
    if (target->uri != nullptr && key_covers_segments(key, key_len, target->uri)) return true;
    if (target->path == nullptr || target->root == nullptr) return false;
    char key_uri[PATH_BUFFER_SIZE];
    char key_path[PATH_BUFFER_SIZE];
    // A key too long for a path names no file.
    if (key_len >= sizeof(key_uri)) return false;
    memcpy(key_uri, key, key_len);
    key_uri[key_len] = '\0';
    if (!map_uri_to_stored_path(target->root, target->aliases, key_uri, key_path)) return false;
    return key_covers_segments(key_path, strlen(key_path), target->path);
}

int find_protecting_item(const config_list *protect, const protect_target *target, vec *file) {
    for (int32_t i = 0; i < protect->count; i++) {
        vec key = protect->items[i].key;
        vec value = protect->items[i].value;
        if (protect_key_covers(key.ptr, key.len, target)) {
            if (value.ptr == nullptr) {
                value.ptr = "";
                value.len = 0;
            }
            *file = value;
            return 1;
        }
    }
    return 0;
}
