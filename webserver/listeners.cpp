// listeners - listening sockets from the "ports" option, the master thread
// and the accept step with its access-list check.
#include <cstdio>
#include <cstring>

#include "platform/errors.h"
#include "platform/local_time.h"
#include "platform/net.h"
#include "platform/strings.h"
#include "webserver/connection_loop.h"
#include "webserver/log.h"
#include "webserver/options.h"
#include "webserver/workers.h"

// The listener array has one entry more than the setter ever fills.
constexpr int MAX_OPEN_LISTENERS = MAX_LISTENING_SOCKETS - 1;
// This is the length of the queue of connections not yet accepted, handed to net_listen.
constexpr int LISTEN_BACKLOG = 128;
// A connection is queued only once its client has spoken (where the system
// can do that), so a worker never waits for the first bytes of a request; a
// client silent this long is handed over all the same.
constexpr int DEFER_ACCEPT_SECONDS = 30;

// Handles are marked invalid so that none is closed twice or used after closing.
static void close_all_listeners(websvr_context *ctx) {
    for (int i = 0; i < ctx->num_listeners; i++) {
        net_close_listener(ctx->listeners[i].sock);
        ctx->listeners[i].sock = INVALID_SOCKET_HANDLE;
    }
    ctx->num_listeners = 0;
}

// Items: 8080, 443s, 127.0.0.1:8080, 10.0.0.1:443s.
int set_ports_option(websvr_context *ctx, const char *value) {
    // A null value changes nothing and answers 0.
    if (value == nullptr) {
        return 0;
    }
    // Every old listener is closed before any new one opens. An item that fails therefore leaves
    // only the items before it listening, and the answer is 0.
    close_all_listeners(ctx);
    // The connection loop registers the new set when it sees the change.
    ctx->listener_generation++;
    wake_connection_loop(ctx);
    const char *list = value;
    vec item;
    while ((list = next_list_item(list, &item, nullptr)) != nullptr) {
        if (ctx->num_listeners >= MAX_OPEN_LISTENERS) {
            log_server_error(connectionless(ctx), "%s", "Too many listeninig sockets");
            return 0;
        }
        // A trailing s marks a TLS port. For "443s" the port text still scans as 443, because %d
        // stops at the s.
        char last = item.len > 0 ? item.ptr[item.len - 1] : '\0';
        websvr_socket *listener = &ctx->listeners[ctx->num_listeners];
        socket_handle sock = websvr_open_listening_port(ctx, item.ptr, &listener->lsa);
        if (sock == INVALID_SOCKET_HANDLE) {
            log_server_error(connectionless(ctx), "cannot bind to %.*s", static_cast<int>(item.len),
                             item.ptr);
            return 0;
        }
        // The socket is already bound by this point, so it is closed again. A TLS port needs the
        // certificate option set before it.
        if (last == 's' && ctx->ssl_ctx == nullptr) {
            net_close(sock);
            log_server_error(
                connectionless(ctx), "%s",
                "cannot add SSL socket, please specify -ssl_cert option BEFORE -ports option");
            return 0;
        }
        listener->sock = sock;
        listener->is_ssl = last == 's' ? 1 : 0;
        ctx->num_listeners++;
    }
    return 1;
}

socket_handle websvr_open_listening_port(websvr_context *ctx, const char *text, usa *address) {
    memset(address, 0, sizeof *address);
    int a, b, c, d, port;
    uint32_t ip = 0;
    if (sscanf(text, "%d.%d.%d.%d:%d", &a, &b, &c, &d, &port) == 5) {
        ip = static_cast<uint32_t>(a & 0xff) << 24 | static_cast<uint32_t>(b & 0xff) << 16 |
             static_cast<uint32_t>(c & 0xff) << 8 | static_cast<uint32_t>(d & 0xff);
    } else if (sscanf(text, "%d", &port) != 1) {
        return INVALID_SOCKET_HANDLE;
    }
    address->len = static_cast<int32_t>(sizeof address->sin);
    address->sin.family = ADDRESS_FAMILY_IPV4;
    address->sin.port = host_to_net16(static_cast<uint16_t>(port));
    address->sin.addr = host_to_net32(ip);

    socket_handle sock = net_tcp_socket();
    // The steps run in order and stop at the first failure. That failure is logged with the last
    // socket error, then the socket is closed.
    if (sock != INVALID_SOCKET_HANDLE && net_set_reuse_address(sock) == 0 &&
        net_bind(sock, address) == 0 && net_listen(sock, LISTEN_BACKLOG) == 0 &&
        set_non_blocking(sock) == 0) {
        // The result is not checked: where deferring is not available, the socket is used as it
        // is.
        net_defer_accept(sock, DEFER_ACCEPT_SECONDS);
        return sock;
    }
    log_server_error(connectionless(ctx), "%s(%d): %s", "websvr_open_listening_port", port,
                     system_error_text(last_socket_error()));
    if (sock != INVALID_SOCKET_HANDLE) {
        net_close(sock);
    }
    return INVALID_SOCKET_HANDLE;
}

int accept_new_connection(const websvr_socket *listener, websvr_context *ctx,
                          websvr_socket *accepted) {
    // The answer is 0 only when accept fails. A refused client answers 1 with sock set to invalid,
    // so the caller must test sock as well.
    memset(accepted, 0, sizeof *accepted);
    accepted->lsa = listener->lsa;
    accepted->is_ssl = listener->is_ssl;
    accepted->sock = net_accept(listener->sock, &accepted->rsa);
    accepted->accept_time = wall_clock_seconds();
    if (accepted->sock == INVALID_SOCKET_HANDLE) {
        return 0;
    }

    bool allowed = true;
    // The list is read under its option lock, so a concurrent change of acl cannot replace it
    // mid-check. Only a 0 from check_acl refuses the client; a malformed list (-1) lets it in.
    lock_option(ctx, OPT_ACL);
    const char *acl = ctx->options[OPT_ACL];
    if (acl != nullptr && check_acl(ctx, acl, net_to_host32(accepted->rsa.sin.addr)) == 0) {
        char dotted[16];
        ipv4_to_dotted(net_to_host32(accepted->rsa.sin.addr), dotted);
        log_server_error(connectionless(ctx), "%s: %s is not allowed to connect",
                         "accept_new_connection", dotted);
        allowed = false;
    }
    unlock_option(ctx, OPT_ACL);

    if (!allowed) {
        net_close(accepted->sock);
        accepted->sock = INVALID_SOCKET_HANDLE;
    }
    return 1;
}

int master_thread(void *arg) {
    websvr_context *ctx = static_cast<websvr_context *>(arg);
    // teardown runs on this same thread once the connection loop has returned.
    run_connection_loop(ctx);
    teardown(ctx);
    return 0;
}
