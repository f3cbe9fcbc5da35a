// config - building, checking, sharing and publishing configuration records.
#include "webserver/config/config.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/net.h"
#include "platform/threads.h"
#include "webserver/config/option_table.h"

namespace {

// vsnprintf cuts longer messages to fit this size.
constexpr size_t MESSAGE_SIZE = 1024;
constexpr int MAX_THREADS_LIMIT = 10000;
// One day, in seconds: the upper bound for OPTION_SECONDS texts.
constexpr int IDLE_TIME_LIMIT = 86400;
// A text taken over from a record built before.
constexpr int CHECKED_BEFORE = 0x100;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// This returns a narrower view of the same bytes; nothing is copied.
vec trimmed(vec v) {
    while (v.len > 0 && is_blank(v.ptr[0])) {
        v.ptr++;
        v.len--;
    }
    while (v.len > 0 && is_blank(v.ptr[v.len - 1]))
        v.len--;
    return v;
}

bool equals_word(vec v, const char *word) {
    // The length test comes first, so compare_nocase_n never reads past v. Case is ignored, so
    // "YES" equals "yes".
    return v.len == strlen(word) && compare_nocase_n(v.ptr, word, v.len) == 0;
}

// Decimal digits only (blanks around them aside), within [low, high].
bool parse_number(vec v, long low, long high, long *out) {
    v = trimmed(v);
    // At most nine digits, so n stays under 10^9 and cannot overflow a long. Leading zeros count
    // toward the nine, so "0000000001" is refused.
    if (v.len == 0 || v.len > 9) return false;
    long n = 0;
    for (size_t i = 0; i < v.len; i++) {
        if (v.ptr[i] < '0' || v.ptr[i] > '9') return false;
        n = n * 10 + (v.ptr[i] - '0');
    }
    if (n < low || n > high) return false;
    *out = n;
    return true;
}

vec whole(const char *text) {
    return {text, text != nullptr ? strlen(text) : 0};
}

// count rises with every complaint even when nothing reports them, so build_record refuses a
// record whether or not a report is given.
struct problems {
    const config_report *report;
    int count;
};

void __attribute__((format(gnu_printf, 3, 4)))
complain(problems *p, int slot, const char *fmt, ...) {
    // The count is raised before the early return, so a problem still fails the build when report
    // or its callback is null.
    p->count++;
    if (p->report == nullptr || p->report->problem == nullptr) return;
    char message[MESSAGE_SIZE];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    p->report->problem(p->report->data, slot, message);
}

// Every item must have both a non-empty key and a non-empty value.
bool check_key_values(const char *text) {
    vec key, value;
    const char *list = text;
    while ((list = next_list_item(list, &key, &value)) != nullptr)
        if (key.len == 0 || value.len == 0) return false;
    return true;
}

// Checks one text by its option's kind and fills the parsed form.
void check_option(config *c, const option_row &row, int flags, problems *p) {
    // text is null when the option is not set.
    const char *text = c->texts[row.slot];
    // Files are looked at for the texts being set only: one that went away
    // since must not block a change of another option.
    if (flags & CHECKED_BEFORE) flags |= CONFIG_SKIP_FILE_CHECKS;
    switch (row.kind) {
    case OPTION_DIRECTORY: {
        file_info st;
        if (text != nullptr && (flags & CONFIG_SKIP_FILE_CHECKS) == 0 &&
            (file_stat(text, &st) != 0 || !st.is_directory))
            complain(p, row.slot, "%s: no such directory: [%s]", row.name, text);
        break;
    }
    case OPTION_FILE: {
        file_info st;
        if (text != nullptr && (flags & CONFIG_SKIP_FILE_CHECKS) == 0 && file_stat(text, &st) != 0)
            complain(p, row.slot, "%s: no such file: [%s]", row.name, text);
        break;
    }
    // An unset option gives no and raises no complaint. Any text other than the six words is a
    // problem, and the field stays false.
    case OPTION_YES_NO: {
        vec v = trimmed(whole(text));
        bool yes = equals_word(v, "yes") || equals_word(v, "true") || equals_word(v, "1");
        bool no = equals_word(v, "no") || equals_word(v, "false") || equals_word(v, "0");
        if (text != nullptr && !yes && !no)
            complain(p, row.slot, "%s: expecting yes or no: [%s]", row.name, text);
        // Any yes/no row other than these two is stored in dir_list.
        if (row.slot == OPT_KEEP_ALIVE)
            c->keep_alive = yes;
        else if (row.slot == OPT_ADMIN_OPEN)
            c->admin_open = yes;
        else
            c->dir_list = yes;
        break;
    }
    case OPTION_THREAD_COUNT:
    case OPTION_SECONDS: {
        // Thread counts may be 1 to 10000, and seconds 0 to 86400.
        long low = row.kind == OPTION_THREAD_COUNT ? 1 : 0;
        long high = row.kind == OPTION_THREAD_COUNT ? MAX_THREADS_LIMIT : IDLE_TIME_LIMIT;
        long n = 0;
        // A record built from a set without max_threads still starts workers.
        if (text == nullptr && row.kind == OPTION_THREAD_COUNT && row.default_value != nullptr)
            parse_number(whole(row.default_value), low, high, &n);
        if (text != nullptr && !parse_number(whole(text), low, high, &n))
            complain(p, row.slot, "%s: expecting a whole number from %ld to %ld: [%s]", row.name,
                     low, high, text);
        // The field is written even after a complaint; build_record then discards the whole
        // record.
        if (row.kind == OPTION_THREAD_COUNT)
            c->max_threads = static_cast<int32_t>(n);
        else if (row.slot == OPT_KEEP_ALIVE_TIMEOUT)
            c->keep_alive_timeout = static_cast<int32_t>(n);
        else
            c->idle_time = static_cast<int32_t>(n);
        break;
    }
    case OPTION_LOOP_COUNT: {
        long n = 0;
        // An unset loop count leaves serving_loops at 0.
        if (text != nullptr && !parse_number(whole(text), 0, MAX_SERVING_LOOPS, &n))
            complain(p, row.slot, "%s: expecting a whole number from %d to %d: [%s]", row.name, 0,
                     MAX_SERVING_LOOPS, text);
        c->serving_loops = static_cast<int32_t>(n);
        break;
    }
    case OPTION_KEY_VALUES:
        if (text != nullptr && !check_key_values(text))
            complain(p, row.slot,
                     "Invalid list specified: [%s], expecting key1=value1,key2=value2,...", text);
        break;
    case OPTION_ACL: {
        char message[MESSAGE_SIZE];
        // acl_parse allocates c->acl, and free_record frees it, even when the build fails later.
        if (text != nullptr &&
            acl_parse(text, &c->acl, &c->num_acl, message, sizeof message) != 0)
            complain(p, row.slot, "%s", message);
        break;
    }
    case OPTION_PORTS: {
        vec bad = {"", 0};
        const char *reason = nullptr;
        // All texts are copied into c before any option is checked, so the certificate's presence
        // does not depend on the order of option_table.
        bool have_certificate = c->texts[OPT_SSL_CERTIFICATE] != nullptr;
        if (text != nullptr &&
            ports_parse(text, have_certificate, c->listen, &c->num_listen, &bad, &reason) != 0)
            complain(p, row.slot, "cannot listen on %.*s: %s", static_cast<int>(bad.len), bad.ptr,
                     reason);
        break;
    }
    default:
        break;
    }
}

// This maps a slot to the config field that holds its parsed list. with_values chooses key=value
// items over bare keys.
struct list_slot {
    int slot;
    config_list config::*list;
    bool with_values;
};
// build_record parses and free_record frees exactly the lists named here, so a new list option
// needs a row here.
const list_slot list_slots[] = {
    {OPT_INDEX_FILES, &config::index_files, false}, {OPT_CGI_EXTENSIONS, &config::cgi_ext, false},
    {OPT_SSI_EXTENSIONS, &config::ssi_ext, false},  {OPT_ALIASES, &config::aliases, true},
    {OPT_PROTECT, &config::protect, true},          {OPT_CGI_ENV, &config::cgi_env, false},
    {OPT_MIME_TYPES, &config::mime_types, true},
};

// An IPv6 access-list entry: flag, address, optionally "/" and 0 to 128
// leading one bits (128 when absent); nothing else.
int parse_ipv6_entry(vec item, acl_rule *rule, char *message, size_t size) {
    // An item only reaches here when it holds ':', so it has at least one byte.
    char flag = item.ptr[0];
    if (flag != '+' && flag != '-') {
        snprintf(message, size, "%s: flag must be + or -: [%s]", "check_acl", item.ptr);
        return -1;
    }
    const char *end = item.ptr + item.len;
    const char *slash = static_cast<const char *>(memchr(item.ptr, '/', item.len));
    const char *address_end = slash != nullptr ? slash : end;
    if (ipv6_parse(item.ptr + 1, static_cast<size_t>(address_end - item.ptr - 1), rule->net6) !=
        0) {
        snprintf(message, size, "%s: bad ip address: [%s]", "check_acl", item.ptr);
        return -1;
    }
    long bits = 128;
    if (slash != nullptr) {
        vec mask = {slash + 1, static_cast<size_t>(end - slash - 1)};
        // Only digits are allowed: parse_number would accept blanks around them, so "/ 64" must be
        // refused here.
        bool digits = mask.len > 0;
        for (size_t i = 0; i < mask.len; i++)
            digits = digits && mask.ptr[i] >= '0' && mask.ptr[i] <= '9';
        if (!digits || !parse_number(mask, 0, 128, &bits)) {
            snprintf(message, size, "%s: bad subnet mask: %.*s [%s]", "check_acl",
                     static_cast<int>(mask.len), mask.ptr, item.ptr);
            return -1;
        }
    }
    rule->flag = flag;
    rule->is_ipv6 = true;
    // For bits = 20, bytes 0 and 1 get 0xff, byte 2 gets 0xff << 4 truncated to 0xf0, and later
    // bytes keep the zero calloc gave them.
    for (int k = 0; k < 16; k++) {
        long byte_bits = bits - 8 * k;
        if (byte_bits >= 8)
            rule->mask6[k] = 0xff;
        else if (byte_bits > 0)
            rule->mask6[k] = static_cast<uint8_t>(0xff << (8 - byte_bits));
    }
    return 0;
}

// This is also used on half-built records; every pointer freed is either allocated or still null
// from calloc.
void free_record(config *c) {
    for (const list_slot &ls : list_slots)
        config_list_free(&(c->*ls.list));
    free(c->acl);
    for (char *&text : c->texts)
        free(text);
    free(c);
}

} // namespace

