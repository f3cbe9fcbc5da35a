// text_util - small text routines of the support library.
#include "support/text_util.h"

#include "platform/files.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Blanks are space, tab, vertical tab and form feed; CR and LF are left out so that line scanners
// can stop at a line end.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// The cast keeps a negative char from reaching isspace, whose argument must be representable as
// unsigned char or EOF.
bool is_space(char c) {
    return isspace((unsigned char)c) != 0;
}

} // namespace

size_t text_length(const char *text) {
    return text == nullptr ? 0 : strlen(text);
}

char *text_copy(char *out, const char *text) {
    if (out == nullptr) return nullptr;
    // An empty text takes the else branch, so out needs only one byte then; memmove lets out and
    // text overlap.
    if (text != nullptr && text[0] != '\0')
        memmove(out, text, strlen(text) + 1);
    else
        out[0] = '\0';
    return out;
}

char *text_copy_n(char *out, const char *text, size_t n) {
    if (out == nullptr) return nullptr;
    if (text != nullptr && text[0] != '\0' && n > 0) {
        // Exactly n bytes are moved without looking for a terminator, so the caller keeps n within
        // text and gives out room for n + 1 bytes.
        memmove(out, text, n);
        out[n] = '\0';
    } else {
        out[0] = '\0';
    }
    return out;
}

char *text_append_end(char *out, const char *text) {
    if (out == nullptr || text == nullptr || text[0] == '\0') return out;
    size_t used = strlen(out);
    size_t length = strlen(text);
    // Moving length + 1 bytes carries the terminator along: out "ab" and text "cd" give "abcd",
    // and the return points at its terminator, ready for the next append.
    memmove(out + used, text, length + 1);
    return out + used + length;
}

char *text_dup_plain(const char *text) {
    if (text == nullptr) return nullptr;
    size_t size = strlen(text) + 1;
    char *copy = (char *)malloc(size);
    if (copy != nullptr) memcpy(copy, text, size);
    return copy;
}

uint32_t text_to_uint(const char *text) {
    uint32_t value = 0;
    // Digits accumulate modulo 2^32, so "42abc" gives 42 and a text starting with a non-digit
    // gives 0.
    if (text == nullptr) return 0;
    for (; *text >= '0' && *text <= '9'; text++)
        value = value * 10u + (uint32_t)(*text - '0');
    return value;
}

const char *skip_space(const char *text) {
    while (is_blank(*text))
        text++;
    return text;
}

const char *skip_space_lines(const char *text) {
    while (is_blank(*text) || *text == '\r' || *text == '\n')
        text++;
    return text;
}

char *trim_right(char *text) {
    size_t length = strlen(text);
    while (length > 0 && is_space(text[length - 1]))
        text[--length] = '\0';
    return text;
}

char *strip_line_end(char *text, int also_spaces) {
    size_t length = strlen(text);
    while (length > 0) {
        char c = text[length - 1];
        // With also_spaces, "abc \r\n" becomes "abc"; without it the space stays and stops the
        // scan.
        if (c != '\r' && c != '\n' && !(also_spaces && c == ' ')) break;
        text[--length] = '\0';
    }
    return text;
}

char *read_trimmed_line(char *buffer, size_t size, FILE *stream) {
    if (size == 0) return nullptr;
    int c = fgetc(stream);
    while (c != EOF && is_blank((char)c))
        c = fgetc(stream);
    if (c == EOF) {
        buffer[0] = '\0';
        return nullptr;
    }
    size_t length = 0;
    // The LF is consumed but not stored; when size - 1 characters come first, the rest of the line
    // stays in the stream for the next read.
    while (c != EOF && c != '\n') {
        buffer[length++] = (char)c;
        if (length == size - 1) break;
        c = fgetc(stream);
    }
    buffer[length] = '\0';
    return trim_right(buffer);
}

size_t read_raw_line(FILE *stream, char *buffer, size_t size) {
    if (size == 0) return 0;
    size_t length = 0;
    while (length < size - 1) {
        int c = fgetc(stream);
        if (c == EOF) break;
        buffer[length++] = (char)c;
        if (c == '\n') break;
    }
    buffer[length] = '\0';
    return length;
}

char *unescape(const char *text, char *out, size_t size) {
    if (size == 0) return out;
    size_t length = 0;
    for (; *text != '\0' && length < size - 1; text++) {
        char c = *text;
        if (c == '\\') {
            text++;
            if (*text == '\0') break;
            // The backslash is dropped and the next character mapped: backslash followed by n
            // becomes LF, and two backslashes become one.
            c = *text == 'e' ? '\x1b' : *text == 'n' ? '\n' : *text == 'r' ? '\r' : *text;
        }
        out[length++] = c;
    }
    out[length] = '\0';
    return out;
}

const char *text_copy_bounded(char *out, const char *text, size_t size) {
    if (size == 0) return text;
    out[0] = '\0';
    return append_bounded(out, text, size);
}

