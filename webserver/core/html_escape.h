// html_escape - text that goes into an HTML page or an attribute value.
#pragma once

#include <cstddef>

// Writes s into out (size bytes, always terminated when size > 0) with
// & < > " ' replaced by their character references; a text that does not fit
// is cut before the reference that would overflow. Returns the length the
// whole escaped text needs, terminator excluded.
size_t html_escape(const char *s, char *out, size_t size);
// A heap copy of the escaped text (caller frees); null for a null s or when
// memory runs out.
char *html_escape_dup(const char *s);
