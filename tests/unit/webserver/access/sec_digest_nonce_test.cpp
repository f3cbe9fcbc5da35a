// Digest nonces: only the server's own, fresh, each count taken once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "webserver/access/digest_nonce.h"

namespace {

// A fixed clock value. Making and accepting both use it, so each lifetime check depends only on
// the offset from it and never on the real time.
const int64_t NOW = 1797170000;

// Makes a nonce through the module the way the server does, with nullptr as the first argument,
// into a buffer of DIGEST_NONCE_SIZE bytes, and returns a copy of it as a string.
std::string make_nonce(int64_t now = NOW) {
    char nonce[DIGEST_NONCE_SIZE];
    make_digest_nonce(nullptr, nonce, sizeof nonce, now);
    return nonce;
}

} // namespace

// The count sent with a nonce must be strictly above the last one accepted for that nonce. For
// example, after 3 is taken, 2 is refused even though it was never used.
TEST(SecDigestNonce, CountsMustRisePerNonce) {
    std::string a = make_nonce();
    std::string b = make_nonce();
    // Both nonces are made at the same NOW, so something other than the time must set them apart.
    EXPECT_NE(a, b);
    EXPECT_TRUE(accept_digest_nonce(a.c_str(), "00000001", NOW));
    EXPECT_FALSE(accept_digest_nonce(a.c_str(), "00000001", NOW)); // the same header again
    EXPECT_TRUE(accept_digest_nonce(a.c_str(), "00000003", NOW));
    // Refused because 2 is below the 3 already taken, not because it was seen before.
    EXPECT_FALSE(accept_digest_nonce(a.c_str(), "00000002", NOW));
    EXPECT_TRUE(accept_digest_nonce(a.c_str(), "0000000A", NOW)); // hexadecimal, any case
    // "0000000a" is the same value, 10, as the "0000000A" just taken, so it is refused like an
    // exact repeat.
    EXPECT_FALSE(accept_digest_nonce(a.c_str(), "0000000a", NOW));
    EXPECT_TRUE(accept_digest_nonce(a.c_str(), "ffffffff", NOW));
    // No eight-digit count lies above ffffffff, so this nonce can take no further count.
    EXPECT_FALSE(accept_digest_nonce(a.c_str(), "ffffffff", NOW));
    // Each nonce counts for itself.
    EXPECT_TRUE(accept_digest_nonce(b.c_str(), "00000001", NOW));
}

// The nonce is read as time.serial.hash. The parts are split at its first two dots, and every
// tampered form below must be refused.
TEST(SecDigestNonce, OnlyNoncesMadeHereAndWellFormedCounts) {
    std::string made = make_nonce();
    size_t first_dot = made.find('.');
    size_t second_dot = made.find('.', first_dot + 1);
    std::string hash = made.substr(second_dot + 1);
    std::string other_hash = hash;
    // Changes the first hash character to a different digit, so the hash no longer matches the
    // time and serial.
    other_hash[0] = other_hash[0] == '0' ? '1' : '0';
    const std::string refused[] = {
        "1",
        "0",
        "garbage",
        "9999999999",
        "",
        made.substr(0, second_dot) + "." + other_hash,
        // The same hash with another time or serial.
        std::to_string(NOW + 1) + made.substr(first_dot),
        made.substr(0, first_dot) + ".999999" + made.substr(second_dot),
        "0" + made, // the same number written otherwise
        made + "0",
        made.substr(0, made.size() - 1),
    };
    // Each tampered nonce is tried with the lowest valid count, so only the nonce itself can cause
    // the refusal.
    for (const std::string &nonce : refused)
        EXPECT_FALSE(accept_digest_nonce(nonce.c_str(), "00000001", NOW)) << nonce;
    // A count must be exactly eight hex digits and above zero. The list is empty, a non-hex digit,
    // nine digits, a sign, a leading space, and zero.
    const char *bad_counts[] = {"", "0000000g", "100000000", "-1", " 1", "00000000"};
    for (const char *nc : bad_counts)
        EXPECT_FALSE(accept_digest_nonce(made.c_str(), nc, NOW)) << nc;
    EXPECT_FALSE(accept_digest_nonce(made.c_str(), nullptr, NOW));
    EXPECT_FALSE(accept_digest_nonce(nullptr, "00000001", NOW));
    // None of those took the count.
    EXPECT_TRUE(accept_digest_nonce(made.c_str(), "00000001", NOW));
}

// A nonce stays valid up to and including DIGEST_NONCE_LIFETIME_SECONDS after the time it was
// made.
TEST(SecDigestNonce, ExpiresAfterItsLifetime) {
    std::string nonce = make_nonce();
    EXPECT_FALSE(accept_digest_nonce(nonce.c_str(), "00000001", NOW - 1)); // made in the future
    EXPECT_TRUE(
        accept_digest_nonce(nonce.c_str(), "00000001", NOW + DIGEST_NONCE_LIFETIME_SECONDS));
    // Count 2 would be valid after 1, so this refusal comes from the nonce's age alone.
    EXPECT_FALSE(
        accept_digest_nonce(nonce.c_str(), "00000002", NOW + DIGEST_NONCE_LIFETIME_SECONDS + 1));
}

// Making a nonce pushes out the oldest held one. With a table of 4, for example, oldest, second
// and 3 more make 5 nonces, and only oldest has left.
TEST(SecDigestNonce, TheTableKeepsTheLatestNonces) {
    std::string oldest = make_nonce();
    std::string second = make_nonce();
    // Runs DIGEST_NONCE_TABLE_SIZE - 1 times. With the two above, that is one nonce more than the
    // table holds.
    for (uint64_t i = 0; i + 1 < DIGEST_NONCE_TABLE_SIZE; i++)
        make_nonce();
    // One table's worth made since: the oldest left, the next one stays.
    EXPECT_FALSE(accept_digest_nonce(oldest.c_str(), "00000001", NOW));
    EXPECT_TRUE(accept_digest_nonce(second.c_str(), "00000001", NOW));
}

// Eight threads race through the same counts in rising order, so no single count may be accepted
// twice across them.
TEST(SecDigestNonce, OneCountIsTakenOnceAcrossThreads) {
    std::string nonce = make_nonce();
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&] {
            for (unsigned nc = 1; nc <= 200; nc++) {
                char text[16];
                // "%08x" writes eight lowercase hex digits, for example 200 as "000000c8".
                snprintf(text, sizeof text, "%08x", nc);
                if (accept_digest_nonce(nonce.c_str(), text, NOW)) accepted++;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    // Every count at most once; the highest is always taken by someone.
    EXPECT_LE(accepted.load(), 200);
    EXPECT_GE(accepted.load(), 1);
    // 200 (c8) was the highest count sent, so it is now taken and refused. 201 (c9) still lies
    // above it and is accepted.
    EXPECT_FALSE(accept_digest_nonce(nonce.c_str(), "000000c8", NOW));
    EXPECT_TRUE(accept_digest_nonce(nonce.c_str(), "000000c9", NOW));
}
