// Run-time binding of the TLS library: load_dll messages and the setter's
// outcome with and without the library present.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "webserver/transport/tls.h"

namespace {

std::vector<std::string> messages;

void capture(websvr_connection *, const websvr_request_info *, const char *message) {
    messages.push_back(message);
}

struct tls_test_context {
    websvr_context ctx{};
    tls_test_context() {
        ctx.log_callback = capture;
        messages.clear();
    }
};

} // namespace

TEST(SecTls, LoadDllNamesTheMissingLibrary) {
    tls_test_context t;
    tls_function table[] = {{"malloc", nullptr}};
    EXPECT_EQ(load_dll(&t.ctx, "crvn-no-such-library.dll", table, 1), 0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "load_dll: cannot load crvn-no-such-library.dll");
    EXPECT_EQ(table[0].address, nullptr);
}

TEST(SecTls, LoadDllStopsAtTheFirstMissingFunction) {
    tls_test_context t;
    // The C runtime exports these names on both systems.
    const char *library = nullptr;
    for (const char *name : {"libc.so.6", "msvcrt.dll"}) {
        if (load_library(name) != nullptr) {
            library = name;
            break;
        }
    }
    ASSERT_NE(library, nullptr);
    tls_function table[] = {
        {"malloc", nullptr},
        {"free", nullptr},
        {"crvn_no_such_function", nullptr},
        {"strlen", nullptr},
    };
    EXPECT_EQ(load_dll(&t.ctx, library, table, 4), 0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "load_dll: cannot find crvn_no_such_function");
    EXPECT_NE(table[0].address, nullptr);
    EXPECT_NE(table[1].address, nullptr);
    EXPECT_EQ(table[3].address, nullptr); // not looked up after the failure

    messages.clear();
    EXPECT_EQ(load_dll(&t.ctx, library, table, 2), 1);
    EXPECT_TRUE(messages.empty());
}

TEST(SecTls, SetterWithMissingCertificate) {
    tls_test_context t;
    EXPECT_EQ(set_ssl_option(&t.ctx, "crvn-missing-cert.pem"), 0);
    ASSERT_EQ(messages.size(), 1u);
    if (messages[0].rfind("load_dll: cannot load ", 0) == 0) {
        // No TLS library here: the current library's name was the last tried.
        EXPECT_NE(messages[0].find("libssl"), std::string::npos) << messages[0];
        EXPECT_EQ(t.ctx.ssl_ctx, nullptr);
    } else {
        // The library is bound: a refused certificate leaves no context behind.
        EXPECT_EQ(messages[0], "set_ssl_option: cannot open crvn-missing-cert.pem");
        EXPECT_EQ(t.ctx.ssl_ctx, nullptr);
    }
}
