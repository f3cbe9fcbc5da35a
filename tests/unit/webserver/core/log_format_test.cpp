// Bounded formatting and the two log line layouts.
#include <cstdio>
#include <cstring>
#include <regex>
#include <thread>

#include "unit/webserver/core_fixture.h"
#include "platform/local_time.h"
#include "webserver/core/format.h"
#include "webserver/core/log.h"

// safe_snprintf returns the number of characters kept and logs through the connection's context
// when it cuts or drops text.
TEST(CoreFormat, TextsThatFitAreCutOrDropped) {
    bare_context bc;
    websvr_connection conn{};
    conn.ctx = bc.ctx;
    char buf[10];

    // Nine characters plus the terminator fill the 10 bytes exactly, so nothing is logged.
    EXPECT_EQ(safe_snprintf(&conn, buf, sizeof buf, "%s", "123456789"), 9);
    EXPECT_STREQ(buf, "123456789");
    EXPECT_TRUE(take_messages().empty());

    // One character too many: the text is cut to 9, 9 is returned, and the whole original text is
    // quoted in the message.
    EXPECT_EQ(safe_snprintf(&conn, buf, sizeof buf, "%s", "0123456789"), 9);
    EXPECT_STREQ(buf, "012345678");
    auto messages = take_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "truncating vsnprintf buffer: [0123456789]");

    // A text three times the buffer size is not cut but dropped: the buffer is emptied, 0 is
    // returned and a different message is logged.
    EXPECT_EQ(safe_snprintf(&conn, buf, sizeof buf, "%s", "012345678901234567890123456789"), 0);
    EXPECT_STREQ(buf, "");
    messages = take_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "vsnprintf error");

    // A zero-size buffer returns 0 and logs nothing.
    EXPECT_EQ(safe_snprintf(&conn, buf, 0, "%s", "x"), 0);
    EXPECT_TRUE(take_messages().empty());
}

TEST(CoreFormat, TruncationMessageShowsAtMost200Bytes) {
    bare_context bc;
    websvr_connection conn{};
    conn.ctx = bc.ctx;
    std::string text(300, 'x');
    char buf[300];
    // 299 characters plus the terminator fill the 300 bytes, but the message quotes only the first
    // 200 characters.
    EXPECT_EQ(safe_snprintf(&conn, buf, sizeof buf, "%s", text.c_str()), 299);
    auto messages = take_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "truncating vsnprintf buffer: [" + std::string(200, 'x') + "]");
}

// text_builder appends into a caller's buffer, tracking the length written and whether anything
// failed to fit.
TEST(CoreFormat, TextBuilderAppendsOrOverflows) {
    char wide[64];
    text_builder t = text_in(wide, sizeof wide);
    append_text(&t, "n=");
    append_decimal(&t, 0);
    append_bytes(&t, " x", 2);
    append_hex(&t, 0xdeadbeefu);
    append_text(&t, "/");
    // UINT64_MAX gives 20 digits, which covers the full unsigned 64-bit range; hex digits come out
    // lower-case with no prefix.
    append_decimal(&t, UINT64_MAX);
    const char *expected = "n=0 xdeadbeef/18446744073709551615";
    EXPECT_FALSE(t.overflowed);
    EXPECT_STREQ(wide, expected);
    EXPECT_EQ(t.len, strlen(expected));

    char buf[32];
    // The terminator needs its byte: 31 characters fit in 32, 32 do not, and
    // nothing is appended after an overflow.
    text_builder fits = text_in(buf, sizeof buf);
    append_text(&fits, std::string(31, 'a').c_str());
    EXPECT_FALSE(fits.overflowed);
    text_builder full = text_in(buf, sizeof buf);
    append_text(&full, std::string(31, 'a').c_str());
    append_text(&full, "b");
    append_text(&full, "");
    EXPECT_TRUE(full.overflowed);
    // The length stays 31 because the b that did not fit was not counted.
    EXPECT_EQ(full.len, 31u);
}

static uint32_t ip(const char *dotted) {
    unsigned a, b, c, d;
    sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
    return a << 24 | b << 16 | c << 8 | d;
}

// Flushing and rewinding let everything written through the same stream be read back from its
// start.
static std::string read_stream(FILE *fp) {
    fflush(fp);
    rewind(fp);
    std::string out;
    char buf[1024];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
        out.append(buf, n);
    return out;
}