const char *append_bounded(char *out, const char *text, size_t size) {
    if (size == 0) return text;
    size_t length = strlen(out);
    // The returned position shows truncation: it points at a non-terminator exactly when text did
    // not fit.
    while (*text != '\0' && length < size - 1)
        out[length++] = *text++;
    out[length] = '\0';
    return text;
}

const char *parse_key_value(const char *text, char *key, size_t key_size, char *value,
                            size_t value_size) {
    text = skip_space_lines(text);
    size_t length = 0;
    for (; *text != '\0' && *text != '='; text++)
        if (length + 1 < key_size) key[length++] = *text;
    if (key_size > 0) key[length] = '\0';
    if (value_size > 0) value[0] = '\0';
    if (*text != '=') return text;
    text++;
    length = 0;
    for (; *text != '\0' && *text != '\n' && *text != ','; text++)
        if (length + 1 < value_size) value[length++] = *text;
    if (value_size > 0) value[length] = '\0';
    // Stepping past LF or ',' lets repeated calls walk a list; at the terminator the position
    // stays put so a loop can test for it.
    return *text != '\0' ? text + 1 : text;
}

char *replace_all(const char *text, const char *pattern, const char *replacement) {
    if (text == nullptr || pattern == nullptr || replacement == nullptr || text[0] == '\0' ||
        pattern[0] == '\0' || replacement[0] == '\0')
        return nullptr;
    std::string result;
    size_t pattern_length = strlen(pattern);
    for (const char *found; (found = strstr(text, pattern)) != nullptr;
         text = found + pattern_length) {
        result.append(text, (size_t)(found - text));
        result.append(replacement);
    }
    result.append(text);
    return text_dup_plain(result.c_str());
}

static char *trim_to(char *text, int (*keep)(int)) {
    const char *start = text;
    while (*start != '\0' && !keep((unsigned char)*start))
        start++;
    size_t length = strlen(start);
    while (length > 0 && !keep((unsigned char)start[length - 1]))
        length--;
    // memmove because start lies inside text; for "(12)" with isdigit, start points at 1, length
    // is 2 and text becomes "12".
    memmove(text, start, length);
    text[length] = '\0';
    return text;
}

char *trim_to_alnum(char *text) {
    return trim_to(text, isalnum);
}

char *trim_to_digits(char *text) {
    return trim_to(text, isdigit);
}

int has_alnum(const char *text) {
    for (; *text != '\0'; text++)
        if (isalnum((unsigned char)*text)) return 1;
    return 0;
}

char *dup_nonempty(const char *text) {
    if (text == nullptr || text[0] == '\0') return nullptr;
    return text_dup_plain(text);
}

int dir_part(char *out, char *path) {
    char *last = strrchr(path, PLATFORM_SEPARATOR);
    if (last == nullptr) {
        out[0] = '\0';
        return 0;
    }
    *last = '\0';
    // Cutting path first makes the copy of length + 1 bytes include the new terminator; with '/'
    // as the separator, "/usr/bin/x" leaves "/usr/bin" in both.
    memmove(out, path, (size_t)(last - path) + 1);
    return 1;
}

char last_char(const char *text) {
    size_t length = strlen(text);
    return length == 0 ? '\0' : text[length - 1];
}

char *format_fixed(char *out, double number, int decimals) {
    static const uint32_t scales[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    if (decimals < 0) decimals = 0;
    if (decimals > 6) decimals = 6;
    char *p = out;
    if (number < 0) {
        *p++ = '-';
        number = -number;
    }
    // Beyond this the integer part has no defined text; keep it bounded.
    if (number >= 1e15) number = 999999999999999.0;
    uint64_t whole = (uint64_t)number;
    char digits[20];
    int count = 0;
    // Digits are collected least significant first and written out in reverse; the do loop yields
    // a single 0 for a whole part of 0.
    do {
        digits[count++] = (char)('0' + whole % 10);
        whole /= 10;
    } while (whole != 0);
    while (count > 0)
        *p++ = digits[--count];
    *p++ = '.';
    uint32_t scale = scales[decimals];
    // The small allowance keeps 2.3 from reading as 2.29999... and so as 2.2.
    double fraction = (number - (double)(uint64_t)number) * scale;
    uint64_t part = (uint64_t)(fraction + 1e-6);
    // The allowance can bring the part to scale itself when the fraction lies just below 1, so it
    // is held at scale - 1 instead of carrying into the whole part already written.
    if (part >= scale) part = scale - 1;
    // With 0 decimals the scale is 1, the part is always 0 and one zero digit follows the point,
    // so 2.7 gives "2.0".
    int width = decimals == 0 ? 1 : decimals;
    // Filling from the right pads with leading zeros: 3.05 at 2 decimals has part 5, written "05",
    // giving "3.05".
    for (int i = width - 1; i >= 0; i--) {
        p[i] = (char)('0' + part % 10);
        part /= 10;
    }
    p[width] = '\0';
    return out;
}