// The first pass counts items so a single calloc holds them all; the second pass fills them. Keys
// and values point into text, so text must outlive the list.
int config_list_parse(const char *text, bool with_values, config_list *out) {
    out->items = nullptr;
    out->count = 0;
    int32_t n = 0;
    vec item;
    for (const char *list = text; (list = next_list_item(list, &item, nullptr)) != nullptr;)
        n++;
    // An empty list succeeds with no items and a null pointer.
    if (n == 0) return 0;
    out->items = static_cast<config_item *>(calloc(static_cast<size_t>(n), sizeof(config_item)));
    if (out->items == nullptr) return -1;
    // The fill loop is bounded by the count from the first pass, not by what next_list_item
    // returns.
    for (const char *list = text; out->count < n;) {
        config_item *it = &out->items[out->count++];
        list = next_list_item(list, &it->key, with_values ? &it->value : nullptr);
        if (!with_values) it->value = {nullptr, 0};
    }
    return 0;
}

void config_list_free(config_list *list) {
    free(list->items);
    list->items = nullptr;
    list->count = 0;
}

bool config_list_matches_suffix(const config_list *list, const char *path) {
    size_t path_len = strlen(path);
    for (int32_t i = 0; i < list->count; i++) {
        vec ext = list->items[i].key;
        // The extension must be strictly shorter than the path, so a path that is only ".php" does
        // not match. Case is ignored: ".php" matches "/a.PHP".
        if (ext.len < path_len && compare_nocase_n(path + path_len - ext.len, ext.ptr, ext.len) == 0)
            return true;
    }
    return false;
}