TEST(CoreLog, ErrorLineLayout) {
    bare_context bc;
    bc.ctx->log_callback = write_error_line;
    bc.ctx->error_log = tmpfile();
    ASSERT_NE(bc.ctx->error_log, nullptr);

    log_server_error(connectionless(bc.ctx), "%s: %d", "server message", 7);
    websvr_connection conn{};
    conn.ctx = bc.ctx;
    // The client address field holds network order, hence the host_to_net32 conversion.
    conn.client.rsa.sin.addr = host_to_net32(ip("192.0.2.33"));
    char method[] = "GET", uri[] = "/a b";
    conn.request_info.request_method = method;
    conn.request_info.uri = uri;
    log_server_error(&conn, "request message");
    const uint8_t loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // The same request logged from an IPv6 client prints the client in its IPv6 text form.
    usa_set_ipv6(&conn.client.rsa, loopback6, 40000);
    log_server_error(&conn, "request message");

    std::string text = read_stream(bc.ctx->error_log);
    std::regex layout(
        "\\[(\\d{10})\\] \\[error\\] \\[client 0\\.0\\.0\\.0\\] server message: 7\n"
        "\\[(\\d{10})\\] \\[error\\] \\[client 192\\.0\\.2\\.33\\] GET /a b: request message\n"
        "\\[(\\d{10})\\] \\[error\\] \\[client ::1\\] GET /a b: request message\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, layout)) << text;
    long long stamp = std::stoll(m[1].str());
    // The ten-digit stamp is compared with the low 32 bits of the clock, allowing 5 seconds of
    // drift.
    EXPECT_NEAR(static_cast<double>(stamp), static_cast<double>(wall_clock_seconds() & 0xffffffff),
                5.0);
    fclose(bc.ctx->error_log);
}

TEST(CoreLog, MessagesAreCutAt4095Bytes) {
    bare_context bc;
    std::string big(5000, 'm');
    // A 5000-byte message reaches the callback cut to 4095 bytes.
    log_server_error(connectionless(bc.ctx), "%s", big.c_str());
    auto messages = take_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], std::string(4095, 'm'));
}

// Each access line has the client, "-", the user, the local time, the quoted request line, the
// status, the bytes sent, the referer and the user agent.
TEST(CoreLog, AccessLineLayout) {
    bare_context bc;
    bc.ctx->access_log = tmpfile();
    ASSERT_NE(bc.ctx->access_log, nullptr);
    websvr_connection conn{};
    conn.ctx = bc.ctx;
    websvr_request_info *ri = &conn.request_info;
    char method[] = "POST", uri[] = "/form", user[] = "joe";
    // The header names differ in case from each other, yet both are found, so the lookup ignores
    // case.
    char h1[] = "user-agent", v1[] = "probe/2", h2[] = "REFERER", v2[] = "http://r/";
    ri->request_method = method;
    ri->uri = uri;
    ri->remote_user = user;
    usa_set_ipv4(&conn.client.rsa, ip("10.1.2.3"), 40000);
    ri->http_version_major = 1;
    ri->http_version_minor = 0;
    ri->status_code = 200;
    ri->http_headers[0] = {h1, v1};
    ri->http_headers[1] = {h2, v2};
    ri->num_headers = 2;
    // 5000000000 does not fit in 32 bits and must still print whole.
    conn.num_bytes_sent = 5000000000ull;
    conn.birth_time = 86400 * 365; // 1971-01-01 00:00:00 UTC
    log_access(&conn);

    // A missing user, method, URI or header prints as "-". The request line keeps its quotes,
    // while the referer and agent fields do not.
    ri->remote_user = nullptr;
    ri->num_headers = 0;
    ri->request_method = nullptr;
    ri->uri = nullptr;
    log_access(&conn);

    const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
    usa_set_ipv6(&conn.client.rsa, v6, 40000);
    log_access(&conn);

    std::string text = read_stream(bc.ctx->access_log);
    std::regex layout(
        "10\\.1\\.2\\.3 - joe \\[(\\d\\d/(Dec|Jan)/197[01]:\\d\\d:\\d\\d:\\d\\d [+-]\\d{4})\\] "
        "\"POST /form HTTP/1\\.0\" 200 5000000000 \"http://r/\" \"probe/2\"\n"
        "10\\.1\\.2\\.3 - - \\[[^\\]]+\\] \"- - HTTP/1\\.0\" 200 5000000000 - -\n"
        "2001:db8::7 - - \\[[^\\]]+\\] \"- - HTTP/1\\.0\" 200 5000000000 - -\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, layout)) << text;

    // The time is local: its offset agrees with the local calendar.
    std::tm tm{};
    ASSERT_EQ(local_time(conn.birth_time, &tm), 0);
    char expected_clock[32];
    strftime(expected_clock, sizeof expected_clock, "%d/%b/%Y:%H:%M:%S", &tm);
    // Only the clock part is compared; the offset has already been matched by the pattern.
    EXPECT_EQ(m[1].str().substr(0, strlen(expected_clock)), expected_clock);
    fclose(bc.ctx->access_log);
}

TEST(CoreLog, LogFileSetterOpensAppendsAndCloses) {
    bare_context bc;
    std::string path = testing::TempDir() + "core_log_setter.log";
    remove(path.c_str());
    FILE *stream = nullptr;
    EXPECT_EQ(open_log_file(bc.ctx, &stream, path.c_str()), 1);
    ASSERT_NE(stream, nullptr);
    fputs("one\n", stream);
    // Reopening closes the old stream and appends, so the line "one" survives.
    EXPECT_EQ(open_log_file(bc.ctx, &stream, path.c_str()), 1); // closes, reopens for append
    fputs("two\n", stream);
    // A null path closes the stream and leaves it null.
    EXPECT_EQ(open_log_file(bc.ctx, &stream, nullptr), 1);
    EXPECT_EQ(stream, nullptr);
    FILE *check = fopen(path.c_str(), "r");
    ASSERT_NE(check, nullptr);
    char line[16] = {0};
    size_t n = fread(line, 1, sizeof line - 1, check);
    fclose(check);
    EXPECT_EQ(std::string(line, n), "one\ntwo\n");
    remove(path.c_str());

    std::string bad = testing::TempDir() + "no-such-dir/x/core.log";
    // A path under a missing directory returns 0, leaves the stream null and logs the path
    // followed by a non-empty reason.
    EXPECT_EQ(open_log_file(bc.ctx, &stream, bad.c_str()), 0);
    EXPECT_EQ(stream, nullptr);
    auto messages = take_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("open_log_file(" + bad + "): ", 0), 0u) << messages[0];
    EXPECT_GT(messages[0].size(), ("open_log_file(" + bad + "): ").size());

    // The standard error stream is never closed by a replacement.
    stream = stderr;
    // A null path still returns 1 with standard error as the stream, and standard error stays
    // writable afterwards.
    EXPECT_EQ(open_log_file(bc.ctx, &stream, nullptr), 1);
    EXPECT_EQ(fputs("", stderr) >= 0, true);
}

