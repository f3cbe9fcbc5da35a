// listeners - listening sockets from the "ports" option, the master thread
// and the accept step with its access-list check.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/errors.h"
#include "platform/local_time.h"
#include "platform/net.h"
#include "platform/strings.h"
#include "webserver/config/config.h"
#include "webserver/server/access_list.h"
#include "webserver/server/connection_loop.h"
#include "webserver/core/log.h"
#include "webserver/server/options.h"
#include "webserver/server/workers.h"

// As nginx: a burst of connections waits in the system, not in SYN retries
// (the system may cap it lower).
constexpr int LISTEN_BACKLOG = 511;
// A connection is queued only once its client has spoken (where the system
// can do that), so a worker never waits for the first bytes of a request; a
// client silent this long is handed over all the same.
constexpr int DEFER_ACCEPT_SECONDS = 30;

// The system's text for an error as a reason in a sentence: first letter
// small, no closing full stop or line end.
static void error_reason(int code, char *out, size_t size) {
    copy_bounded(out, system_error_text(code), size);
    size_t n = strlen(out);
    while (n > 0 && (out[n - 1] == '.' || isspace(static_cast<unsigned char>(out[n - 1]))))
        out[--n] = '\0';
    if (n > 1 && isupper(static_cast<unsigned char>(out[0])) &&
        !isupper(static_cast<unsigned char>(out[1])))
        out[0] = static_cast<char>(tolower(static_cast<unsigned char>(out[0])));
}

// A listening socket on the item's address and port, or
// INVALID_SOCKET_HANDLE with the system's error code in *error (logged).
static socket_handle open_listener(websvr_context *ctx, const listen_item &item, usa *address,
                                   int *error) {
    if (item.family == ADDRESS_FAMILY_IPV6)
        usa_set_ipv6(address, item.ip6, item.port);
    else
        usa_set_ipv4(address, item.ip, item.port);

    socket_handle sock = net_tcp_socket(item.family);
    if (sock != INVALID_SOCKET_HANDLE && net_set_reuse_address(sock) == 0 &&
        (item.family != ADDRESS_FAMILY_IPV6 || net_set_ipv6_only(sock) == 0) &&
        net_bind(sock, address) == 0 && net_listen(sock, LISTEN_BACKLOG) == 0 &&
        set_non_blocking(sock) == 0) {
        net_defer_accept(sock, DEFER_ACCEPT_SECONDS);
        return sock;
    }
    *error = last_socket_error();
    log_server_error(connectionless(ctx), "%s(%d): %s", "websvr_open_listening_port", item.port,
                     system_error_text(*error));
    if (sock != INVALID_SOCKET_HANDLE) {
        net_close(sock);
    }
    return INVALID_SOCKET_HANDLE;
}

socket_handle websvr_open_listening_port(websvr_context *ctx, const char *text, usa *address) {
    int a, b, c, d, port;
    listen_item item;
    memset(&item, 0, sizeof item);
    item.family = ADDRESS_FAMILY_IPV4;
    if (sscanf(text, "%d.%d.%d.%d:%d", &a, &b, &c, &d, &port) == 5) {
        item.ip = static_cast<uint32_t>(a & 0xff) << 24 | static_cast<uint32_t>(b & 0xff) << 16 |
                  static_cast<uint32_t>(c & 0xff) << 8 | static_cast<uint32_t>(d & 0xff);
    } else if (sscanf(text, "%d", &port) != 1) {
        memset(address, 0, sizeof *address);
        return INVALID_SOCKET_HANDLE;
    }
    item.port = static_cast<uint16_t>(port);
    int error = 0;
    return open_listener(ctx, item, address, &error);
}

static bool same_address(const websvr_socket &listener, const listen_item &item) {
    const usa &a = listener.lsa;
    if (net_to_host16(a.sin.port) != item.port) return false;
    if (item.family == ADDRESS_FAMILY_IPV6)
        return a.sin6.family == ADDRESS_FAMILY_IPV6 &&
               memcmp(a.sin6.addr, item.ip6, sizeof item.ip6) == 0;
    return a.sin.family != ADDRESS_FAMILY_IPV6 && net_to_host32(a.sin.addr) == item.ip;
}