// This counts the items, allocates them, then parses. On any bad item it frees everything and
// returns -1, leaving *rules null and *count 0.
int acl_parse(const char *text, acl_rule **rules, int32_t *count, char *message, size_t size) {
    *rules = nullptr;
    *count = 0;
    int32_t n = 0;
    vec item;
    for (const char *list = text; (list = next_list_item(list, &item, nullptr)) != nullptr;)
        n++;
    acl_rule *out = n > 0 ? static_cast<acl_rule *>(calloc(static_cast<size_t>(n),
                                                           sizeof(acl_rule)))
                          : nullptr;
    if (n > 0 && out == nullptr) {
        snprintf(message, size, "%s: out of memory", "check_acl");
        return -1;
    }
    int32_t used = 0;
    for (const char *list = text; (list = next_list_item(list, &item, nullptr)) != nullptr;) {
        char flag = 0;
        int a, b, c, d, end = 0;
        const char *fault = nullptr;
        int mask = 32;
        // %n records where the dotted quad ends, so the optional "/mask" is read from there.
        // Without a mask, mask stays 32.
        int scanned = sscanf(item.ptr, "%c%d.%d.%d.%d%n", &flag, &a, &b, &c, &d, &end);
        if (scanned != 5 && memchr(item.ptr, ':', item.len) != nullptr) {
            // Not an IPv4 entry, and no IPv4 entry has a colon.
            if (parse_ipv6_entry(item, &out[used], message, size) != 0) {
                free(out);
                return -1;
            }
            used++;
            continue;
        }
        if (scanned != 5) {
            snprintf(message, size, "%s: subnet must be [+|-]x.x.x.x[/x]", "check_acl");
            fault = message;
        } else if (flag != '+' && flag != '-') {
            snprintf(message, size, "%s: flag must be + or -: [%s]", "check_acl", item.ptr);
            fault = message;
        } else if (a < 0 || a > 255 || b < 0 || b > 255 || c < 0 || c > 255 || d < 0 || d > 255) {
            snprintf(message, size, "%s: bad ip address: [%s]", "check_acl", item.ptr);
            fault = message;
        } else if (sscanf(item.ptr + end, "/%d", &mask) == 1 && (mask < 0 || mask > 32)) {
            snprintf(message, size, "%s: bad subnet mask: %d [%s]", "check_acl", mask, item.ptr);
            fault = message;
        }
        if (fault != nullptr) {
            free(out);
            return -1;
        }
        acl_rule *rule = &out[used++];
        rule->flag = flag;
        rule->net = static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 |
                    static_cast<uint32_t>(c) << 8 | static_cast<uint32_t>(d);
        // A mask of 0 is set apart because shifting a 32-bit value by 32 is undefined. mask = 24
        // gives 0xffffff00.
        rule->mask = mask == 0 ? 0 : 0xffffffffu << (32 - mask);
    }
    *rules = out;
    *count = used;
    return 0;
}

