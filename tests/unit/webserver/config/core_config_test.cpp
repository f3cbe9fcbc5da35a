// Configuration records: checking a whole set of texts without a server, the
// parsed forms, and references that outlive a newer record.
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "unit/webserver/core_fixture.h"
#include "webserver/config/config.h"

namespace {

// Collects each problem config_build reports as a (slot, message) pair. The report's data pointer
// is this object's own address, taken at construction, so the object must stay where it was built;
// a copy would still report into the original.
struct problem_list {
    std::vector<std::pair<int, std::string>> found;
    config_report report{
        [](void *data, int slot, const char *message) {
            // The lambda captures nothing, so it converts to a plain function pointer; the data
            // argument is cast back to reach the list.
            static_cast<problem_list *>(data)->found.emplace_back(slot, message);
        },
        this};
};

// Copies exactly len bytes from ptr, so the vec needs no terminator and compares as an ordinary
// string.
std::string text(vec v) {
    return std::string(v.ptr, v.len);
}

} // namespace

// With CONFIG_CHECK_ALL one build reports every refused slot instead of stopping at the first, and
// still returns nullptr. The acceptable index_files text adds no report.
TEST(CoreConfig, EveryRefusedTextIsReportedWithoutAServer) {
    const char *texts[NUM_OPTION_SLOTS] = {};
    // 8080 alone would parse, but 443s asks for TLS while no ssl_cert text is set, so the whole
    // ports text is refused.
    texts[OPT_PORTS] = "8080,443s";
    // A mask of 33 is more than the 32 bits of an IPv4 address.
    texts[OPT_ACL] = "+1.2.3.4/33";
    // max_threads accepts 1 to 10000, so 0 is out of range.
    texts[OPT_MAX_THREADS] = "0";
    texts[OPT_IDLE_TIME] = "-1";
    texts[OPT_DIR_LIST] = "maybe";
    // aliases needs key=value pairs, and "/a" has no '='.
    texts[OPT_ALIASES] = "/a";
    texts[OPT_ROOT] = "/no/such/dir/anywhere";
    texts[OPT_INDEX_FILES] = "index.html"; // fine
    problem_list problems;
    EXPECT_EQ(config_build(texts, &problems.report, CONFIG_CHECK_ALL), nullptr);
    // The expected order is root, ports, dir_list, aliases, acl, max_threads, idle_time. That
    // differs from the order the texts are assigned above, so this list pins the order in which
    // config_build checks the slots.
    const std::vector<std::pair<int, std::string>> expected = {
        {OPT_ROOT, "root: no such directory: [/no/such/dir/anywhere]"},
        {OPT_PORTS, "cannot listen on 443s: cannot add SSL socket, please specify -ssl_cert "
                    "option BEFORE -ports option"},
        {OPT_DIR_LIST, "dir_list: expecting yes or no: [maybe]"},
        {OPT_ALIASES, "Invalid list specified: [/a], expecting key1=value1,key2=value2,..."},
        {OPT_ACL, "check_acl: bad subnet mask: 33 [+1.2.3.4/33]"},
        {OPT_MAX_THREADS, "max_threads: expecting a whole number from 1 to 10000: [0]"},
        {OPT_IDLE_TIME, "idle_time: expecting a whole number from 0 to 86400: [-1]"},
    };
    // Vectors of pairs compare element by element, so both the messages and their order must
    // match.
    EXPECT_EQ(problems.found, expected);

    // The file checks alone are skipped for hand-made records.
    problems.found.clear();
    // The root directory is still missing, but CONFIG_SKIP_FILE_CHECKS stops the existence test,
    // so a record comes back with no report.
    const char *root_only[NUM_OPTION_SLOTS] = {};
    root_only[OPT_ROOT] = "/no/such/dir/anywhere";
    config *c = config_build(root_only, &problems.report, CONFIG_SKIP_FILE_CHECKS);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(problems.found.empty());
    config_release(c);
}

