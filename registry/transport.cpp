// transport - the registry connection: connect, buffered send, byte-wise
// receive and reply framing. One connection per process, no locks.
#include "registry/transport.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/net_client.h"

namespace {

// The single connection state: a valid sock means connected. rx holds received bytes from rx_pos
// up to rx_fill, and tx queues outgoing bytes up to tx_fill until reg_flush.
struct connection_state {
    socket_handle sock = INVALID_SOCKET_HANDLE;
    int timeout = REG_DEFAULT_TIMEOUT;
    // Tracks netc_startup so that it runs once per connect; reg_disconnect clears it after
    // netc_cleanup.
    bool socket_layer_started = false;
    unsigned char rx[REG_RX_BUFFER_SIZE];
    int rx_fill = 0;
    int rx_pos = 0;
    unsigned char tx[REG_TX_BUFFER_SIZE];
    int tx_fill = 0;
};

connection_state conn;
// Each formatted request piece is built here before being copied into conn.tx.
char request_scratch[REG_REQUEST_SCRATCH_SIZE];
// Shared by reg_socket_error_text and the startup error in reg_connect; each use overwrites it.
char socket_error_buffer[256];
char system_message_buffer[1024];

constexpr char SERVICE_NAME[] = "rudivoruda";
constexpr int MIN_SERVER_PORT = 1000;
constexpr int HOST_NAME_MAX_CHARS = 255;

int equal_nocase(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) !=
            std::tolower(static_cast<unsigned char>(*b)))
            return 0;
    }
    // Equal only when both strings end together, so "on" does not match "one".
    return *a == *b;
}

int wait_ms() {
    // The timeout is in seconds and waits are in ms, so 120 gives 120000; values above
    // INT_MAX/1000 give INT_MAX instead of overflowing.
    return conn.timeout > INT_MAX / 1000 ? INT_MAX : conn.timeout * 1000;
}

// QUILLMARK_IPV6: a number means true when it is 1, a word when it is one of
// true/on/enable/go.
bool prefer_ipv6() {
    const char *v = std::getenv("QUILLMARK_IPV6");
    if (v == nullptr) return false;
    // Example: "1" is true, "01" is also true because atol gives 1, and "2" is false; words match
    // ignoring case.
    if (std::isdigit(static_cast<unsigned char>(v[0]))) return std::atol(v) == 1;
    return equal_nocase(v, "true") || equal_nocase(v, "on") || equal_nocase(v, "enable") ||
           equal_nocase(v, "go");
}

void connection_lost() {
    reg_set_error("Connection with the registry server lost.");
    // Only the socket is closed; the socket layer stays started until reg_disconnect, and
    // reg_is_connected reports 0 from here on.
    netc_close(conn.sock);
    conn.sock = INVALID_SOCKET_HANDLE;
}

int store_line_char(char *buffer, int size, int *stored, bool *overflowed, int c) {
    // size-1 chars are kept to leave room for the terminator, so size 20 stores 19 and drops the
    // rest. The overflow error is set once per line, and only when no earlier error text exists;
    // with a null buffer bytes are simply dropped.
    if (buffer != nullptr && *stored < size - 1) {
        buffer[(*stored)++] = static_cast<char>(c);
        return 0;
    }
    if (buffer != nullptr && !*overflowed) {
        *overflowed = true;
        if (reg_last_error()[0] == '\0') reg_set_error("ReadLine() - Buffer overflowed!");
    }
    return 0;
}

} // namespace

