// config_fixture - the configuration of a hand-made connection, changed one
// option at a time as the tests need it.
#pragma once

#include <gtest/gtest.h>

#include "webserver/config/config.h"

// Replaces one text of the connection's record (files are not looked at: the
// tests name paths that need not exist). A refused text fails the test.
inline void set_connection_option(websvr_connection *conn, int slot, const char *value) {
    config *next = config_with_text(conn->cfg, slot, value, nullptr, CONFIG_SKIP_FILE_CHECKS);
    ASSERT_NE(next, nullptr) << "slot " << slot << " refused " << (value ? value : "(null)");
    config_release(conn->cfg);
    conn->cfg = next;
}

inline void drop_connection_config(websvr_connection *conn) {
    config_release(conn->cfg);
    conn->cfg = nullptr;
}
