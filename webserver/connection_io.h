// connection_io - reading requests and writing responses on one connection.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "webserver/websvr.h"

int pull_data(FILE *fp, socket_handle sock, void *ssl, char *buf, int len);
int64_t push_data(FILE *fp, socket_handle sock, void *ssl, const char *buf, int64_t len);
void send_http_error(websvr_connection *conn, int status, const char *reason, const char *fmt,
                     ...) __attribute__((format(gnu_printf, 4, 5)));
// Content-Length as a number; all ones (-1) when the header is absent (or is
// no plain number, which check_request_framing refuses beforehand).
uint64_t get_content_length(const websvr_connection *conn);
int handle_request_body(websvr_connection *conn, FILE *fp);
int url_decode(const char *src, int src_len, char *dst, int dst_len, int is_form_url_encoded);
int read_request(FILE *fp, socket_handle sock, void *ssl, char *buf, int bufsiz, int *nread);
int get_request_len(const char *buf, int buflen);
// Splits a terminated header block in place into ri (method, uri, version,
// headers); 1 when it names a known method and an absolute path, else 0.
int parse_http_request(char *buf, websvr_request_info *ri);
// Reads and drops count bytes of a request body nobody read, at the pace a
// body must keep: 0, or -1 when they did not all come.
int skip_request_body(websvr_connection *conn, uint64_t count);
// Parses and answers the request whose head is at the front of the held
// connection's buffer.
void serve_one_request(websvr_connection *conn);
