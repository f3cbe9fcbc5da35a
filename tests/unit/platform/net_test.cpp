// Listening sockets on the loopback interface, readiness waits.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/net.h"
#include "platform/net_client.h"
#include "unit/platform/loopback_pair.h"

#include <string>

namespace {

// A fatal failure in SetUp keeps the test body from running; TearDown pairs every successful start
// with net_cleanup.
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
    // Port 0 lets the system pick a free port, so this test needs no scan over candidate ports.
    address.sin.port = host_to_net16(0); // any free port
    address.sin.addr = host_to_net32(0x7f000001u);
    ASSERT_EQ(0, net_bind(s, &address));
    ASSERT_EQ(0, net_listen(s, 5));
    EXPECT_GT(net_send_buffer_size(s), 0);

    // Starts at 7 so that the test shows a time-out writes 0 into ready rather than leaving it
    // untouched.
    int ready = 7;
    EXPECT_EQ(0, net_select_readable(&s, 1, 1, &ready)) << "no client, so a time-out";
    EXPECT_EQ(0, ready);

    // Made non-blocking only after the wait, so the accept below returns INVALID_SOCKET_HANDLE at
    // once instead of waiting for a client.
    EXPECT_EQ(0, set_non_blocking(s));
    usa peer{};
    EXPECT_EQ(INVALID_SOCKET_HANDLE, net_accept(s, &peer)) << "nothing to accept, no blocking";
    EXPECT_EQ(0, net_close(s));
}

TEST_F(Net, NoWaitCallsAndTimedRead) {
    connected_pair pair;
    ASSERT_NE(INVALID_SOCKET_HANDLE, pair.server) << "no connection on the loopback listener";
    usa peer{};
    // connected_pair has already accepted its single client on a non-blocking listener, so a
    // second accept finds nothing.
    EXPECT_EQ(INVALID_SOCKET_HANDLE, net_accept(pair.listener, &peer)) << "one client only";

    char buf[64];
    // net_recv_wait returns -1 when nothing arrives within its wait, and otherwise the count it
    // read, here 4.
    EXPECT_EQ(-1, net_recv_wait(pair.server, buf, sizeof buf, 1)) << "nothing sent yet";
    ASSERT_EQ(4, netc_send(pair.client, "ping", 4));
    ASSERT_EQ(4, net_recv_wait(pair.server, buf, sizeof buf, 5));
    EXPECT_EQ("ping", std::string(buf, 4));

    const char reply[] = "pong, in full";
    // "pong, in full" is 13 bytes, which must all go out in a single non-waiting call.
    ASSERT_EQ(13, net_send_nowait(pair.server, reply, 13));
    ASSERT_EQ(1, netc_wait(pair.client, 0, 5000));
    ASSERT_EQ(13, netc_recv(pair.client, buf, sizeof buf));
    EXPECT_EQ(std::string(reply), std::string(buf, 13));

    // With nothing queued the no-wait read gives NET_WOULD_BLOCK, which keeps 0 free to mean the
    // peer's end.
    EXPECT_EQ(NET_WOULD_BLOCK, net_recv_nowait(pair.server, buf, sizeof buf));
    ASSERT_EQ(3, netc_send(pair.client, "end", 3));
    ASSERT_EQ(3, net_recv_wait(pair.server, buf, sizeof buf, 5));
    // After the client's FIN the drain reads the end at once.
    ASSERT_EQ(0, net_shutdown_send(pair.client));
    int got = NET_WOULD_BLOCK;
    // The FIN need not arrive at once, so up to 50 rounds wait for readability and read again; a 0
    // return, the end of the stream, ends the loop.
    for (int i = 0; i < 50 && got == NET_WOULD_BLOCK; i++) {
        int ready = 0;
        net_select_readable(&pair.server, 1, 1, &ready);
        got = net_recv_nowait(pair.server, buf, sizeof buf);
    }
    EXPECT_EQ(0, got);
}

TEST_F(Net, ShortReadableWaitSeesDataAndTheEnd) {
    connected_pair pair;
    ASSERT_NE(INVALID_SOCKET_HANDLE, pair.server) << "no connection on the loopback listener";
    // 0 means the wait timed out, and 1 that the socket is readable.
    EXPECT_EQ(0, net_wait_readable_ms(pair.server, 5)) << "nothing sent yet";
    ASSERT_EQ(2, netc_send(pair.client, "hi", 2));
    ASSERT_EQ(1, net_wait_readable_ms(pair.server, 5000));
    char buf[8];
    // Reads only what is already there: the 2 bytes of "hi".
    ASSERT_EQ(2, net_recv_available(pair.server, buf, sizeof buf));
    EXPECT_EQ(0, net_wait_readable_ms(pair.server, 1)) << "all read";
    // The client's end is something to read too: the caller reads 0.
    ASSERT_EQ(0, net_shutdown_send(pair.client));
    ASSERT_EQ(1, net_wait_readable_ms(pair.server, 5000));
    EXPECT_EQ(0, net_recv_available(pair.server, buf, sizeof buf));
}

