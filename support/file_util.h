// file_util - file copy, move and locked append, one-line text files and
// file signatures.
#pragma once

// 0 on success, 1 on failure; an existing target is replaced.
int file_copy(const char *from, const char *to);
// 0 on success. A move that fails is done as a copy and a removal of the
// source; then the copy's result is returned.
int file_move(const char *from, const char *to);
// Appends from to the end of to in 4096-byte blocks, each written under a
// byte-range lock. 1, or 0 when either file cannot be opened.
int file_append_locked(const char *from, const char *to);
// The first line of a file without trailing white space, as a heap text;
// nullptr (with the reason logged) on failure.
char *load_advanced_text(const char *path);

enum {
    SIGNATURE_NONE = 0,
    SIGNATURE_OWN_PACKED = 6, // 89 "QRTZ"
    SIGNATURE_OTHER = 7,      // LZMA header or the third known signature
};
// 1 when the file starts with a known signature, 0 otherwise (also for files
// shorter than 5 bytes), -1 when it cannot be opened.
int has_known_signature(const char *path);
// SIGNATURE_OWN_PACKED, SIGNATURE_OTHER, SIGNATURE_NONE, or -1 when the file
// cannot be opened.
int signature_type(const char *path);
