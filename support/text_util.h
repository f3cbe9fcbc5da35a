// text_util - small text routines of the support library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// 0 for nullptr or empty, else the length.
size_t text_length(const char *text);
// out of nullptr gives nullptr; a non-empty text is copied, otherwise out
// becomes empty. Returns out.
char *text_copy(char *out, const char *text);
// Copies exactly n bytes (n <= the text's length) and terminates; an empty
// text or n of 0 makes out empty. Returns out (nullptr for nullptr out).
char *text_copy_n(char *out, const char *text, size_t n);
// Appends text and returns the new terminator's position; out unchanged
// (and returned) when either is nullptr or text is empty.
char *text_append_end(char *out, const char *text);
// Heap copy with a plain allocation; nullptr for nullptr or on failure.
char *text_dup_plain(const char *text);
// Decimal value of the leading digits (no sign, no white space), wrapping
// on overflow; 0 for nullptr or empty.
uint32_t text_to_uint(const char *text);

// First character that is not a blank (CR and LF are not skipped).
const char *skip_space(const char *text);
// First character that is not white space, CR and LF included.
const char *skip_space_lines(const char *text);
// Removes trailing white space in place; returns text.
char *trim_right(char *text);
// Removes trailing CR and LF, and spaces when also_spaces is set; returns text.
char *strip_line_end(char *text, int also_spaces);
// Skips leading blanks (stopping at a line end), reads up to the line end or
// size - 1 characters and drops trailing white space. nullptr at end of file
// with nothing read.
char *read_trimmed_line(char *buffer, size_t size, FILE *stream);
// Characters up to and including LF, at most size - 1, terminated; returns
// the count.
size_t read_raw_line(FILE *stream, char *buffer, size_t size);
// Copies text turning "\e" into ESC, "\n" into LF, "\r" into CR and a
// backslash before any other character into that character; a final lone
// backslash is dropped. At most size - 1 characters.
char *unescape(const char *text, char *out, size_t size);
// Copy or append until out holds size - 1 characters; return the first
// character of text not copied (its terminator when everything fitted).
const char *text_copy_bounded(char *out, const char *text, size_t size);
const char *append_bounded(char *out, const char *text, size_t size);
// After leading white space the key runs up to '=' and the value up to LF or
// ','. Returns the position after that separator, or where scanning stopped
// when there is no '=' (key then holds the scanned text, value is empty).
const char *parse_key_value(const char *text, char *key, size_t key_size, char *value,
                            size_t value_size);
// New heap text with every occurrence of pattern replaced (case-sensitive,
// left to right, inserted text not rescanned); nullptr when an argument is
// nullptr or empty.
char *replace_all(const char *text, const char *pattern, const char *replacement);
// Strip leading and trailing characters that are not letters or digits
// (respectively not digits) in place; returns text.
char *trim_to_alnum(char *text);
char *trim_to_digits(char *text);
int has_alnum(const char *text);
// Heap copy, or nullptr for nullptr or empty.
char *dup_nonempty(const char *text);
// Copies the part of path before its last separator into out (at least as
// large as path) and cuts path there; 0 (out empty) without a separator.
int dir_part(char *out, char *path);
// The last character, 0 for an empty text.
char last_char(const char *text);

// Fixed-point text of number with decimals (0 to 6) digits after the point,
// written without the runtime formatter. out needs 24 bytes. Returns out.
char *format_fixed(char *out, double number, int decimals);
