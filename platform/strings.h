// strings - byte-string helpers shared by the whole engine.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// A piece of a longer text: pointer and length, not terminated.
struct vec {
    const char *ptr;
    size_t len;
};

void copy_bounded(char *dst, const char *src, size_t size);
// Writes len bytes of text to fp with every control byte (below 0x20, and
// 0x7F) as \xHH, except the bytes listed in keep (null for none), so that
// text from outside can neither start a line of its own nor steer a terminal.
void write_escaped(FILE *fp, const char *text, size_t len, const char *keep = nullptr);
int lowercase_char(const char *p);
int compare_nocase_n(const char *a, const char *b, size_t n);
int compare_nocase(const char *a, const char *b);
char *dup_n(const char *s, size_t n);
char *dup_string(const char *s);
bool is_true_value(const char *s);
char *split_token(char **cursor, const char *delimiters);
const char *next_list_item(const char *list, vec *item, vec *value);
bool match_extension(const char *path, const char *list);
bool match_pattern(const char *text, const char *pattern);
// Resolves "." and ".." segments of a request path in place ('/' and '\\' both
// separate; ".." never climbs above the start) and drops empty segments; the
// result uses '/' and keeps a trailing separator.
void remove_double_dots(char *path);

// The legacy bounded formatter: a text shorter than size is stored with its
// terminator and its length returned; a text of exactly size bytes is stored
// without terminator and size returned; a longer text (or an error) gives -1.
int legacy_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap);
