// A running server on a loopback port: URI callbacks with request bodies,
// and the worker pool growing and retiring.
#include <chrono>
#include <string>
#include <thread>

#include "unit/webserver/core_fixture.h"

// Echoes the request body. %.*s writes exactly post_data_len bytes, and with Connection: close and
// no length the client reads the body until the close.
static void echo_body(websvr_connection *conn, const websvr_request_info *info, void *) {
    websvr_printf(conn, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n%.*s", info->post_data_len,
                  info->post_data);
}

// Listening on port 0 makes the system pick a free loopback port; the socket is closed again so
// the server can bind that number.
static int free_loopback_port() {
    netc_startup();
    int port = 0;
    socket_handle s = netc_listen_loopback(4, 0, &port);
    netc_close(s);
    return port;
}

// Both counts are read under thread_lock so they come from the same moment; idle is filled only
// when a pointer is passed.
static int count_threads(websvr_context *ctx, int *idle = nullptr) {
    lock_acquire(&ctx->thread_lock);
    int n = ctx->num_threads;
    if (idle != nullptr) *idle = ctx->num_idle;
    lock_release(&ctx->thread_lock);
    return n;
}

class CoreServer : public testing::Test {
  protected:
    websvr_context *ctx = nullptr;
    int port = 0;
    void SetUp() override {
        ctx = websvr_start();
        ASSERT_NE(ctx, nullptr);
        ctx->log_callback = record_message;
        // An idle_time of 1 lets an idle worker retire within a few seconds, which the pool test
        // waits for.
        ASSERT_EQ(websvr_set_option(ctx, "idle_time", "1"), 1);
        port = free_loopback_port();
        ASSERT_EQ(websvr_set_option(ctx, "ports", ("127.0.0.1:" + std::to_string(port)).c_str()),
                  1);
        // Clears the startup messages, so each test inspects only its own.
        take_messages();
    }
    void TearDown() override {
        if (ctx != nullptr) websvr_stop(ctx);
        take_messages();
    }
    // Each call opens a new connection, sends the whole request, reads the answer and closes.
    std::string exchange(const std::string &request) {
        socket_handle s = socket_pair::connect_to(port);
        EXPECT_NE(s, INVALID_SOCKET_HANDLE);
        send_text(s, request);
        std::string answer = receive_text(s, 5000);
        netc_close(s);
        return answer;
    }
};

TEST_F(CoreServer, CallbackBodiesLengthExpectationAndContinue) {
    websvr_set_uri_callback(ctx, "/cb*", echo_body, nullptr);
    EXPECT_EQ(ctx->num_callbacks, 1);

    // A POST without Content-Length is refused with 411 and a plain-text body of 27 bytes; the
    // callback never runs.
    std::string answer = exchange("POST /cb HTTP/1.1\r\n\r\n");
    std::string body = "Error 411: Length Required\n";
    EXPECT_EQ(without_date(answer),
              "HTTP/1.1 411 Length Required\r\nContent-Type: text/plain\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);

    // An Expect value other than 100-continue is answered with 417.
    answer = exchange("POST /cb/x HTTP/1.1\r\nContent-Length: 5\r\nExpect: later\r\n\r\n");
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 417 Expectation Failed");

    answer = exchange("POST /cb HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello");

    // The client sends its body only after the interim answer.
    socket_handle s = socket_pair::connect_to(port);
    ASSERT_NE(s, INVALID_SOCKET_HANDLE);
    // Only the head is sent; the body follows once the server has answered 100 Continue.
    send_text(s, "POST /cb HTTP/1.1\r\nContent-Length: 6\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(receive_text(s, 5000, false), "HTTP/1.1 100 Continue\r\n\r\n");
    send_text(s, "world!");
    EXPECT_EQ(receive_text(s, 5000), "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nworld!");
    netc_close(s);
}

// A missing file is answered by the loop itself; a callback takes a worker.
TEST_F(CoreServer, WorkersAreReusedAndRetireAfterIdleTime) {
    websvr_set_uri_callback(ctx, "/cb*", echo_body, nullptr);
    // No workers exist at start; the pool grows only on demand.
    EXPECT_EQ(count_threads(ctx), 0);
    std::string missing = exchange("GET /no-such-file HTTP/1.1\r\n\r\n");
    EXPECT_EQ(missing.substr(0, missing.find("\r\n")), "HTTP/1.1 404 Not Found");
    // The 404 was answered without starting a worker.
    EXPECT_EQ(count_threads(ctx), 0);
    for (int i = 0; i < 3; i++) {
        std::string answer = exchange("POST /cb HTTP/1.0\r\nContent-Length: 2\r\n\r\nhi");
        EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhi");
        // The client sees the close before the worker is back in the queue:
        // wait (bounded) until it is idle, so the next connection finds it.
        int idle = 0;
        // count_threads stores the idle count and the comma yields it; polling stops after 100 ×
        // 20 ms = 2 s.
        for (int n = 0; n < 100 && (count_threads(ctx, &idle), idle) == 0; n++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // One worker served the three connections one after another.
    EXPECT_EQ(count_threads(ctx), 1);

    // It waits idle_time + 1 seconds (whole seconds) before it ends.
    auto idle_from = std::chrono::steady_clock::now();
    int idle = 0;
    // Polls every 50 ms, and gives up after 8 s so the test cannot hang.
    while (count_threads(ctx, &idle) != 0 &&
           std::chrono::steady_clock::now() - idle_from < std::chrono::seconds(8)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - idle_from).count();
    EXPECT_EQ(count_threads(ctx, &idle), 0);
    // The retired worker is no longer counted as idle either.
    EXPECT_EQ(idle, 0);
    // The bounds are loose enough for whole-second deadlines and scheduler delay.
    EXPECT_GE(waited, 0.9);
    EXPECT_LE(waited, 3.5);

    // A new request for a worker starts a new one.
    std::string answer = exchange("POST /cb HTTP/1.0\r\nContent-Length: 2\r\n\r\nhi");
    EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhi");
    // The count is back to one because a fresh worker was started.
    EXPECT_EQ(count_threads(ctx), 1);
}

TEST_F(CoreServer, DeniedClientIsClosedWithoutAnswer) {
    EXPECT_EQ(websvr_set_option(ctx, "acl", "+10.0.0.0/8"), 1);
    EXPECT_EQ(exchange("GET / HTTP/1.1\r\n\r\n"), "");
    EXPECT_TRUE(
        has_message(take_messages(), "accept_new_connection: 127.0.0.1 is not allowed to connect"));
    // The refusal takes no worker.
    EXPECT_EQ(count_threads(ctx), 0);
    EXPECT_EQ(websvr_set_option(ctx, "acl", "+127.0.0.1"), 1);
    std::string answer = exchange("GET /no-such-file HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 404 Not Found");
}

// Nineteen distinct patterns register without any message; the twentieth is refused and logged,
// and the count stays at 19.
TEST_F(CoreServer, CallbackTableHoldsNineteenEntries) {
    for (int i = 0; i < 19; i++) {
        websvr_set_uri_callback(ctx, ("/cb" + std::to_string(i)).c_str(), echo_body, nullptr);
    }
    EXPECT_TRUE(take_messages().empty());
    EXPECT_EQ(ctx->num_callbacks, 19);
    websvr_set_uri_callback(ctx, "/one-too-many", echo_body, nullptr);
    EXPECT_EQ(ctx->num_callbacks, 19);
    EXPECT_TRUE(has_message(take_messages(), "Too many callbacks! Increase MAX_CALLBACKS."));
}