TEST(CoreLog, WithoutErrorLogStreamLinesGoToStandardError) {
    bare_context bc;
    bc.ctx->log_callback = write_error_line;
    bc.ctx->error_log = nullptr;
    // Without an error log stream the line goes to standard error; the pattern allows a carriage
    // return before the newline.
    testing::internal::CaptureStderr();
    log_server_error(connectionless(bc.ctx), "%s", "fallback line");
    fflush(stderr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(
        std::regex_match(err, std::regex("\\[\\d{10}\\] \\[error\\] \\[client 0\\.0\\.0\\.0\\] "
                                         "fallback line\r?\n")))
        << err;
}

// A file that cannot be opened counts as zero lines.
static int count_lines(const std::string &path) {
    FILE *fp = fopen(path.c_str(), "r");
    if (fp == nullptr) return 0;
    int lines = 0;
    for (int c; (c = fgetc(fp)) != EOF;)
        lines += c == '\n';
    fclose(fp);
    return lines;
}

// Four writers each log 400 lines while the main thread switches the error log 60 times between
// two files. The two files together must hold all 1600 lines.
TEST(CoreLog, ReplacingTheErrorLogWhileWorkersWriteLosesNoLine) {
    bare_context bc;
    bc.ctx->log_callback = write_error_line;
    std::string paths[2] = {testing::TempDir() + "core_swap_a.log",
                            testing::TempDir() + "core_swap_b.log"};
    for (const auto &p : paths)
        remove(p.c_str());
    // The writers read this same error_log field, which the swaps below replace.
    ASSERT_EQ(open_log_file(bc.ctx, &bc.ctx->error_log, paths[0].c_str()), 1);

    constexpr int writers = 4, messages = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < writers; t++) {
        threads.emplace_back([&bc, t] {
            for (int i = 0; i < messages; i++) {
                log_server_error(connectionless(bc.ctx), "writer %d message %d", t, i);
            }
        });
    }
    for (int swap = 0; swap < 60; swap++) {
        // swap % 2 alternates between the two paths; each reopen appends, so earlier lines are
        // kept.
        EXPECT_EQ(open_log_file(bc.ctx, &bc.ctx->error_log, paths[swap % 2].c_str()), 1);
    }
    for (auto &t : threads)
        t.join();
    // Closing the stream flushes it, so count_lines sees every line.
    EXPECT_EQ(open_log_file(bc.ctx, &bc.ctx->error_log, nullptr), 1);
    EXPECT_EQ(count_lines(paths[0]) + count_lines(paths[1]), writers * messages);
    for (const auto &p : paths)
        remove(p.c_str());
}