// config_build turns each text into its parsed field. No report is passed, so a refused text would
// only show as nullptr.
TEST(CoreConfig, ParsedForms) {
    const char *texts[NUM_OPTION_SLOTS] = {};
    texts[OPT_PORTS] = " 8080 , 10.0.0.1:443s";
    // A named certificate lets the s suffix on 443 through; with file checks skipped the file need
    // not exist.
    texts[OPT_SSL_CERTIFICATE] = "server.pem";
    texts[OPT_ACL] = "-0.0.0.0/0,+10.0.0.0/8";
    texts[OPT_MAX_THREADS] = "7";
    // The trailing space does not stop the number: idle_time reads as 3.
    texts[OPT_IDLE_TIME] = "3 "; // as a configuration line with a comment leaves it
    // The yes/no check ignores case, so YES sets dir_list.
    texts[OPT_DIR_LIST] = "YES";
    // Pairs are kept in written order, so item 1 is .y mapped to c/d.
    texts[OPT_MIME_TYPES] = ".x=a/b,.y=c/d";
    texts[OPT_CGI_EXTENSIONS] = ".cgi,.pl";
    config *c = config_build(texts, nullptr, CONFIG_SKIP_FILE_CHECKS);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->num_listen, 2);
    EXPECT_EQ(c->listen[0].ip, 0u);
    EXPECT_EQ(c->listen[0].port, 8080);
    EXPECT_EQ(c->listen[0].is_ssl, 0);
    // The stored item text is the item without its surrounding spaces.
    EXPECT_EQ(text(c->listen[0].text), "8080");
    EXPECT_EQ(c->listen[1].ip, 0x0a000001u);
    EXPECT_EQ(c->listen[1].port, 443);
    EXPECT_EQ(c->listen[1].is_ssl, 1);
    EXPECT_EQ(acl_allows(c->acl, c->num_acl, 0x0a010203), 1);
    EXPECT_EQ(acl_allows(c->acl, c->num_acl, 0x7f000001), 0);
    EXPECT_EQ(c->max_threads, 7);
    EXPECT_EQ(c->idle_time, 3);
    EXPECT_TRUE(c->dir_list);
    ASSERT_EQ(c->mime_types.count, 2);
    EXPECT_EQ(text(c->mime_types.items[1].key), ".y");
    EXPECT_EQ(text(c->mime_types.items[1].value), "c/d");
    // The suffix match ignores case, so .PL matches .pl.
    EXPECT_TRUE(config_list_matches_suffix(&c->cgi_ext, "/a/b.PL"));
    EXPECT_FALSE(config_list_matches_suffix(&c->cgi_ext, ".pl")); // the suffix alone is no name
    config_release(c);
}

// A reader keeps its record while newer ones are published; the last
// reference frees it (the sanitizer builds see a use after free or a leak).
TEST(CoreConfig, ReadersKeepTheirRecordAcrossPublishing) {
    // bare_context zeroes the context but does not initialise config_lock, so the test initialises
    // it here and destroys it at the end.
    bare_context bc;
    lock_init(&bc.ctx->config_lock);
    const char *texts[NUM_OPTION_SLOTS] = {};
    texts[OPT_AUTH_REALM] = "first";
    // The context now holds the first record as current_config.
    config_publish(bc.ctx, config_build(texts, nullptr, CONFIG_SKIP_FILE_CHECKS));
    // This extra reference is taken before any publishing, so the first record must outlive the
    // 500 replacements below.
    config *held = config_acquire(bc.ctx);

    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; i++) {
        // Readers acquire and release while records are replaced. Each acquired record must still
        // be whole, with its realm text present, even after it has been replaced.
        readers.emplace_back([&] {
            while (!stop.load()) {
                config *c = config_acquire(bc.ctx);
                EXPECT_NE(c->texts[OPT_AUTH_REALM], nullptr);
                config_release(c);
            }
        });
    }
    for (int i = 0; i < 500; i++) {
        std::string realm = "realm-" + std::to_string(i);
        // current_config is read without acquiring it because this thread is the only publisher,
        // so the record cannot be replaced under it.
        config *next = config_with_text(bc.ctx->current_config, OPT_AUTH_REALM, realm.c_str(),
                                        nullptr, CONFIG_SKIP_FILE_CHECKS);
        ASSERT_NE(next, nullptr);
        // Publishing hands the new record to the context. Earlier records are freed once their
        // last reference, the context's or a reader's, is released.
        config_publish(bc.ctx, next);
    }
    stop.store(true);
    for (auto &t : readers)
        t.join();
    // held still shows "first" after all 500 publications.
    EXPECT_STREQ(held->texts[OPT_AUTH_REALM], "first");
    config_release(held);
    config *now = config_acquire(bc.ctx);
    // The last value published is realm-499, from i = 499.
    EXPECT_STREQ(now->texts[OPT_AUTH_REALM], "realm-499");
    config_release(now);
    // Releases the context's own reference to the final record; without it the record would leak.
    config_release(bc.ctx->current_config);
    lock_destroy(&bc.ctx->config_lock);
}

