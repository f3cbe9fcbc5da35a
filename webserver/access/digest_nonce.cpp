// digest_nonce - Digest nonces of this server (RFC 7616 section 3.3):
//
//   <seconds>.<serial>.<md5 hex of "secret:seconds:serial">
//
// The secret is drawn from the system's random source with the first
// challenge, so a nonce of another run, or one made up, does not verify.
// The serial numbers every nonce made; the table keeps, per serial modulo
// its size, the highest nonce count accepted, so a captured header cannot
// be sent again and an old nonce drops out when its slot is reused.
#include "webserver/access/digest_nonce.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/errors.h"
#include "platform/random.h"
#include "platform/threads.h"
#include "webserver/access/md5.h"
#include "webserver/core/format.h"
#include "webserver/core/log.h"

namespace {

constexpr size_t SECRET_BYTES = 16;
constexpr size_t MD5_HEX_SIZE = 33;
// "ffffffff": the nonce count is eight hexadecimal digits.
constexpr size_t MAX_NC_DIGITS = 8;

struct nonce_slot {
    uint64_t serial; // 0: never used (serials start at 1)
    int64_t made;
    uint32_t highest_nc;
};

struct nonce_table {
    std::mutex lock;
    bool have_secret = false;
    char secret[2 * SECRET_BYTES + 1];
    uint64_t last_serial = 0;
    nonce_slot slots[DIGEST_NONCE_TABLE_SIZE];
};

nonce_table &table() {
    static nonce_table t;
    return t;
}

void to_hex(const unsigned char *bytes, size_t n, char *out) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * n] = '\0';
}

// Under the table's lock.
void make_secret(nonce_table *t, websvr_connection *log_conn) {
    unsigned char bytes[SECRET_BYTES];
    if (random_bytes(bytes, sizeof bytes) != 0) {
        // Still better than none: the table alone refuses what was not made.
        log_server_error(log_conn, "%s: no random source: %s", "make_digest_nonce",
                         system_error_text(last_system_error()));
        char seed[64];
        snprintf(seed, sizeof seed, "%p:%lu:%lld", static_cast<void *>(t), current_thread_id(),
                 static_cast<long long>(time(nullptr)));
        char hex[MD5_HEX_SIZE];
        md5_hex(hex, seed, nullptr);
        memcpy(bytes, hex, sizeof bytes);
    }
    to_hex(bytes, sizeof bytes, t->secret);
    t->have_secret = true;
}

// The keyed hash of one nonce's visible parts.
void nonce_hash(const nonce_table *t, const char *made, const char *serial,
                char out[MD5_HEX_SIZE]) {
    md5_hex(out, t->secret, ":", made, ":", serial, nullptr);
}

// Reads a run of decimal digits ending at stop; false for anything else.
bool read_decimal(const char **p, char stop, uint64_t *value) {
    const char *s = *p;
    uint64_t v = 0;
    size_t n = 0;
    for (; *s >= '0' && *s <= '9'; s++, n++) {
        if (n == 19) return false; // beyond what any nonce made here holds
        v = v * 10 + static_cast<uint64_t>(*s - '0');
    }
    if (n == 0 || *s != stop) return false;
    *value = v;
    *p = s + 1;
    return true;
}

bool read_nc(const char *nc, uint32_t *value) {
    if (nc == nullptr) return false;
    uint32_t v = 0;
    size_t n = 0;
    for (; nc[n] != '\0'; n++) {
        char c = nc[n];
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0 || n == MAX_NC_DIGITS) return false;
        v = v * 16 + static_cast<uint32_t>(digit);
    }
    if (n == 0) return false;
    *value = v;
    return true;
}

bool same_hash(const char *a, const char *b) {
    unsigned diff = 0;
    for (size_t i = 0; i < MD5_HEX_SIZE - 1; i++)
        diff |= static_cast<unsigned>(a[i] ^ b[i]);
    return diff == 0 && a[MD5_HEX_SIZE - 1] == '\0';
}

} // namespace

void make_digest_nonce(websvr_connection *log_conn, char *out, size_t size, int64_t now) {
    nonce_table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (!t.have_secret) make_secret(&t, log_conn);
    uint64_t serial = ++t.last_serial;
    nonce_slot &slot = t.slots[serial % DIGEST_NONCE_TABLE_SIZE];
    slot.serial = serial;
    slot.made = now;
    slot.highest_nc = 0;

    char made_text[24], serial_text[24], hash[MD5_HEX_SIZE];
    snprintf(made_text, sizeof made_text, "%lld", static_cast<long long>(now));
    snprintf(serial_text, sizeof serial_text, "%llu", static_cast<unsigned long long>(serial));
    nonce_hash(&t, made_text, serial_text, hash);
    text_builder b = text_in(out, size);
    append_text(&b, made_text);
    append_text(&b, ".");
    append_text(&b, serial_text);
    append_text(&b, ".");
    append_text(&b, hash);
    if (b.overflowed) out[0] = '\0';
}

bool accept_digest_nonce(const char *nonce, const char *nc, int64_t now) {
    uint32_t count = 0;
    if (nonce == nullptr || !read_nc(nc, &count)) return false;
    const char *p = nonce;
    uint64_t made = 0, serial = 0;
    if (!read_decimal(&p, '.', &made) || !read_decimal(&p, '.', &serial)) return false;
    if (strlen(p) != MD5_HEX_SIZE - 1) return false;
    // The visible parts exactly as they were hashed.
    size_t made_len = strcspn(nonce, ".");
    size_t serial_len = strcspn(nonce + made_len + 1, ".");
    char made_text[24], serial_text[24];
    if (made_len >= sizeof made_text || serial_len >= sizeof serial_text) return false;
    memcpy(made_text, nonce, made_len);
    made_text[made_len] = '\0';
    memcpy(serial_text, nonce + made_len + 1, serial_len);
    serial_text[serial_len] = '\0';

    nonce_table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (!t.have_secret) return false;
    char hash[MD5_HEX_SIZE];
    nonce_hash(&t, made_text, serial_text, hash);
    if (!same_hash(p, hash)) return false;
    int64_t age = now - static_cast<int64_t>(made);
    if (age < 0 || age > DIGEST_NONCE_LIFETIME_SECONDS) return false;
    nonce_slot &slot = t.slots[serial % DIGEST_NONCE_TABLE_SIZE];
    if (slot.serial != serial || slot.made != static_cast<int64_t>(made)) return false;
    if (count <= slot.highest_nc) return false;
    slot.highest_nc = count;
    return true;
}
