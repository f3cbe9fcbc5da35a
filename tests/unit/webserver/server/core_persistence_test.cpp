// Persistent connections without sockets: who may keep the connection open,
// what the head says, CGI lengths, and settling the held buffer for the next
// request.
#include <string>

#include "unit/webserver/core_fixture.h"
#include "webserver/config/config.h"
#include "webserver/http/request_head.h"
#include "webserver/server/connection_loop.h"
#include "webserver/http/persistence.h"
#include "webserver/server/request_cycle.h"

// Fixture for calling the persistence functions directly on parsed heads: the context starts with
// keep_alive yes, and the held client's buffer is the fixture's buf.
class CorePersistence : public testing::Test {
  protected:
    websvr_context *ctx = nullptr;
    client_connection held{};
    websvr_connection conn{};
    // The held connection's receive buffer: a test copies raw bytes in and sets held.buffered to
    // the count of valid bytes.
    char buf[MAX_REQUEST_SIZE];
    char head[MAX_REQUEST_SIZE];

    void SetUp() override {
        ctx = websvr_start();
        ASSERT_NE(ctx, nullptr);
        ctx->log_callback = record_message;
        // Every test starts with keep_alive on, so a test that needs it off must switch it off
        // itself, as the first test does near its end.
        ASSERT_EQ(websvr_set_option(ctx, "keep_alive", "yes"), 1);
        held.buf = buf;
        // The held client has no socket, so nothing in these tests reads from or writes to the
        // network.
        held.client.sock = INVALID_SOCKET_HANDLE;
        conn.ctx = ctx;
        conn.held = &held;
    }
    void TearDown() override {
        // Releases the configuration taken by the last request() before the context it came from
        // is stopped.
        config_release(conn.cfg);
        websvr_stop(ctx);
        take_messages();
    }
    // Parses a head as the worker does (the text lives in head[]), under the
    // configuration current now.
    void request(const std::string &text) {
        // Dropping the previous configuration and taking the current one means an option changed
        // between two requests is seen by the second.
        config_release(conn.cfg);
        conn.cfg = config_acquire(ctx);
        // Clears everything the previous case left behind: the parsed info, the promise flag, the
        // promised byte count and the bytes sent.
        memset(&conn.request_info, 0, sizeof conn.request_info);
        conn.length_promised = 0;
        conn.promised_bytes = 0;
        conn.num_bytes_sent = 0;
        // Each case ends in one CRLF, and the CRLF appended here makes the blank line that ends
        // the head; "GET / HTTP/1.1\r\n" becomes "GET / HTTP/1.1\r\n\r\n", so parsing reports
        // HEAD_COMPLETE.
        int len = snprintf(head, sizeof head, "%s\r\n", text.c_str());
        int head_len = 0;
        ASSERT_EQ(parse_request_head(head, len, &conn.request_info, &head_len), HEAD_COMPLETE)
            << text;
        decide_keep_open(&conn);
    }
};