TEST(CoreConfig, PortItemsOfBothFamilies) {
    struct port_case {
        const char *item;
        // A family of 0 marks a case that must be refused with the given reason.
        uint16_t family; // 0: refused
        const char *address; // as the address text reads it back
        int port;
        int is_ssl;
        const char *reason;
    } cases[] = {
        {"8080", ADDRESS_FAMILY_IPV4, "0.0.0.0", 8080, 0, nullptr},
        {"10.0.0.1:443s", ADDRESS_FAMILY_IPV4, "10.0.0.1", 443, 1, nullptr},
        {"[::1]:8080", ADDRESS_FAMILY_IPV6, "::1", 8080, 0, nullptr},
        {"[::]:8443s", ADDRESS_FAMILY_IPV6, "::", 8443, 1, nullptr},
        {" [2001:DB8::7]:80 ", ADDRESS_FAMILY_IPV6, "2001:db8::7", 80, 0, nullptr},
        {"[::ffff:127.0.0.1]:80", ADDRESS_FAMILY_IPV6, "::ffff:127.0.0.1", 80, 0, nullptr},
        {"[::1]", 0, nullptr, 0, 0, "expecting [address]:port"},
        {"[::1]8080", 0, nullptr, 0, 0, "expecting [address]:port"},
        {"[::1:8080", 0, nullptr, 0, 0, "expecting [address]:port"},
        {"[::g]:80", 0, nullptr, 0, 0, "not an IPv6 address"},
        {"[1.2.3.4]:80", 0, nullptr, 0, 0, "not an IPv6 address"},
        {"[fe80::1%eth0]:80", 0, nullptr, 0, 0, "not an IPv6 address"},
        {"[::1]:", 0, nullptr, 0, 0, "not a port number"},
        {"[::1]:0", 0, nullptr, 0, 0, "port out of range 1-65535"},
        {"[::1]:65536", 0, nullptr, 0, 0, "port out of range 1-65535"},
        {"::1:8080", 0, nullptr, 0, 0, "an IPv6 address goes in brackets, as in [::1]:8080"},
        {"1.2.3:80", 0, nullptr, 0, 0, "not an IPv4 address"},
    };
    // Each item is parsed alone with true as the second argument, which lets the s-suffixed items
    // through; the call with false at the end refuses them.
    for (const port_case &c : cases) {
        listen_item items[MAX_OPEN_LISTENERS];
        int32_t count = 0;
        // bad starts empty; on refusal ports_parse points it at the offending item.
        vec bad = {"", 0};
        const char *reason = nullptr;
        int result = ports_parse(c.item, true, items, &count, &bad, &reason);
        if (c.family == 0) {
            EXPECT_EQ(result, -1) << c.item;
            EXPECT_STREQ(reason, c.reason) << c.item;
            continue;
        }
        // On an unexpected failure the message prints the refusal reason.
        ASSERT_EQ(result, 0) << c.item << ": " << reason;
        ASSERT_EQ(count, 1);
        EXPECT_EQ(items[0].family, c.family) << c.item;
        // The address is compared as canonical text after a round trip through usa, so 2001:DB8::7
        // must come back lower-case.
        usa a;
        if (items[0].family == ADDRESS_FAMILY_IPV6)
            usa_set_ipv6(&a, items[0].ip6, items[0].port);
        else
            usa_set_ipv4(&a, items[0].ip, items[0].port);
        char address[ADDRESS_TEXT_SIZE];
        EXPECT_STREQ(usa_to_text(&a, address), c.address) << c.item;
        EXPECT_EQ(items[0].port, c.port) << c.item;
        EXPECT_EQ(items[0].is_ssl, c.is_ssl) << c.item;
    }
    // Both families in one list; the refused item is the one named.
    listen_item items[MAX_OPEN_LISTENERS];
    int32_t count = 0;
    vec bad = {"", 0};
    const char *reason = nullptr;
    // A mixed IPv4 and IPv6 list yields one listen item per entry, three here.
    ASSERT_EQ(ports_parse("8080,[::]:8080,127.0.0.1:81", false, items, &count, &bad, &reason), 0);
    EXPECT_EQ(count, 3);
    // With the second argument false, the s item fails the whole parse, and bad names only that
    // item, not the 8080 before it.
    EXPECT_EQ(ports_parse("8080,[::]:8443s", false, items, &count, &bad, &reason), -1);
    EXPECT_EQ(text(bad), "[::]:8443s");
    EXPECT_STREQ(reason,
                 "cannot add SSL socket, please specify -ssl_cert option BEFORE -ports option");
}