int acl_allows(const acl_rule *rules, int32_t count, uint32_t ip) {
    char verdict = '-';
    for (int32_t i = 0; i < count; i++)
        if (!rules[i].is_ipv6 && rules[i].net == (ip & rules[i].mask)) verdict = rules[i].flag;
    return verdict == '+' ? 1 : 0;
}

// Only IPv6 rules take part here, with the same last-match-wins order and the same default of
// refusal.
int acl_allows_ipv6(const acl_rule *rules, int32_t count, const uint8_t ip6[16]) {
    char verdict = '-';
    for (int32_t i = 0; i < count; i++) {
        if (!rules[i].is_ipv6) continue;
        // As for IPv4: the entry's address as written, not masked.
        bool match = true;
        for (int k = 0; k < 16 && match; k++)
            match = (ip6[k] & rules[i].mask6[k]) == rules[i].net6[k];
        if (match) verdict = rules[i].flag;
    }
    return verdict == '+' ? 1 : 0;
}

int acl_allows_address(const acl_rule *rules, int32_t count, const usa *peer) {
    uint32_t ip = 0;
    // When usa_ipv4 gives an IPv4 address, only IPv4 rules are consulted; otherwise only IPv6
    // rules are.
    if (usa_ipv4(peer, &ip)) return acl_allows(rules, count, ip);
    return acl_allows_ipv6(rules, count, peer->sin6.addr);
}

