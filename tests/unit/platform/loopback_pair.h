// A connected pair of TCP sockets on the loopback interface for the
// platform tests: a listener, a client and the accepted server side.
#pragma once

#include <string>

#include "platform/net.h"
#include "platform/net_client.h"

// A non-blocking listener on a loopback port, a client connected to it and
// the accepted server side.
struct connected_pair {
    socket_handle listener = INVALID_SOCKET_HANDLE;
    socket_handle client = INVALID_SOCKET_HANDLE;
    socket_handle server = INVALID_SOCKET_HANDLE;

    connected_pair() {
        int port = 0;
        for (int candidate = 47311; candidate < 47351 && port == 0; candidate++) {
            socket_handle s = net_tcp_socket();
            usa address{};
            address.len = sizeof(ipv4_sockaddr);
            address.sin.family = ADDRESS_FAMILY_IPV4;
            address.sin.port = host_to_net16(static_cast<uint16_t>(candidate));
            address.sin.addr = host_to_net32(0x7f000001u);
            if (s != INVALID_SOCKET_HANDLE && net_bind(s, &address) == 0 &&
                net_listen(s, 5) == 0 && set_non_blocking(s) == 0) {
                listener = s;
                port = candidate;
            } else if (s != INVALID_SOCKET_HANDLE) {
                net_close(s);
            }
        }
        if (port == 0) return;
        netc_address a4{}, a6{};
        int have4 = 0, have6 = 0;
        if (netc_resolve("127.0.0.1", std::to_string(port).c_str(), &a4, &have4, &a6, &have6) != 0 ||
            !have4)
            return;
        client = netc_socket(&a4);
        if (client == INVALID_SOCKET_HANDLE || netc_connect(client, &a4, 5000) != 0) return;
        int ready = 0;
        if (net_select_readable(&listener, 1, 5, &ready) == 1) {
            usa peer{};
            server = net_accept(listener, &peer);
        }
    }
    ~connected_pair() {
        if (server != INVALID_SOCKET_HANDLE) net_close(server);
        if (client != INVALID_SOCKET_HANDLE) netc_close(client);
        if (listener != INVALID_SOCKET_HANDLE) net_close(listener);
    }
};