int reg_connect(const char *server, int port) {
    bool ipv6 = prefer_ipv6();
    // Buffered bytes from an earlier connection are discarded so they can't mix with the new
    // connection's frames.
    conn.rx_fill = conn.rx_pos = 0;
    conn.tx_fill = 0;
    if (conn.sock != INVALID_SOCKET_HANDLE) {
        // One connection per process: a new connect replaces the old one.
        netc_close(conn.sock);
        conn.sock = INVALID_SOCKET_HANDLE;
    }
    if (!conn.socket_layer_started) {
        int rc = netc_startup();
        if (rc != 0) {
            if (rc == NETC_WSAVERNOTSUPPORTED)
                reg_set_error("This version of the Winsock TCP/IP interface is not supported:");
            else {
                std::snprintf(socket_error_buffer, sizeof socket_error_buffer, "Error Code: %d",
                              rc);
                reg_set_error("Error Starting TCP/IP layer: %s.", socket_error_buffer);
            }
            return REG_FAILED;
        }
        conn.socket_layer_started = true;
    }

    char host[HOST_NAME_MAX_CHARS + 1] = "";
    if (server != nullptr) {
        // In the "host:port" form, the text before the colon is the host, cut to 255 chars, and
        // the digits after it are the port.
        const char *colon = std::strchr(server, ':');
        size_t n = colon != nullptr ? static_cast<size_t>(colon - server) : std::strlen(server);
        if (n > HOST_NAME_MAX_CHARS) n = HOST_NAME_MAX_CHARS;
        std::memcpy(host, server, n);
        host[n] = '\0';
        if (colon != nullptr) {
            long parsed = 0;
            for (const char *p = colon + 1; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
                parsed = parsed * 10 + (*p - '0');
                // Parsing stops once past 65535 so the value can't overflow: "db:70000" and
                // "db:80" are rejected, "db:" parses as 0 and is rejected, and "db:1390" gives
                // 1390.
                if (parsed > 65535) break;
            }
            if (parsed < MIN_SERVER_PORT || parsed > 65535) {
                reg_set_error("invalid host:port formatted string: '%s'", server);
                return REG_FAILED;
            }
            // A non-zero port argument wins over the port in the string.
            if (port == 0) port = static_cast<int>(parsed);
        }
    }
    const char *host_arg = host[0] != '\0' ? host : nullptr;

    if (port == 0) {
        // Port order: the argument, then host:port, then the tcp service entry for SERVICE_NAME,
        // then REG_DEFAULT_PORT (1390).
        port = netc_service_port(SERVICE_NAME, "tcp");
        if (port == 0) port = REG_DEFAULT_PORT;
    }

    // This name is used only in the refused-connection message; a host name that can't be looked
    // up fails here, before resolving.
    char display[HOST_NAME_MAX_CHARS + 1] = "127.0.0.1";
    if (host_arg != nullptr) {
        if (netc_is_dotted_ipv4(host_arg)) {
            std::snprintf(display, sizeof display, "%s", host_arg);
        } else if (netc_official_name(host_arg, display, sizeof display) != 0) {
            reg_set_error("%s Hostname '%s' not recognised", reg_socket_error_text(), host_arg);
            return REG_FAILED;
        }
    }

    char port_text[16];
    std::snprintf(port_text, sizeof port_text, "%d", port);
    netc_address v4, v6;
    int have4 = 0, have6 = 0;
    int rc = netc_resolve(host_arg, port_text, &v4, &have4, &v6, &have6);
    if (rc != 0) {
        char text[1024];
        netc_resolve_error_text(rc, text, sizeof text);
        reg_set_error("Cannot resolve address [%s] and port [%s], error %d: %s",
                      host_arg != nullptr ? host_arg : "", port_text, rc, text);
        return REG_FAILED;
    }
    const netc_address *chosen = nullptr;
    // With prefer_ipv6 the IPv6 address is tried first, otherwise IPv4 first; each falls back to
    // the other family.
    if (ipv6)
        chosen = have6 ? &v6 : have4 ? &v4 : nullptr;
    else
        chosen = have4 ? &v4 : have6 ? &v6 : nullptr;
    if (chosen == nullptr) {
        reg_set_error("No avaliable IPv4 or IPv6 connections available to this server");
        return REG_FAILED;
    }

    conn.sock = netc_socket(chosen);
    if (conn.sock == INVALID_SOCKET_HANDLE) {
        reg_set_error("Failed to create a TCP/IP socket: %s", reg_socket_error_text());
        return REG_FAILED;
    }
    // Connect without blocking so that an unreachable server costs at most
    // the timeout; the socket stays non-blocking afterwards.
    int error = netc_connect(conn.sock, chosen, wait_ms());
    if (error != 0) {
        if (netc_error_kind(error) == NETC_ERR_REFUSED)
            reg_set_error(
                "Connection refused to host: %s.  Is the service running on this machine ?",
                display);
        else
            reg_set_error("%s Failed to connect to TCP/IP port %d\n", reg_socket_error_text(),
                          port);
        // Drops the socket and also cleans up the socket layer, so the next connect starts the
        // layer again.
        reg_disconnect();
        return REG_FAILED;
    }
    return REG_OK;
}