// Each item is [a.b.c.d:]port[s] or [ipv6]:port[s], the numbers decimal,
// blanks around it allowed.
int ports_parse(const char *text, bool have_certificate, listen_item *items, int32_t *count,
                vec *bad_item, const char **reason) {
    *count = 0;
    vec raw;
    const char *list = text;
    while ((list = next_list_item(list, &raw, nullptr)) != nullptr) {
        vec item = trimmed(raw);
        *bad_item = item;
        // items has room for MAX_OPEN_LISTENERS entries; one more item is refused before it is
        // written.
        if (*count >= MAX_OPEN_LISTENERS) {
            *reason = "Too many listeninig sockets";
            return -1;
        }
        listen_item *li = &items[*count];
        li->text = item;
        // A trailing 's', as in "8443s", marks SSL and is removed before the port is read.
        li->is_ssl = item.len > 0 && item.ptr[item.len - 1] == 's' ? 1 : 0;
        vec rest = {item.ptr, item.len - (li->is_ssl ? 1 : 0)};
        li->family = ADDRESS_FAMILY_IPV4;
        li->ip = 0;
        memset(li->ip6, 0, sizeof li->ip6);
        const char *colon = static_cast<const char *>(memchr(rest.ptr, ':', rest.len));
        // The bracketed form, as in "[::1]:8080", requires ':' right after ']'.
        if (rest.len > 0 && rest.ptr[0] == '[') {
            const char *close = static_cast<const char *>(memchr(rest.ptr, ']', rest.len));
            if (close == nullptr || close + 1 == rest.ptr + rest.len || close[1] != ':') {
                *reason = "expecting [address]:port";
                return -1;
            }
            if (ipv6_parse(rest.ptr + 1, static_cast<size_t>(close - rest.ptr - 1), li->ip6) != 0) {
                *reason = "not an IPv6 address";
                return -1;
            }
            li->family = ADDRESS_FAMILY_IPV6;
            rest = {close + 2, static_cast<size_t>(rest.ptr + rest.len - close - 2)};
        } else if (colon != nullptr &&
                   memchr(colon + 1, ':', static_cast<size_t>(rest.ptr + rest.len - colon - 1))) {
            *reason = "an IPv6 address goes in brackets, as in [::1]:8080";
            return -1;
        } else if (colon != nullptr) {
            vec address = {rest.ptr, static_cast<size_t>(colon - rest.ptr)};
            uint32_t ip = 0;
            int parts = 0;
            const char *p = address.ptr;
            const char *end = address.ptr + address.len;
            while (parts < 4) {
                const char *dot = p;
                while (dot < end && *dot != '.')
                    dot++;
                long octet = 0;
                if (dot == p || !parse_number({p, static_cast<size_t>(dot - p)}, 0, 255, &octet))
                    break;
                ip = ip << 8 | static_cast<uint32_t>(octet);
                parts++;
                p = dot < end ? dot + 1 : dot;
                if (dot == end) break;
            }
            // p != end catches extra text after four parts, such as "1.2.3.4.5".
            if (parts != 4 || p != end) {
                *reason = "not an IPv4 address";
                return -1;
            }
            li->ip = ip;
            rest = {colon + 1, static_cast<size_t>(rest.ptr + rest.len - colon - 1)};
        }
        long port = 0;
        // Digits are checked first so that blanks or a sign, which parse_number would accept or
        // trim, are refused.
        bool digits = rest.len > 0;
        for (size_t i = 0; i < rest.len; i++)
            digits = digits && rest.ptr[i] >= '0' && rest.ptr[i] <= '9';
        if (!digits) {
            *reason = "not a port number";
            return -1;
        }
        if (!parse_number(rest, 1, 65535, &port)) {
            *reason = "port out of range 1-65535";
            return -1;
        }
        if (li->is_ssl && !have_certificate) {
            *reason = "cannot add SSL socket, please specify -ssl_cert option BEFORE -ports option";
            return -1;
        }
        li->port = static_cast<uint16_t>(port);
        (*count)++;
    }
    // A text with no items reports the whole text as the bad item.
    if (*count == 0) {
        *bad_item = whole(text);
        *reason = "no port given";
        return -1;
    }
    return 0;
}

