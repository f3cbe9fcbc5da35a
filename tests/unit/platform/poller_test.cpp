// The readiness poller: tags, level-triggered readiness, the peer's end,
// removal, and the wake-up from another thread.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/net.h"
#include "platform/net_client.h"
#include "platform/poller.h"
#include "platform/threads.h"
#include "unit/platform/loopback_pair.h"

namespace {

// SetUp starts the network layer before creating the poller, and TearDown undoes both in reverse
// order; each wait fills at most 8 entries of events.
struct Poller : testing::Test {
    poller *p = nullptr;
    poller_event events[8];
    void SetUp() override {
        ASSERT_EQ(0, net_startup());
        p = poller_create();
        ASSERT_NE(nullptr, p);
    }
    void TearDown() override {
        poller_destroy(p);
        net_cleanup();
    }
    // Returns the number of ready entries; 0 means the wait ended without one, by time-out or by a
    // wake-up.
    int wait(int timeout_ms) { return poller_wait(p, events, 8, timeout_ms); }
};

TEST_F(Poller, ReportsOnlyTheReadySocketWithItsTag) {
    connected_pair a, b;
    ASSERT_NE(INVALID_SOCKET_HANDLE, a.server);
    ASSERT_NE(INVALID_SOCKET_HANDLE, b.server);
    // The tags are addresses of locals, handed back unchanged in events, so the pointer itself
    // tells the sockets apart.
    int tag_a = 0, tag_b = 0;
    ASSERT_EQ(0, poller_add(p, a.server, POLLER_READ, &tag_a));
    ASSERT_EQ(0, poller_add(p, b.server, POLLER_READ, &tag_b));
    EXPECT_EQ(0, wait(100)) << "nothing sent yet";

    ASSERT_EQ(4, netc_send(b.client, "ping", 4));
    // Only b's client sent anything, so there is exactly one event, carrying &tag_b.
    ASSERT_EQ(1, wait(5000));
    EXPECT_EQ(&tag_b, events[0].tag);
    EXPECT_EQ(POLLER_READ, events[0].ready & POLLER_READ);

    // Level-triggered: ready until read, quiet after.
    ASSERT_EQ(1, wait(0));
    char buf[16];
    // Reading the 4 bytes empties the socket: a second read gives NET_WOULD_BLOCK, and only then
    // does the wait go quiet.
    ASSERT_EQ(4, net_recv_available(b.server, buf, sizeof buf));
    EXPECT_EQ(NET_WOULD_BLOCK, net_recv_available(b.server, buf, sizeof buf));
    EXPECT_EQ(0, wait(100));
}

TEST_F(Poller, WriteInterestRetagAndRemoval) {
    connected_pair a;
    ASSERT_NE(INVALID_SOCKET_HANDLE, a.server);
    int first = 0, second = 0;
    ASSERT_EQ(0, poller_add(p, a.server, POLLER_READ, &first));
    // poller_set replaces both the interest and the tag of a socket already added.
    ASSERT_EQ(0, poller_set(p, a.server, POLLER_WRITE, &second));
    ASSERT_EQ(1, wait(5000)) << "an empty send buffer is writable at once";
    EXPECT_EQ(&second, events[0].tag);
    // Exactly POLLER_WRITE, with no read bit, since nothing has been sent yet.
    EXPECT_EQ(POLLER_WRITE, events[0].ready);

    // With read interest back, the still writable socket is no longer reported for writing; only
    // the data sent next gives an event, tagged &first.
    ASSERT_EQ(0, poller_set(p, a.server, POLLER_READ, &first));
    ASSERT_EQ(4, netc_send(a.client, "ping", 4));
    ASSERT_EQ(1, wait(5000));
    EXPECT_EQ(&first, events[0].tag);

    EXPECT_EQ(0, poller_remove(p, a.server));
    EXPECT_EQ(0, wait(100)) << "a removed socket is not reported however ready";
    EXPECT_EQ(0, poller_remove(p, a.server)) << "removing twice is harmless";
}

TEST_F(Poller, ArmedOnceReportsOnceUntilArmedAgain) {
    connected_pair a, b;
    ASSERT_NE(INVALID_SOCKET_HANDLE, a.server);
    ASSERT_NE(INVALID_SOCKET_HANDLE, b.server);
    int tag_a = 0, tag_b = 0;
    // POLLER_ONCE disarms a after its first report: unread data is not reported again until
    // poller_set arms it once more.
    ASSERT_EQ(0, poller_add(p, a.server, POLLER_READ | POLLER_ONCE, &tag_a));
    ASSERT_EQ(0, poller_add(p, b.server, POLLER_READ, &tag_b));
    ASSERT_EQ(4, netc_send(a.client, "ping", 4));
    ASSERT_EQ(1, wait(5000));
    EXPECT_EQ(&tag_a, events[0].tag);
    EXPECT_EQ(0, wait(100)) << "unread, but reported once";

    // The other socket is still watched meanwhile.
    ASSERT_EQ(4, netc_send(b.client, "pong", 4));
    ASSERT_EQ(1, wait(5000));
    EXPECT_EQ(&tag_b, events[0].tag);
    char buf[16];
    ASSERT_EQ(4, net_recv_available(b.server, buf, sizeof buf));

    // Arming again while the data is still unread reports a on the next wait.
    ASSERT_EQ(0, poller_set(p, a.server, POLLER_READ | POLLER_ONCE, &tag_a));
    ASSERT_EQ(1, wait(5000)) << "armed again with the data still there";
    EXPECT_EQ(&tag_a, events[0].tag);

    // Closed by another thread after its report: nothing to remove first.
    socket_handle closed = a.server;
    // The socket is closed before the poller is told, so poller_forget_closed, given the old
    // handle and tag, is used instead of poller_remove, and a.server is cleared so the pair's
    // destructor does not close it again.
    net_close(closed);
    a.server = INVALID_SOCKET_HANDLE;
    poller_forget_closed(p, closed, &tag_a);
    EXPECT_EQ(0, wait(100));
}

TEST_F(Poller, PeerEndIsReadable) {
    connected_pair a;
    ASSERT_NE(INVALID_SOCKET_HANDLE, a.server);
    int tag = 0;
    ASSERT_EQ(0, poller_add(p, a.server, POLLER_READ, &tag));
    // The client closes rather than sends; the server sees read readiness and then a 0-byte read.
    netc_close(a.client);
    a.client = INVALID_SOCKET_HANDLE;
    ASSERT_EQ(1, wait(5000));
    EXPECT_NE(0, events[0].ready & POLLER_READ);
    char buf[16];
    EXPECT_EQ(0, net_recv_available(a.server, buf, sizeof buf));
}

// The 200 ms sleep gives the main thread time to enter its wait before the wake-up comes.
int wake_later(void *arg) {
    sleep_milliseconds(200);
    poller_wake(static_cast<poller *>(arg));
    return 0;
}

TEST_F(Poller, WakeEndsTheWaitFromAnotherThread) {
    // A wake-up given before the wait ends the next one at once.
    poller_wake(p);
    auto start = std::chrono::steady_clock::now();
    // A wake-up still pending ends this 10-second wait with 0, well under 5 seconds.
    EXPECT_EQ(0, wait(10000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    ASSERT_EQ(0, start_detached_thread(wake_later, p));
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, wait(20000));
    auto waited = std::chrono::steady_clock::now() - start;
    // At least 100 ms shows the wait lasted until the thread's wake-up, which means the earlier
    // one was already used up.
    EXPECT_GE(waited, std::chrono::milliseconds(100));
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_EQ(0, wait(100)) << "the wake-up is taken once";
}

} // namespace
