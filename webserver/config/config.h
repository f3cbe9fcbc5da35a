// config - the server's configuration as one immutable, validated record.
//
// Reading options: a connection holds one reference to the record that was
// current when it was accepted (conn->cfg) and reads the texts and parsed
// forms from it without any lock; the record cannot change or go away under
// it. Code without a connection takes a reference with config_acquire and
// gives it back with config_release.
//
// Changing options: a new record is built from a full set of option texts
// (config_build), every text checked by its option's kind, each problem
// reported with its reason; nothing is stored when any text is refused.
// websvr_set_option builds from the current texts with one of them replaced,
// brings the live state (listeners, log files, TLS context) in line and
// publishes the record with config_publish. A reload builds one record from
// a whole configuration and applies it the same way; a configuration check
// calls config_build alone, without a running server.
#pragma once

#include <cstdint>

#include "platform/strings.h"
#include "webserver/websvr.h"

// One list item: key=value splits at the first '='; a plain item has only a key.
struct config_item {
    vec key;
    vec value; // ptr null for an item without '='
};

struct config_list {
    config_item *items;
    int32_t count;
};

// One "ports" item: 8080, 443s, 127.0.0.1:8080, 10.0.0.1:443s, [::1]:8080,
// [::]:443s. A bare port is the IPv4 any-address alone.
struct listen_item {
    uint16_t family; // ADDRESS_FAMILY_IPV4 or ADDRESS_FAMILY_IPV6
    uint32_t ip;     // IPv4, host byte order; 0 for any address
    uint8_t ip6[16]; // IPv6, network byte order
    uint16_t port;
    int16_t is_ssl;
    vec text; // the item as written, blanks trimmed
};

// One "acl" rule: +x.x.x.x[/n] or +ipv6[/n] allows, - denies.
struct acl_rule {
    uint32_t net; // IPv4 rules
    uint32_t mask;
    char flag;
    bool is_ipv6;
    uint8_t net6[16]; // IPv6 rules
    uint8_t mask6[16];
};

constexpr int MAX_OPEN_LISTENERS = MAX_LISTENING_SOCKETS - 1;

struct config {
    int32_t refs; // atomic
    char *texts[NUM_OPTION_SLOTS]; // the values as given; null when unset
    listen_item listen[MAX_OPEN_LISTENERS];
    int32_t num_listen;
    acl_rule *acl; // only read when texts[OPT_ACL] is set
    int32_t num_acl;
    config_list index_files, cgi_ext, ssi_ext, aliases, protect, cgi_env, mime_types;
    bool dir_list;
    bool admin_open; // the administration page may answer without a password
    int32_t max_threads;
    int32_t idle_time;
    int32_t serving_loops; // 0: one per processor core
    bool keep_alive;            // persistent connections
    int32_t keep_alive_timeout; // seconds an open connection waits between requests
};

// Receives each problem found while a record is built: the option's slot and
// a message naming the fault (as the error log shows it).
struct config_report {
    void (*problem)(void *data, int slot, const char *message);
    void *data;
};

enum {
    CONFIG_CHECK_ALL = 0,
    // Skips the checks that look at the file system (root, auth_gpass):
    // for records made by hand in tests.
    CONFIG_SKIP_FILE_CHECKS = 1,
};

// A new record (one reference) holding copies of the texts, one per slot
// (null = unset), or null when any text is refused; every refused text is
// reported (report may be null).
config *config_build(const char *const texts[NUM_OPTION_SLOTS], const config_report *report,
                     int flags);
// A record like base (or the defaults' empty set when base is null) with one
// slot's text replaced; null when refused.
config *config_with_text(const config *base, int slot, const char *text,
                         const config_report *report, int flags);

config *config_retain(config *c);
// Drops one reference; the last one frees the record. Null is ignored.
void config_release(config *c);

// The context's current record with one more reference, never null while
// the context runs.
config *config_acquire(websvr_context *ctx);
// Makes *held (a reference, or null) a reference to the current record.
void config_refresh(websvr_context *ctx, config **held);
// Makes next (whose reference passes to the context) the current record and
// drops the context's reference to the previous one.
void config_publish(websvr_context *ctx, config *next);
// Parses a comma list into items; key=value items split when with_values.
// The items point into text, which must outlive the list. 0, or -1 when
// memory runs out.
int config_list_parse(const char *text, bool with_values, config_list *out);
void config_list_free(config_list *list);
// True when path ends in one of the list's items (letters in either case)
// and is longer than it.
bool config_list_matches_suffix(const config_list *list, const char *path);

// Parses an access list into rules (malloc'ed, *rules null for none). 0, or
// -1 with the fault described in message.
int acl_parse(const char *text, acl_rule **rules, int32_t *count, char *message, size_t size);
// 1 when the last rule that covers ip allows it, else 0 (nothing covers: denied).
// IPv4 rules judge IPv4 clients, IPv6 rules IPv6 ones.
int acl_allows(const acl_rule *rules, int32_t count, uint32_t ip);
int acl_allows_ipv6(const acl_rule *rules, int32_t count, const uint8_t ip6[16]);
// The verdict for a peer's address record: an IPv4-mapped IPv6 address
// (::ffff:a.b.c.d) is judged as the IPv4 address it carries.
int acl_allows_address(const acl_rule *rules, int32_t count, const usa *peer);

// Parses one "ports" value into items. 0, or -1 with the faulty item (or an
// empty one) and the reason.
int ports_parse(const char *text, bool have_certificate, listen_item *items, int32_t *count,
                vec *bad_item, const char **reason);
