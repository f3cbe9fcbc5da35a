// net_send_file over a loopback connection: the exact stretch of the file
// arrives, also past a full socket buffer, and the end of the file stops it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "platform/file_send.h"
#include "platform/net.h"
#include "platform/net_client.h"
#include "unit/webserver/site_fixture.h"

namespace {

// A connected TCP pair over IPv4 loopback. The server end plays the worker's side and the client
// end reads. If setup fails at any step, the handle stays INVALID_SOCKET_HANDLE, which each test
// case checks before going on.
struct loopback_pair {
    socket_handle server = INVALID_SOCKET_HANDLE;
    socket_handle client = INVALID_SOCKET_HANDLE;

    loopback_pair() {
        netc_startup();
        int port = 0;
        // Port 0 is passed in and the port actually bound is written back into port, which the
        // resolve and connect below then use.
        socket_handle listener = netc_listen_loopback(4, 0, &port);
        if (listener == INVALID_SOCKET_HANDLE)
            return;
        netc_address a4{}, a6{};
        int have4 = 0, have6 = 0;
        if (netc_resolve("127.0.0.1", std::to_string(port).c_str(), &a4, &have4, &a6, &have6) ==
                0 &&
            have4) {
            client = netc_socket(&a4);
            if (client != INVALID_SOCKET_HANDLE && netc_connect(client, &a4, 5000) == 0) {
                // The accept is retried up to 50 times, each after waiting up to 100 ms on the
                // listener, so a slow handshake gets about five seconds.
                for (int i = 0; i < 50 && server == INVALID_SOCKET_HANDLE; i++) {
                    netc_wait(listener, 0, 100);
                    server = netc_accept(listener);
                }
            }
        }
        // The listener is closed whether or not accept succeeded; only the two connected ends
        // outlive the constructor.
        netc_close(listener);
        if (server != INVALID_SOCKET_HANDLE)
            set_non_blocking(server); // as the workers hold their connections
    }
    ~loopback_pair() {
        if (server != INVALID_SOCKET_HANDLE)
            netc_close(server);
        if (client != INVALID_SOCKET_HANDLE)
            netc_close(client);
    }
};

// Everything the client receives until the server side closes.
std::string receive_all(socket_handle s) {
    std::string got;
    char buf[65536];
    for (;;) {
        // Each wait allows ten seconds. A timeout or a wait error ends the read, so a stalled
        // sender shows up as short data rather than a hung test.
        int ready = netc_wait(s, 0, 10000);
        if (ready <= 0)
            break;
        // A zero return is the server's shutdown of its send side. A would-block error after
        // readiness just loops back to wait again.
        int n = netc_recv(s, buf, sizeof(buf));
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
        else if (n == 0 || netc_error_kind(netc_last_error()) != NETC_ERR_WOULD_BLOCK)
            break;
    }
    return got;
}

// The bytes vary with position, so a wrong offset or a repeated chunk shows up as a mismatch.
std::string pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; i++)
        s[i] = static_cast<char>('a' + (i * 31 + i / 7) % 26);
    return s;
}

} // namespace

TEST(SiteFileSend, SendsTheStretchAndStopsAtTheEnd) {
    site_test::scratch_dir d("send");
    // Over 3 MiB, so a whole-file send outruns the socket buffer and net_send_file must keep going
    // while the reader drains it.
    const std::string data = pattern(3 * 1024 * 1024 + 123);
    std::string path = d.file("data.bin", data);

    // want is the byte count expected back. Offset size-10 with length 100 gives 10 because the
    // file ends there. An offset past the end gives 0, and so does a zero length.
    struct {
        int64_t offset, length;
        int64_t want;
    } cases[] = {
        {0, static_cast<int64_t>(data.size()), static_cast<int64_t>(data.size())},
        {1000, 5000, 5000},
        {static_cast<int64_t>(data.size()) - 10, 100, 10},
        {static_cast<int64_t>(data.size()) + 10, 100, 0},
        {7, 0, 0},
    };
    for (const auto &c : cases) {
        loopback_pair p;
        ASSERT_NE(p.server, INVALID_SOCKET_HANDLE);
        file_descriptor fd = file_open_read(path.c_str());
        ASSERT_NE(fd, INVALID_FILE_DESCRIPTOR);
        std::string got;
        // The reader runs on its own thread, because the server end is non-blocking and a large
        // send only completes while the client is draining.
        std::thread reader([&] { got = receive_all(p.client); });
        int64_t sent = net_send_file(p.server, fd, c.offset, c.length, 10);
        file_close_descriptor(fd);
        // Shutting down the send side is what lets receive_all see end of stream, so the join can
        // return.
        net_shutdown_send(p.server);
        reader.join();
        EXPECT_EQ(sent, c.want) << c.offset << "+" << c.length;
        // substr is taken only for a positive want, because an offset past the end of data would
        // throw out_of_range.
        std::string want =
            c.want > 0 ? data.substr(static_cast<size_t>(c.offset), static_cast<size_t>(c.want))
                       : "";
        EXPECT_TRUE(got == want) << c.offset << "+" << c.length << ": " << got.size()
                                 << " bytes";
    }
}
