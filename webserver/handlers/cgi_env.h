// cgi_env - the environment block of a CGI program (RFC 3875, section 4.1).
#pragma once

#include "webserver/websvr.h"

constexpr int CGI_ENV_BUFFER_SIZE = 4096;
constexpr int CGI_ENV_MAX_POINTERS = 64;
constexpr int CGI_ENV_MAX_VARS = 62;
// Room for texts: the buffer less the block's final zero and one spare byte.
constexpr int CGI_ENV_TEXT_ROOM = CGI_ENV_BUFFER_SIZE - 2;

// NAME=VALUE texts, each zero-terminated, one after another in buf and ended
// by one more zero byte; vars lists their starts and ends with a null pointer.
struct cgi_env_block {
    websvr_connection *conn;
    char buf[CGI_ENV_BUFFER_SIZE];
    const char *vars[CGI_ENV_MAX_POINTERS];
    int len;
    int nvars;
};

// Formats one variable into the free part of the block and keeps it if it
// fits and fewer than 62 are kept; returns where it was formatted.
char *add_cgi_env_var(cgi_env_block *block, const char *fmt, ...)
    __attribute__((format(gnu_printf, 2, 3)));
void prepare_cgi_environment(websvr_connection *conn, const char *path, cgi_env_block *block);
