// Listening sockets on the loopback interface, readiness waits.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/net.h"
#include "platform/net_client.h"

#include <string>

namespace {

struct net_session : testing::Test {
    void SetUp() override { ASSERT_EQ(0, net_startup()); }
    void TearDown() override { net_cleanup(); }
};

using Net = net_session;

TEST_F(Net, ListenerOnLoopbackWithNothingPending) {
    socket_handle s = net_tcp_socket();
    ASSERT_NE(INVALID_SOCKET_HANDLE, s);
    EXPECT_EQ(0, net_set_reuse_address(s));
    usa address{};
    address.len = sizeof(ipv4_sockaddr);
    address.sin.family = ADDRESS_FAMILY_IPV4;
    address.sin.port = host_to_net16(0); // any free port
    address.sin.addr = host_to_net32(0x7f000001u);
    ASSERT_EQ(0, net_bind(s, &address));
    ASSERT_EQ(0, net_listen(s, 5));
    EXPECT_GT(net_send_buffer_size(s), 0);

    int ready = 7;
    EXPECT_EQ(0, net_select_readable(&s, 1, 1, &ready)) << "no client, so a time-out";
    EXPECT_EQ(0, ready);

    EXPECT_EQ(0, set_non_blocking(s));
    usa peer{};
    EXPECT_EQ(INVALID_SOCKET_HANDLE, net_accept(s, &peer)) << "nothing to accept, no blocking";
    EXPECT_EQ(0, net_close(s));
}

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

TEST_F(Net, NoWaitCallsAndTimedRead) {
    connected_pair pair;
    ASSERT_NE(INVALID_SOCKET_HANDLE, pair.server) << "no connection on the loopback listener";
    usa peer{};
    EXPECT_EQ(INVALID_SOCKET_HANDLE, net_accept(pair.listener, &peer)) << "one client only";

    char buf[64];
    EXPECT_EQ(-1, net_recv_wait(pair.server, buf, sizeof buf, 1)) << "nothing sent yet";
    ASSERT_EQ(4, netc_send(pair.client, "ping", 4));
    ASSERT_EQ(4, net_recv_wait(pair.server, buf, sizeof buf, 5));
    EXPECT_EQ("ping", std::string(buf, 4));

    const char reply[] = "pong, in full";
    ASSERT_EQ(13, net_send_nowait(pair.server, reply, 13));
    ASSERT_EQ(1, netc_wait(pair.client, 0, 5000));
    ASSERT_EQ(13, netc_recv(pair.client, buf, sizeof buf));
    EXPECT_EQ(std::string(reply), std::string(buf, 13));

    EXPECT_EQ(NET_WOULD_BLOCK, net_recv_nowait(pair.server, buf, sizeof buf));
    ASSERT_EQ(3, netc_send(pair.client, "end", 3));
    ASSERT_EQ(3, net_recv_wait(pair.server, buf, sizeof buf, 5));
    // After the client's FIN the drain reads the end at once.
    ASSERT_EQ(0, net_shutdown_send(pair.client));
    int got = NET_WOULD_BLOCK;
    for (int i = 0; i < 50 && got == NET_WOULD_BLOCK; i++) {
        int ready = 0;
        net_select_readable(&pair.server, 1, 1, &ready);
        got = net_recv_nowait(pair.server, buf, sizeof buf);
    }
    EXPECT_EQ(0, got);
}

TEST_F(Net, WaitWithoutSocketsStillTakesTheTime) {
    // Start on a second boundary so that whole seconds measure the wait.
    time_t start = time(nullptr);
    while (time(nullptr) == start) {
    }
    time_t tick = time(nullptr);
    EXPECT_EQ(0, net_select_readable(nullptr, 0, 2, nullptr));
    EXPECT_GE(time(nullptr) - tick, 1) << "a caller looping on an empty set must not spin";
}

} // namespace