// Connects to host:port and returns the accepted side's peer record
// (family 0 when nothing arrived). The client closes first, so the port of
// the listener is left without a connection waiting out its time.
usa connect_and_accept(const char *host, int port, socket_handle listener) {
    // Stays zeroed, family 0, on any failure, which the callers take to mean that nothing arrived.
    usa peer{};
    netc_address a4{}, a6{};
    int have4 = 0, have6 = 0;
    if (netc_resolve(host, std::to_string(port).c_str(), &a4, &have4, &a6, &have6) != 0)
        return peer;
    // The IPv6 result is used when both families resolve.
    const netc_address *a = have6 ? &a6 : &a4;
    socket_handle client = netc_socket(a);
    socket_handle server = INVALID_SOCKET_HANDLE;
    int ready = 0;
    // accept is reached only after the listener reports readable, that is, with a connection
    // pending.
    if (client != INVALID_SOCKET_HANDLE && netc_connect(client, a, 5000) == 0 &&
        net_select_readable(&listener, 1, 5, &ready) == 1)
        server = net_accept(listener, &peer);
    if (client != INVALID_SOCKET_HANDLE) netc_close(client);
    if (server != INVALID_SOCKET_HANDLE) net_close(server);
    return peer;
}

// An IPv6-only listener on [::]:port, or INVALID_SOCKET_HANDLE.
socket_handle ipv6_only_listener(int port) {
    socket_handle s = net_tcp_socket(ADDRESS_FAMILY_IPV6);
    if (s == INVALID_SOCKET_HANDLE) return s;
    const uint8_t any6[16] = {};
    usa address;
    usa_set_ipv6(&address, any6, static_cast<uint16_t>(port));
    // The socket is made IPv6-only before the bind so the IPv4 side of the port stays free; a
    // failure at any step closes the socket.
    if (net_set_reuse_address(s) != 0 || net_set_ipv6_only(s) != 0 ||
        net_bind(s, &address) != 0 || net_listen(s, 5) != 0) {
        net_close(s);
        return INVALID_SOCKET_HANDLE;
    }
    return s;
}

TEST_F(Net, Ipv6ListenerBesideAnIpv4OneOnTheSamePort) {
    // A probe socket shows first whether IPv6 sockets exist at all, so their absence is a skip
    // rather than a failure.
    socket_handle probe = net_tcp_socket(ADDRESS_FAMILY_IPV6);
    if (probe == INVALID_SOCKET_HANDLE) GTEST_SKIP() << "no IPv6 sockets on this system";
    net_close(probe);
    socket_handle v6 = INVALID_SOCKET_HANDLE, v4 = INVALID_SOCKET_HANDLE;
    int port = 0, v4_refused = 0;
    // For each candidate port an IPv6-only listener is tried, then an IPv4 bind on the same port;
    // a refused IPv4 bind is counted and both sockets are closed before the next port.
    for (int candidate = 47361; candidate < 47401 && port == 0; candidate++) {
        v6 = ipv6_only_listener(candidate);
        // A port whose IPv6 listener fails is skipped without counting, as it may simply be in
        // use.
        if (v6 == INVALID_SOCKET_HANDLE) continue;
        // Only an IPv6-only listener leaves the IPv4 side of its port free.
        v4 = net_tcp_socket();
        usa address4;
        usa_set_ipv4(&address4, 0x7f000001u, static_cast<uint16_t>(candidate));
        if (net_set_reuse_address(v4) == 0 && net_bind(v4, &address4) == 0) {
            port = candidate;
        } else {
            v4_refused++;
            net_close(v4);
            net_close(v6);
        }
    }
    // The test fails only if some IPv4 bind was refused beside an IPv6-only listener; if every
    // IPv6 listener failed, it is skipped.
    if (port == 0) {
        ASSERT_EQ(v4_refused, 0) << "no IPv4 socket could share a port with an IPv6-only listener";
        GTEST_SKIP() << "cannot bind an IPv6 socket (no IPv6 on this system)";
    }
    ASSERT_EQ(0, net_listen(v4, 5));

    usa peer = connect_and_accept("::1", port, v6);
    char text[ADDRESS_TEXT_SIZE];
    // Family 0 means no connection came in from ::1; both listeners are closed first because
    // GTEST_SKIP returns from the test.
    if (peer.sin.family == 0) {
        net_close(v6);
        net_close(v4);
        GTEST_SKIP() << "no IPv6 loopback (::1) to connect from";
    }
    // The recorded length tells which record accept filled: 28 for an IPv6 peer and 16 for an IPv4
    // one, the sizes of the standard sockaddr_in6 and sockaddr_in.
    EXPECT_EQ(peer.len, 28);
    EXPECT_EQ(peer.sin6.family, ADDRESS_FAMILY_IPV6);
    EXPECT_STREQ(usa_to_text(&peer, text), "::1");
    // The client's port is converted back from network order and must be nonzero.
    EXPECT_NE(net_to_host16(peer.sin6.port), 0);

    peer = connect_and_accept("127.0.0.1", port, v4);
    EXPECT_EQ(peer.len, 16);
    EXPECT_EQ(peer.sin.family, ADDRESS_FAMILY_IPV4);
    EXPECT_STREQ(usa_to_text(&peer, text), "127.0.0.1");
    net_close(v6);
    net_close(v4);
}

TEST_F(Net, WaitWithoutSocketsStillTakesTheTime) {
    // Start on a second boundary so that whole seconds measure the wait.
    time_t start = time(nullptr);
    // Spins until time() ticks, so the measured wait starts on a whole second.
    while (time(nullptr) == start) {
    }
    time_t tick = time(nullptr);
    // With no sockets and a null ready pointer the call still waits and then returns 0.
    EXPECT_EQ(0, net_select_readable(nullptr, 0, 2, nullptr));
    EXPECT_GE(time(nullptr) - tick, 1) << "a caller looping on an empty set must not spin";
}

} // namespace
