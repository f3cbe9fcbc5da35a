// form_vars - URL decoding and the variables of a query string or form body
// (websvr_get_var, websvr.h).
#pragma once

#include "webserver/websvr.h"

// Decodes src_len bytes of src into dst (dst_len bytes with the NUL); "+"
// becomes a blank when is_form_url_encoded. The decoded length.
int url_decode(const char *src, int src_len, char *dst, int dst_len, int is_form_url_encoded);
