// transport - the one TCP connection to the registry server and its framing.
//
// request:  SOH command LF { argument LF } EOT
// reply:    [stray bytes] SOH keyword LF status LF [message LF] { payload LF } EOT
#pragma once

constexpr int REG_SOH = 0x01;
constexpr int REG_EOT = 0x04;
constexpr int REG_LF = 0x0A;

constexpr int REG_RX_BUFFER_SIZE = 256;
constexpr int REG_TX_BUFFER_SIZE = 1024;
constexpr int REG_REQUEST_SCRATCH_SIZE = 11264;
constexpr int REG_DEFAULT_TIMEOUT = 120;
constexpr int REG_DEFAULT_PORT = 1390;

// Status codes of the client.
constexpr int REG_OK = 0;
constexpr int REG_END_OF_DATA = -2;
constexpr int REG_NOT_CONNECTED = -5;
constexpr int REG_FAILED = -10;
constexpr int REG_NOT_SUPPORTED = -11;
constexpr int REG_NUMBER_IN_MESSAGE = -30;

// ReadLine results.
constexpr int REG_LINE_LF = 0;
constexpr int REG_LINE_SOH = 1;
constexpr int REG_LINE_EOT = 2;

int reg_connect(const char *server, int port);
void reg_disconnect();
int reg_is_connected();
void reg_set_timeout(int seconds);
int reg_get_timeout();

#include <cstdarg>

int reg_send(const char *format, ...) __attribute__((format(printf, 1, 2)));
int reg_vsend(const char *format, va_list args);
int reg_flush();
int reg_read_byte();
int ReadLine(char *buffer, int size);
int reg_skip_line();
int reg_read_reply(const char *keyword);
int reg_read_pair(char *first, int first_size, char *second, int second_size);

void reg_set_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void reg_clear_error();
const char *reg_last_error();
const char *reg_socket_error_text();
const char *reg_system_error_text(int number);
