// digest_nonce - the server's own Digest nonces (RFC 7616 section 3.3): made
// here, good for a few minutes, and each nonce count taken once and rising.
#pragma once

#include <cstddef>
#include <cstdint>

// "<seconds>.<serial>.<32 hex digits>" fits with room to spare.
constexpr size_t DIGEST_NONCE_SIZE = 80;
// A nonce older than this is stale: the client answers the next challenge
// with the same password and a new nonce, without asking its user.
constexpr int64_t DIGEST_NONCE_LIFETIME_SECONDS = 300;
// Nonces whose counts are remembered: the most recent ones made. An older
// one has left the table and is stale too.
constexpr uint64_t DIGEST_NONCE_TABLE_SIZE = 1024;

struct websvr_connection;

// A new nonce, made at now (seconds since 1970), into out. The first one
// draws the secret (a failure of the random source goes to log_conn's log).
void make_digest_nonce(websvr_connection *log_conn, char *out, size_t size, int64_t now);
// True when nonce was made by this server run, is younger than the lifetime
// at now and still in the table, and nc (the client's count, hexadecimal)
// is higher than every count accepted with it before; the count is then
// recorded. Thread-safe.
bool accept_digest_nonce(const char *nonce, const char *nc, int64_t now);
