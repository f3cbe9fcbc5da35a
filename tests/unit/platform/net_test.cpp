// Listening sockets on the loopback interface, readiness waits.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/net.h"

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