void reg_disconnect() {
    if (conn.sock != INVALID_SOCKET_HANDLE) netc_close(conn.sock);
    conn.sock = INVALID_SOCKET_HANDLE;
    conn.tx_fill = 0;
    conn.rx_fill = conn.rx_pos = 0;
    if (conn.socket_layer_started) {
        netc_cleanup();
        conn.socket_layer_started = false;
    }
}

int reg_is_connected() {
    return conn.sock != INVALID_SOCKET_HANDLE ? 1 : 0;
}

void reg_set_timeout(int seconds) {
    conn.timeout = seconds;
}
int reg_get_timeout() {
    return conn.timeout;
}

int reg_send(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int rc = reg_vsend(format, ap);
    va_end(ap);
    return rc;
}

int reg_vsend(const char *format, va_list args) {
    int n = std::vsnprintf(request_scratch, sizeof request_scratch, format, args);
    // vsnprintf returns the full length it needed, so n at or above the scratch size means the
    // text was cut.
    if (n < 0 || n >= static_cast<int>(sizeof request_scratch)) {
        // A cut piece would break the framing: drop the whole request.
        reg_set_error("TX: request piece of %d bytes does not fit.", n);
        // Clearing tx_fill also drops pieces already queued, including the SOH, so nothing partial
        // reaches the server.
        conn.tx_fill = 0;
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        // A full 1024-byte buffer is sent before more bytes are queued, so a long piece goes out
        // in several sends.
        if (conn.tx_fill == REG_TX_BUFFER_SIZE && reg_flush() != 0) return -1;
        conn.tx[conn.tx_fill++] = static_cast<unsigned char>(request_scratch[i]);
    }
    return 0;
}

int reg_flush() {
    int offset = 0;
    while (conn.tx_fill > 0) {
        int n = netc_send(conn.sock, conn.tx + offset, conn.tx_fill);
        if (n >= 0) {
            // A partial send advances offset, and the loop sends the remainder.
            offset += n;
            conn.tx_fill -= n;
            continue;
        }
        int error = netc_last_error();
        int kind = netc_error_kind(error);
        if (kind == NETC_ERR_WOULD_BLOCK) {
            // Waits up to the timeout: 1 retries the send, 0 is a timeout, a negative result is an
            // error, and any other result is treated as a lost connection.
            int w = netc_wait(conn.sock, 1, wait_ms());
            if (w == 1) continue;
            if (w < 0)
                reg_set_error("TX: Fatal socket error: %s.", reg_socket_error_text());
            else if (w == 0)
                reg_set_error("Send abandoned due to timing out while trying to send to server.");
            else
                connection_lost();
        } else if (kind == NETC_ERR_LOST) {
            connection_lost();
        } else {
            reg_set_error("TX: Fatal socket error: %s.", reg_socket_error_text());
        }
        // Unsent bytes are discarded on every failure, so the next request starts with an empty
        // buffer.
        conn.tx_fill = 0;
        return -1;
    }
    return 0;
}

