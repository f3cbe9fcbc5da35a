// md5 - the MD5 message digest (RFC 1321).
#include "webserver/access/md5.h"

#include <cstdarg>
#include <cstring>

namespace {

// Per-round shift amounts and the sine-derived constants of RFC 1321 3.4.
// clang-format off
const uint32_t shifts[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

const uint32_t sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391,
};
// clang-format on

uint32_t rotate_left(uint32_t x, uint32_t n) {
    // n is always taken from shifts, 4 to 23, so neither x << n nor x >> (32 - n) shifts by 32 or
    // more.
    return (x << n) | (x >> (32 - n));
}

// The block is read as little-endian words whatever the host's byte order.
void transform(md5_state *s, const unsigned char *block) {
    // The 64-byte block becomes sixteen 32-bit words, byte 0 lowest, so the digest is the same on
    // any host.
    uint32_t m[16];
    for (int i = 0; i < 16; i++) {
        m[i] = static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
               static_cast<uint32_t>(block[i * 4 + 2]) << 16 |
               static_cast<uint32_t>(block[i * 4 + 3]) << 24;
    }
    uint32_t a = s->a, b = s->b, c = s->c, d = s->d;
    // There are four rounds of sixteen steps. f is the round's mixing function, and g picks the
    // message word. For example, i = 17 gives g = 86 % 16 = 6, i = 33 gives 104 % 16 = 8, and i =
    // 50 gives 350 % 16 = 14.
    for (int i = 0; i < 64; i++) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // Only b receives the new value; the other registers move along one place, so after 64
        // steps each has been rewritten many times.
        uint32_t next = b + rotate_left(a + f + sines[i] + m[g], shifts[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // The block's result is added into the running state, so each block's output depends on every
    // block before it.
    s->a += a;
    s->b += b;
    s->c += c;
    s->d += d;
}

} // namespace

void md5_init(md5_state *s) {
    s->a = 0x67452301;
    s->b = 0xefcdab89;
    s->c = 0x98badcfe;
    s->d = 0x10325476;
    s->length = 0;
}

void md5_update(md5_state *s, const void *data, size_t len) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    // This counts the bytes already waiting in block from earlier calls. It must be taken before
    // length grows.
    size_t used = static_cast<size_t>(s->length % 64);
    s->length += len;
    if (used > 0) {
        size_t take = 64 - used < len ? 64 - used : len;
        memcpy(s->block + used, p, take);
        p += take;
        len -= take;
        // The pending block is still short of 64 bytes; everything was buffered and there is
        // nothing to transform yet.
        if (used + take < 64) return;
        transform(s, s->block);
    }
    // Whole blocks are hashed straight from the caller's data, without copying.
    for (; len >= 64; p += 64, len -= 64)
        transform(s, p);
    // The remainder, under 64 bytes, waits in block for the next update or for md5_final.
    memcpy(s->block, p, len);
}

void md5_final(md5_state *s, unsigned char digest[16]) {
    // The bit count is read before the padding below adds to length.
    uint64_t bits = s->length * 8;
    static const unsigned char padding[64] = {0x80};
    size_t used = static_cast<size_t>(s->length % 64);
    // A 0x80 byte and zeros bring the count to 56 modulo 64. With used = 10, 46 bytes are added;
    // with used = 60, 60 bytes are added, giving 120, which is 56 modulo 64. The 8-byte tail then
    // completes a block, and md5_update transforms it.
    md5_update(s, padding, used < 56 ? 56 - used : 120 - used);
    unsigned char tail[8];
    for (int i = 0; i < 8; i++)
        tail[i] = static_cast<unsigned char>(bits >> (8 * i));
    md5_update(s, tail, 8);
    // s now holds padded state, so md5_init must run before s hashes anything else.
    const uint32_t words[4] = {s->a, s->b, s->c, s->d};
    for (int i = 0; i < 16; i++) {
        // The digest is each word in turn, lowest byte first.
        digest[i] = static_cast<unsigned char>(words[i / 4] >> (8 * (i % 4)));
    }
}

void md5_hex(char out[33], ...) {
    static const char digits[] = "0123456789abcdef";
    md5_state s;
    md5_init(&s);
    va_list ap;
    va_start(ap, out);
    // Texts are read until the null pointer the sentinel attribute asks for. Each text is hashed
    // up to its terminator with nothing between texts, so callers pass separators such as ":"
    // themselves.
    for (const char *text = va_arg(ap, const char *); text != nullptr;
         text = va_arg(ap, const char *)) {
        md5_update(&s, text, strlen(text));
    }
    va_end(ap);
    unsigned char digest[16];
    md5_final(&s, digest);
    for (int i = 0; i < 16; i++) {
        out[i * 2] = digits[digest[i] >> 4];
        out[i * 2 + 1] = digits[digest[i] & 0x0f];
    }
    out[32] = '\0';
}