// HTTP/1.1 stays open unless close appears anywhere, even later in a token list or in a second
// Connection header; HTTP/1.0 closes unless keep-alive is a whole token (any case), and close
// still wins over it.
TEST_F(CorePersistence, ClientWishVersionOptionAndBound) {
    struct {
        const char *head;
        int keep;
    } cases[] = {
        {"GET / HTTP/1.1\r\n", 1},
        {"GET / HTTP/1.1\r\nConnection: close\r\n", 0},
        {"GET / HTTP/1.1\r\nConnection: TE, Close\r\n", 0},
        {"GET / HTTP/1.1\r\nConnection: keep-alive\r\nConnection: close\r\n", 0},
        {"GET / HTTP/1.0\r\n", 0},
        {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n", 1},
        {"GET / HTTP/1.0\r\nConnection: keep-alive, close\r\n", 0},
        {"GET / HTTP/1.0\r\nConnection: keep-alive-ish\r\n", 0},
    };
    for (const auto &c : cases) {
        request(c.head);
        EXPECT_EQ(conn.keep_open, c.keep) << c.head;
    }
    // At one below MAX_REQUESTS_PER_CONNECTION, the request being decided is the last one allowed,
    // so it closes even though the client asked to keep the connection.
    held.requests = MAX_REQUESTS_PER_CONNECTION - 1;
    request("GET / HTTP/1.1\r\n");
    EXPECT_EQ(conn.keep_open, 0) << "the last request of the bound closes";
    // The count is reset so that only the option decides the next case.
    held.requests = 0;
    ASSERT_EQ(websvr_set_option(ctx, "keep_alive", "no"), 1);
    request("GET / HTTP/1.1\r\n");
    EXPECT_EQ(conn.keep_open, 0) << "keep_alive no";
}

TEST_F(CorePersistence, HeadTokensAndPromises) {
    request("GET / HTTP/1.1\r\n");
    EXPECT_STREQ(connection_token(&conn, 12), "keep-alive");
    // A kept connection records the byte count passed to connection_token as promised_bytes.
    EXPECT_EQ(conn.promised_bytes, 12u);
    // A kept connection needs an explicit zero length, so that the client knows where the empty
    // response ends.
    EXPECT_STREQ(empty_body_lines(&conn), "Content-Length: 0\r\nConnection: keep-alive\r\n");

    // HEAD: an error body sent anyway would be read as the next response.
    request("HEAD / HTTP/1.1\r\n");
    EXPECT_STREQ(connection_token(&conn, 0), "keep-alive");
    EXPECT_STREQ(connection_token(&conn, 30), "close");
    EXPECT_STREQ(empty_body_lines(&conn), "") << "nothing added once closing";

    // Once the client itself asks to close, the token is close whatever byte count is passed.
    request("GET / HTTP/1.1\r\nConnection: close\r\n");
    EXPECT_STREQ(connection_token(&conn, 5), "close");
    EXPECT_STREQ(empty_body_lines(&conn), "");
}

// In these cases a length is promised only for a single numeric Content-Length. A second header of
// Connection: close or Transfer-Encoding: chunked beside it, a repeated length, a missing length
// or "4x" all leave it unset.
TEST_F(CorePersistence, CgiHeadsWithTheirOwnLength) {
    struct {
        const char *names[3];
        const char *values[3];
        bool promised;
    } cases[] = {
        {{"Content-Type", "Content-Length", nullptr}, {"text/plain", "42", nullptr}, true},
        {{"Content-Type", nullptr, nullptr}, {"text/plain", nullptr, nullptr}, false},
        {{"Content-Length", "Connection", nullptr}, {"42", "close", nullptr}, false},
        {{"Content-Length", "Transfer-Encoding", nullptr}, {"42", "chunked", nullptr}, false},
        {{"Content-Length", "Content-Length", nullptr}, {"42", "43", nullptr}, false},
        {{"Content-Length", nullptr, nullptr}, {"4x", nullptr, nullptr}, false},
    };
    for (const auto &c : cases) {
        // A fresh request for each case resets length_promised, so no promise carries over from
        // the case before.
        request("GET /x.cgi HTTP/1.1\r\n");
        websvr_header headers[3];
        int n = 0;
        // Headers are copied up to the first nullptr name, so n is the number of headers the case
        // gives: one or two here.
        for (; n < 3 && c.names[n] != nullptr; n++) {
            headers[n].name = const_cast<char *>(c.names[n]);
            headers[n].value = const_cast<char *>(c.values[n]);
        }
        promise_cgi_length(&conn, headers, n);
        EXPECT_EQ(conn.length_promised != 0, c.promised) << c.names[0] << " " << c.names[1];
        if (c.promised) {
            // The value parsed from the header text "42".
            EXPECT_EQ(conn.promised_bytes, 42u);
        }
    }
}

// buf holds the first request's 39-byte head, its 4-byte body, a complete second request and the
// start of a third, 68 bytes in all.
TEST_F(CorePersistence, SettleMovesThePipelinedRequestToTheFront) {
    const std::string first = "POST /a HTTP/1.1\r\nContent-Length: 4\r\n\r\n";
    const std::string bytes = first + "bodyGET /b HTTP/1.1\r\n\r\nGET /c";
    memcpy(buf, bytes.data(), bytes.size());
    held.buffered = static_cast<int32_t>(bytes.size());
    // request() appends a CRLF, so the head's final CRLF is cut here and the text parsed is the
    // same head again.
    request(first.substr(0, first.size() - 2));
    // head_len and body_length tell settle where the first request ends in buf: 39 + 4 = 43 bytes.
    conn.head_len = static_cast<int32_t>(first.size());
    conn.body_length = 4;
    // The promise of zero bytes lets settle keep the connection; the last closing case below,
    // which makes no promise, returns -1.
    connection_token(&conn, 0);
    // The 25 bytes after the first request (68 − 43) are moved to the front of buf.
    ASSERT_EQ(settle_after_response(&conn), 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(held.buffered)),
              "GET /b HTTP/1.1\r\n\r\nGET /c");
    EXPECT_EQ(held.requests, 1);

    // Whatever the response promised and did not send closes.
    struct {
        uint64_t sent;
        int16_t write_failed;
        int16_t body_state;
        bool promise;
    } closing[] = {{3, 0, 0, true}, {0, 1, 0, true}, {0, 0, -1, true}, {0, 0, 0, false}};
    for (const auto &c : closing) {
        request("GET /b HTTP/1.1\r\n");
        // 19 is the length of "GET /b HTTP/1.1\r\n\r\n", the head just parsed.
        conn.head_len = 19;
        conn.body_length = 0;
        if (c.promise) connection_token(&conn, 0);
        conn.num_bytes_sent = c.sent;
        conn.write_failed = c.write_failed;
        conn.body_state = c.body_state;
        EXPECT_EQ(settle_after_response(&conn), -1);
    }
}