int reg_read_byte() {
    // Bytes are returned as 0 to 255, so -1 can signal failure.
    if (conn.rx_pos < conn.rx_fill) return conn.rx[conn.rx_pos++];
    conn.rx_fill = conn.rx_pos = 0;
    for (;;) {
        int n = netc_recv(conn.sock, conn.rx, REG_RX_BUFFER_SIZE);
        if (n > 0) {
            conn.rx_fill = n;
            conn.rx_pos = 1;
            return conn.rx[0];
        }
        // A zero-byte receive means the server closed the connection.
        if (n == 0) {
            connection_lost();
            return -1;
        }
        int error = netc_last_error();
        if (netc_error_kind(error) != NETC_ERR_WOULD_BLOCK) {
            reg_set_error("RX: Fatal socket error: %s.", reg_socket_error_text());
            return -1;
        }
        int w = netc_wait(conn.sock, 0, wait_ms());
        if (w == 0) {
            reg_set_error("Timeout while waiting for registry server to send data.");
            return -1;
        }
        if (w < 0) {
            reg_set_error("RX: Fatal socket error: %s.", reg_socket_error_text());
            return -1;
        }
        // A wait result of 2 is handled as a lost connection; any other positive result loops to
        // receive again.
        if (w == 2) {
            connection_lost();
            return -1;
        }
    }
}

int ReadLine(char *buffer, int size) {
    int stored = 0;
    bool overflowed = false;
    // A size of 0 or less discards the line while still reading it to its end.
    if (size <= 0) buffer = nullptr;
    for (;;) {
        int c = reg_read_byte();
        if (c < 0) return -1;
        int code = c == REG_LF    ? REG_LINE_LF
                   : c == REG_SOH ? REG_LINE_SOH
                   : c == REG_EOT ? REG_LINE_EOT
                                  : -1;
        if (code >= 0) {
            // The terminator byte is not stored. An overlong line is still read to its end, so the
            // next read starts on the following line.
            if (buffer != nullptr) buffer[stored] = '\0';
            return code;
        }
        store_line_char(buffer, size, &stored, &overflowed, c);
    }
}

int reg_skip_line() {
    return ReadLine(nullptr, 0);
}

int reg_read_reply(const char *keyword) {
    for (;;) {
        int c;
        // Bytes before the SOH are dropped, since the reply framing allows stray bytes there.
        do {
            c = reg_read_byte();
            if (c < 0) return REG_FAILED;
        } while (c != REG_SOH);
        char word[128];
        if (ReadLine(word, sizeof word) != REG_LINE_LF) return REG_FAILED;
        char status_text[20];
        if (ReadLine(status_text, sizeof status_text) != REG_LINE_LF) return REG_FAILED;
        long status = std::strtol(status_text, nullptr, 10);
        // Notifications and replies to someone else's question are skipped
        // up to the next SOH.
        if (equal_nocase(word, "RegUpdate")) continue;
        if (!equal_nocase(word, keyword)) continue;
        // The error is cleared only for the matching reply. Only a negative status reads a message
        // line into the error, cut to 255 chars; payload lines are left for the caller.
        reg_clear_error();
        if (status < 0) {
            char message[256];
            if (ReadLine(message, sizeof message) == REG_LINE_LF && message[0] != '\0')
                reg_set_error("%s", message);
        }
        return static_cast<int>(status);
    }
}

int reg_read_pair(char *first, int first_size, char *second, int second_size) {
    // A null buffer or a size of 0 or less skips the line. EOT in place of the first line ends the
    // data with REG_END_OF_DATA; the second line must end with LF.
    int rc = first != nullptr && first_size > 0 ? ReadLine(first, first_size) : reg_skip_line();
    if (rc == REG_LINE_EOT) return REG_END_OF_DATA;
    if (rc < 0) return REG_FAILED;
    rc = second != nullptr && second_size > 0 ? ReadLine(second, second_size) : reg_skip_line();
    return rc == REG_LINE_LF ? REG_OK : REG_FAILED;
}

const char *reg_socket_error_text() {
    // Returns the shared buffer, which the next call overwrites.
    std::snprintf(socket_error_buffer, sizeof socket_error_buffer, "Error Code: %d",
                  netc_last_error());
    return socket_error_buffer;
}

const char *reg_system_error_text(int number) {
    netc_system_message(number, system_message_buffer, sizeof system_message_buffer);
    return system_message_buffer;
}
