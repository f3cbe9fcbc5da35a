// md5 - the MD5 message digest (RFC 1321), for Digest authentication.
#pragma once

#include <cstddef>
#include <cstdint>

struct md5_state {
    uint32_t a, b, c, d;
    uint64_t length; // bytes hashed so far
    unsigned char block[64];
};

void md5_init(md5_state *s);
void md5_update(md5_state *s, const void *data, size_t len);
void md5_final(md5_state *s, unsigned char digest[16]);

// Lower-case hexadecimal MD5 of the given texts joined, read up to the first
// null; out receives 32 digits and a terminator.
void md5_hex(char out[33], ...) __attribute__((sentinel));
