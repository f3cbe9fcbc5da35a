// strings - byte-string helpers, list iteration, wildcard matching and the
// legacy bounded formatter.
#include "platform/strings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void copy_bounded(char *dst, const char *src, size_t size) {
    if (size == 0) return;
    size_t i = 0;
    for (; i + 1 < size && src[i] != '\0'; i++)
        dst[i] = src[i];
    dst[i] = '\0';
}

void write_escaped(FILE *fp, const char *text, size_t len, const char *keep) {
    size_t run = 0;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c >= 0x20 && c != 0x7f) || (keep != nullptr && c != 0 && strchr(keep, c) != nullptr))
            continue;
        fwrite(text + run, 1, i - run, fp);
        fprintf(fp, "\\x%02X", c);
        run = i + 1;
    }
    fwrite(text + run, 1, len - run, fp);
}

// ASCII only, as tolower is in the "C" locale the program keeps, without a
// library call per byte: header names and extensions are compared often.
static inline int ascii_lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

int lowercase_char(const char *p) {
    if (p == nullptr) return 0;
    return ascii_lower(static_cast<unsigned char>(*p));
}

int compare_nocase_n(const char *a, const char *b, size_t n) {
    if (n == 0) return 0;
    int diff;
    do {
        diff = ascii_lower(static_cast<unsigned char>(*a++)) -
               ascii_lower(static_cast<unsigned char>(*b++));
    } while (diff == 0 && a[-1] != '\0' && --n > 0);
    return diff;
}

int compare_nocase(const char *a, const char *b) {
    int diff;
    do {
        diff = ascii_lower(static_cast<unsigned char>(*a++)) -
               ascii_lower(static_cast<unsigned char>(*b++));
    } while (diff == 0 && a[-1] != '\0');
    return diff;
}

char *dup_n(const char *s, size_t n) {
    char *p = static_cast<char *>(malloc(n + 1));
    if (p != nullptr) copy_bounded(p, s, n + 1);
    return p;
}

char *dup_string(const char *s) {
    return dup_n(s, strlen(s));
}

bool is_true_value(const char *s) {
    return s != nullptr && (compare_nocase(s, "1") == 0 || compare_nocase(s, "yes") == 0 ||
                            compare_nocase(s, "true") == 0);
}

char *split_token(char **cursor, const char *delimiters) {
    char *begin = *cursor;
    char *end_word = begin + strcspn(begin, delimiters);
    char *end_run = end_word + strspn(end_word, delimiters);
    for (char *p = end_word; p < end_run; p++)
        *p = '\0';
    *cursor = end_run;
    return begin;
}

const char *next_list_item(const char *list, vec *item, vec *value) {
    if (list == nullptr || *list == '\0') return nullptr;
    item->ptr = list;
    const char *comma = strchr(list, ',');
    const char *next;
    if (comma != nullptr) {
        item->len = static_cast<size_t>(comma - list);
        next = comma + 1;
    } else {
        item->len = strlen(list);
        next = list + item->len;
    }
    if (value != nullptr) {
        value->ptr = nullptr;
        value->len = 0;
        const char *eq = static_cast<const char *>(memchr(item->ptr, '=', item->len));
        if (eq != nullptr) {
            value->ptr = eq + 1;
            value->len = static_cast<size_t>(item->ptr + item->len - value->ptr);
            item->len = static_cast<size_t>(eq - item->ptr);
        }
    }
    return next;
}

bool match_extension(const char *path, const char *list) {
    size_t path_len = strlen(path);
    vec item;
    while ((list = next_list_item(list, &item, nullptr)) != nullptr) {
        if (item.len < path_len &&
            compare_nocase_n(path + path_len - item.len, item.ptr, item.len) == 0)
            return true;
    }
    return false;
}

// Greedy matching with one backtrack point: the last '*' seen. Linear in
// practice and never recursive, so a hostile pattern cannot blow the stack.
bool match_pattern(const char *text, const char *pattern) {
    const char *star = nullptr;
    const char *resume = nullptr;
    while (*text != '\0') {
        if (*pattern == '*') {
            star = pattern++;
            resume = text;
        } else if (*pattern != '\0' && *pattern == *text) {
            pattern++;
            text++;
        } else if (star != nullptr) {
            pattern = star + 1;
            text = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        pattern++;
    return *pattern == '\0';
}

static bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// RFC 3986 dot-segment removal over '/' and '\\' alike (the file layer turns
// both into its separator): "." goes, ".." takes the previous segment with it
// but never climbs above the start, empty segments go. The result is written
// in place with '/' separators; it is never longer than the input, as every
// segment written was preceded by a separator that was read.
void remove_double_dots(char *path) {
    const char *in = path;
    const bool rooted = is_separator(*in);
    size_t len = 0;
    bool trailing = false;
    while (*in != '\0') {
        while (is_separator(*in))
            in++;
        if (*in == '\0') break;
        const char *segment = in;
        while (*in != '\0' && !is_separator(*in))
            in++;
        size_t n = static_cast<size_t>(in - segment);
        trailing = *in != '\0';
        if (n == 1 && segment[0] == '.') {
            trailing = true;
        } else if (n == 2 && segment[0] == '.' && segment[1] == '.') {
            while (len > 0 && path[len - 1] != '/')
                len--;
            if (len > 0) len--;
            trailing = true;
        } else {
            if (rooted || len > 0) path[len++] = '/';
            memmove(path + len, segment, n);
            len += n;
        }
    }
    if (len == 0 && rooted) {
        path[len++] = '/';
    } else if (trailing && len > 0) {
        path[len++] = '/';
    }
    path[len] = '\0';
}

int legacy_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap) {
    if (size == 0) {
        int n = vsnprintf(nullptr, 0, fmt, ap);
        return n == 0 ? 0 : -1;
    }
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(buf, size, fmt, ap);
    int result;
    if (n < 0 || static_cast<size_t>(n) > size) {
        result = -1;
    } else if (static_cast<size_t>(n) < size) {
        result = n;
    } else {
        // Exactly size bytes: store them all, without a terminator.
        char *whole = static_cast<char *>(malloc(size + 1));
        if (whole == nullptr) {
            result = -1;
        } else {
            vsnprintf(whole, size + 1, fmt, again);
            memcpy(buf, whole, size);
            free(whole);
            result = n;
        }
    }
    va_end(again);
    return result;
}