// Opens the sockets of next's items, keeping the open ones whose address is
// unchanged; only when every item is listening can the listeners be
// replaced. Runs under set_lock, the only writer of the listener array.
int open_ports_aside(websvr_context *ctx, const config *next, bool tls_ready,
                     staged_ports *staged) {
    websvr_socket *opened = staged->opened;
    bool *kept = staged->kept;
    bool *is_new = staged->is_new;
    memset(staged, 0, sizeof *staged);
    int count = 0;
    for (; count < next->num_listen; count++) {
        const listen_item &item = next->listen[count];
        int old = -1;
        for (int j = 0; j < ctx->num_listeners && old < 0; j++)
            if (!kept[j] && same_address(ctx->listeners[j], item)) old = j;
        if (item.is_ssl && !tls_ready) {
            log_server_error(
                connectionless(ctx), "%s",
                "cannot add SSL socket, please specify -ssl_cert option BEFORE -ports option");
            snprintf(ctx->listen_error, sizeof ctx->listen_error,
                     "cannot listen on %.*s: no SSL certificate", static_cast<int>(item.text.len),
                     item.text.ptr);
            break;
        }
        memset(&opened[count], 0, sizeof opened[count]);
        if (old >= 0) {
            kept[old] = true;
            opened[count] = ctx->listeners[old];
        } else {
            int error = 0;
            opened[count].sock = open_listener(ctx, item, &opened[count].lsa, &error);
            if (opened[count].sock == INVALID_SOCKET_HANDLE) {
                // The item and the reason in one line, where "cannot bind to"
                // used to name the item alone.
                char reason[160];
                error_reason(error, reason, sizeof reason);
                snprintf(ctx->listen_error, sizeof ctx->listen_error, "cannot listen on %.*s: %s",
                         static_cast<int>(item.text.len), item.text.ptr, reason);
                log_server_error(connectionless(ctx), "%s", ctx->listen_error);
                break;
            }
            is_new[count] = true;
        }
        opened[count].is_ssl = item.is_ssl;
    }
    staged->count = count;
    if (count < next->num_listen) {
        discard_ports(staged);
        return -1;
    }
    return 0;
}

void discard_ports(staged_ports *staged) {
    for (int i = 0; i < staged->count; i++)
        if (staged->is_new[i]) net_close_listener(staged->opened[i].sock);
    staged->count = 0;
}

// The listeners become the staged ones; the ones left out are closed.
void install_ports(websvr_context *ctx, staged_ports *staged) {
    const websvr_socket *opened = staged->opened;
    const bool *kept = staged->kept;
    int count = staged->count;
    socket_handle dropped[MAX_LISTENING_SOCKETS];
    int num_dropped = 0;
    lock_acquire(&ctx->listener_lock);
    for (int j = 0; j < ctx->num_listeners; j++)
        if (!kept[j]) dropped[num_dropped++] = ctx->listeners[j].sock;
    for (int i = 0; i < MAX_LISTENING_SOCKETS; i++) {
        if (i < count) {
            ctx->listeners[i] = opened[i];
        } else {
            memset(&ctx->listeners[i], 0, sizeof ctx->listeners[i]);
            ctx->listeners[i].sock = INVALID_SOCKET_HANDLE;
        }
    }
    ctx->num_listeners = count;
    // The connection loop registers the new set when it sees the change.
    ctx->listener_generation++;
    lock_release(&ctx->listener_lock);
    wake_connection_loop(ctx);
    for (int i = 0; i < num_dropped; i++)
        net_close_listener(dropped[i]);
}

int set_ports_option(websvr_context *ctx, const config *next) {
    staged_ports staged;
    if (open_ports_aside(ctx, next, ctx->ssl_ctx != nullptr, &staged) != 0) return -1;
    install_ports(ctx, &staged);
    return 0;
}

int accept_new_connection(const websvr_socket *listener, websvr_context *ctx, const config *cfg,
                          websvr_socket *accepted, char *reason, size_t reason_size) {
    memset(accepted, 0, sizeof *accepted);
    accepted->lsa = listener->lsa;
    accepted->is_ssl = listener->is_ssl;
    accepted->sock = net_accept(listener->sock, &accepted->rsa);
    accepted->accept_time = wall_clock_seconds();
    if (accepted->sock == INVALID_SOCKET_HANDLE) {
        int error = last_socket_error();
        if (!is_descriptor_exhaustion(error)) return 0;
        if (reason != nullptr) copy_bounded(reason, system_error_text(error), reason_size);
        return -1;
    }
    if (!client_allowed(ctx, cfg, &accepted->rsa)) {
        net_close(accepted->sock);
        accepted->sock = INVALID_SOCKET_HANDLE;
    }
    return 1;
}

int master_thread(void *arg) {
    websvr_context *ctx = static_cast<websvr_context *>(arg);
    run_connection_loop(ctx);
    wait_for_serving_loops(ctx);
    teardown(ctx);
    return 0;
}