// Builds with the flags for each slot: CHECKED_BEFORE for every slot but
// only_slot (all slots are new when only_slot is -1).
static config *build_record(const char *const texts[NUM_OPTION_SLOTS], const config_report *report,
                     int flags, int only_slot) {
    config *c = static_cast<config *>(calloc(1, sizeof(config)));
    if (c == nullptr) return nullptr;
    // The caller owns the one reference the new record starts with.
    c->refs = 1;
    bool out_of_memory = false;
    for (int slot = 0; slot < NUM_OPTION_SLOTS; slot++) {
        if (texts[slot] == nullptr) continue;
        // Each text is copied into the record; a failed copy is noted, and building goes on so
        // free_record can free what was made.
        c->texts[slot] = dup_string(texts[slot]);
        out_of_memory = out_of_memory || c->texts[slot] == nullptr;
    }
    // Lists are parsed from the record's own copies, so their items point into memory the record
    // owns.
    for (const list_slot &ls : list_slots)
        if (config_list_parse(c->texts[ls.slot], ls.with_values, &(c->*ls.list)) != 0)
            out_of_memory = true;
    problems p = {report, 0};
    // Every row is checked, so all problems are reported, not just the first.
    for (const option_row &row : option_table)
        check_option(c, row, only_slot < 0 || row.slot == only_slot ? flags : flags | CHECKED_BEFORE,
                     &p);
    // Any failure frees the whole record; the caller gets null and owns nothing.
    if (out_of_memory || p.count > 0) {
        free_record(c);
        return nullptr;
    }
    return c;
}

config *config_build(const char *const texts[NUM_OPTION_SLOTS], const config_report *report,
                     int flags) {
    return build_record(texts, report, flags, -1);
}

config *config_with_text(const config *base, int slot, const char *text,
                         const config_report *report, int flags) {
    // base's texts are only borrowed here: build_record copies them, so base may be released
    // afterwards.
    const char *texts[NUM_OPTION_SLOTS] = {};
    if (base != nullptr) {
        for (int i = 0; i < NUM_OPTION_SLOTS; i++)
            texts[i] = base->texts[i];
    }
    texts[slot] = text;
    return build_record(texts, report, flags, slot);
}

config *config_retain(config *c) {
    // Relaxed order is enough: the caller already holds a reference, so the record cannot be freed
    // during the increment.
    if (c != nullptr) __atomic_add_fetch(&c->refs, 1, __ATOMIC_RELAXED);
    return c;
}

void config_release(config *c) {
    // Acquire-release makes every earlier use by other holders happen before the last holder frees
    // the record.
    if (c != nullptr && __atomic_sub_fetch(&c->refs, 1, __ATOMIC_ACQ_REL) == 0) free_record(c);
}

config *config_acquire(websvr_context *ctx) {
    // The lock keeps config_publish from releasing the record between the read and the retain.
    lock_acquire(&ctx->config_lock);
    config *c = config_retain(ctx->current_config);
    lock_release(&ctx->config_lock);
    return c;
}

void config_publish(websvr_context *ctx, config *next) {
    // These three values are copied out for readers that never take a record. They are stored
    // before the new record is swapped in.
    __atomic_store_n(&ctx->max_threads, next->max_threads, __ATOMIC_RELAXED);
    __atomic_store_n(&ctx->idle_time, next->idle_time, __ATOMIC_RELAXED);
    __atomic_store_n(&ctx->serving_loops, next->serving_loops, __ATOMIC_RELAXED);
    lock_acquire(&ctx->config_lock);
    config *old = ctx->current_config;
    // Stored atomically: config_refresh looks without the lock.
    __atomic_store_n(&ctx->current_config, next, __ATOMIC_RELEASE);
    lock_release(&ctx->config_lock);
    // The old record is released outside the lock and freed only when its last holder lets go.
    config_release(old);
}

void config_refresh(websvr_context *ctx, config **held) {
    // A reference held is to a record that cannot be freed, so the same
    // address is the same record: nothing to do, and no line of memory the
    // other loops use is written.
    if (*held != nullptr && __atomic_load_n(&ctx->current_config, __ATOMIC_ACQUIRE) == *held) return;
    // This drops the stale record and takes the current one; it runs only when the published
    // record has changed.
    config_release(*held);
    *held = config_acquire(ctx);
}
