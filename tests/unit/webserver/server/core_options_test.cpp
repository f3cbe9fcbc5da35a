// The option table, set/get on a running context, the configuration file and
// the command line.
#include <filesystem>
#include <fstream>

#include "unit/common/scratch.h"
#include "unit/webserver/core_fixture.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "platform/net_client.h"
#include "webserver/config/config.h"
#include "webserver/config/config_file.h"
#include "webserver/core/log.h"
#include "webserver/server/options.h"
#include "webserver/http/persistence.h"
#include "webserver/server/request_cycle.h"
#include "webserver/server/access_list.h"
#include "webserver/config/option_table.h"

namespace fs = std::filesystem;

// Table rows are not in slot order: ssl_cert is third but uses slot 14. Code that reads values
// must therefore go through row.slot, not the row index. Two descriptions begin with a tab
// character.
TEST(CoreOptions, TableRowsInOrder) {
    struct {
        const char *name;
        int slot;
        const char *description;
        const char *default_value;
        bool has_setter;
    } rows[] = {
        {"root", 0, "\tWeb root directory", nullptr, false},
        {"index_files", 1, "Index files", "index.html,index.htm,index.cgi", false},
        {"ssl_cert", 14, "SSL certificate file", nullptr, true},
        {"ports", 2, "Listening ports", nullptr, true},
        {"dir_list", 3, "Directory listing", "yes", false},
        {"protect", 18, "URI to htpasswd mapping", nullptr, false},
        {"cgi_ext", 4, "CGI extensions", ".cgi,.pl,.php", false},
        {"cgi_interp", 5, "CGI interpreter to use with all CGI scripts", nullptr, false},
        {"cgi_env", 6, "Custom CGI enviroment variables", nullptr, false},
        {"ssi_ext", 7, "SSI extensions", ".shtml,.shtm", false},
        {"auth_realm", 8, "Authentication domain name", "mydomain.com", false},
        {"auth_gpass", 9, "Global passwords file", nullptr, false},
        {"auth_PUT", 10, "PUT,DELETE auth file", nullptr, false},
        {"access_log", 11, "Access log file", nullptr, true},
        {"error_log", 12, "Error log file", nullptr, true},
        {"activity_log", 13, "Activity/Debug log file", nullptr, true},
        {"aliases", 15, "Path=URI mappings", nullptr, false},
        {"admin_uri", 21, "Administration page URI", nullptr, true},
        {"admin_open", 20, "Serve the administration page without a password (yes/no)", "no",
         false},
        {"acl", 16, "\tAllow/deny IP addresses/subnets", nullptr, false},
        {"max_threads", 22, "Maximum simultaneous threads to spawn", "100", false},
        {"idle_time", 23, "Time in seconds connection stays idle", "10", false},
        {"mime_types", 24, "Comma separated list of ext=mime_type pairs", nullptr, false},
        {"keep_alive", 17, "Keep connections open between requests (yes/no)", "no", false},
        {"keep_alive_timeout", 19, "Seconds an open connection waits for its next request", "5",
         false},
        {"serving_loops", 25, "Connection loops answering requests (0: one per processor core)",
         "0", false},
    };
    // The counts must match before the loop indexes both arrays with the same i; otherwise a short
    // rows array would be read past its end.
    ASSERT_EQ(sizeof rows / sizeof rows[0], static_cast<size_t>(NUM_OPTIONS));
    for (int i = 0; i < NUM_OPTIONS; i++) {
        const option_row &row = option_table[i];
        EXPECT_STREQ(row.name, rows[i].name);
        EXPECT_EQ(row.slot, rows[i].slot) << row.name;
        EXPECT_STREQ(row.description, rows[i].description);
        if (rows[i].default_value == nullptr) {
            EXPECT_EQ(row.default_value, nullptr) << row.name;
        } else {
            EXPECT_STREQ(row.default_value, rows[i].default_value);
        }
        // option_setter_of is looked up by slot. Only the rows marked true may have a setter, and
        // each of them must have one.
        EXPECT_EQ(option_setter_of(row.slot) != nullptr, rows[i].has_setter) << row.name;
    }
}

// One running context for the set/get cases; errors are recorded.
class CoreContext : public testing::Test {
  protected:
    websvr_context *ctx = nullptr;
    // A real context is started for each test. Its log is routed through record_message, and
    // whatever start logged is drained so each test sees only its own messages.
    void SetUp() override {
        ctx = websvr_start();
        ASSERT_NE(ctx, nullptr);
        ctx->log_callback = record_message;
        take_messages();
    }
    void TearDown() override {
        // ctx stays null if websvr_start failed and the assertion in SetUp ended the test.
        if (ctx != nullptr) websvr_stop(ctx);
    }
};

// Defaults come from the table, except root, which defaults to the program's directory. ports has
// no default, so reading it gives null.
TEST_F(CoreContext, DefaultsSettersAndMessages) {
    EXPECT_STREQ(websvr_get_option(ctx, "idle_time"), "10");
    EXPECT_STREQ(websvr_get_option(ctx, "index_files"), "index.html,index.htm,index.cgi");
    EXPECT_EQ(websvr_get_option(ctx, "ports"), nullptr);
    EXPECT_EQ(websvr_get_option(ctx, "Ports"), nullptr);
    EXPECT_EQ(ctx->max_threads, 100);
    char dir[PATH_BUFFER_SIZE];
    ASSERT_NE(get_program_directory(dir), nullptr);
    EXPECT_STREQ(websvr_get_option(ctx, "root"), dir);
    // The config from config_acquire must be given back with config_release. It holds both the
    // option texts and their parsed fields, such as admin_open, keep_alive and keep_alive_timeout.
    config *cfg = config_acquire(ctx);
    EXPECT_STREQ(cfg->texts[OPT_ADMIN_OPEN], "no");
    EXPECT_FALSE(cfg->admin_open);
    EXPECT_FALSE(cfg->keep_alive);
    EXPECT_EQ(cfg->keep_alive_timeout, 5);
    config_release(cfg);

    // Unknown names, matched case-sensitively.
    EXPECT_EQ(websvr_set_option(ctx, "Ports", "8081"), -1);
    EXPECT_EQ(websvr_set_option(ctx, "auth_put", "x"), -1);
    auto messages = take_messages();
    EXPECT_TRUE(has_message(messages, "websvr_set_option: No such option: [Ports]"));
    EXPECT_TRUE(has_message(messages, "websvr_set_option: No such option: [auth_put]"));
    // The results are 1 for a stored value, 0 for a refused value (as the next test shows) and -1
    // for an unknown name.
    EXPECT_EQ(websvr_set_option(ctx, "auth_PUT", "x"), 1);
    EXPECT_STREQ(websvr_get_option(ctx, "auth_PUT"), "x");
}

// Every value is checked by its option's kind; a refused one is not stored
// (the previous value stays) and is reported with its reason.
TEST_F(CoreContext, RefusedValuesKeepThePreviousValue) {
    char dir[PATH_BUFFER_SIZE];
    ASSERT_NE(get_program_directory(dir), nullptr);
    // The directory exists while this file does not, so auth_gpass can be shown refusing one path
    // and accepting the other.
    std::string missing_file = std::string(dir) + "/no-such-file";
    // A null reason means only the generic failure line is checked for that row. For the missing
    // auth_gpass file, the reason text is not fixed.
    struct {
        const char *name;
        const char *value;
        int result;
        const char *reason; // the message besides "websvr_set_option(name): failure"
    } cases[] = {
        {"aliases", "/a=/b,/c=/d", 1, nullptr},
        {"aliases", "/a=/web/a,/b", 0,
         "Invalid list specified: [/a=/web/a,/b], expecting key1=value1,key2=value2,..."},
        {"aliases", "", 1, nullptr},
        {"protect", "=x", 0, "Invalid list specified: [=x], expecting key1=value1,key2=value2,..."},
        {"cgi_env", "A=", 0, "Invalid list specified: [A=], expecting key1=value1,key2=value2,..."},
        {"mime_types", "x=a/b,", 1, nullptr},
        {"mime_types", nullptr, 1, nullptr},
        {"max_threads", "7", 1, nullptr},
        {"max_threads", "7x", 0, "max_threads: expecting a whole number from 1 to 10000: [7x]"},
        {"max_threads", "-5", 0, "max_threads: expecting a whole number from 1 to 10000: [-5]"},
        {"max_threads", "0", 0, "max_threads: expecting a whole number from 1 to 10000: [0]"},
        {"idle_time", " 3 ", 1, nullptr},
        {"idle_time", "abc", 0, "idle_time: expecting a whole number from 0 to 86400: [abc]"},
        {"dir_list", "no", 1, nullptr},
        {"dir_list", "maybe", 0, "dir_list: expecting yes or no: [maybe]"},
        {"keep_alive", "yes", 1, nullptr},
        {"keep_alive", "maybe", 0, "keep_alive: expecting yes or no: [maybe]"},
        {"keep_alive_timeout", "12", 1, nullptr},
        {"keep_alive_timeout", "86401", 0,
         "keep_alive_timeout: expecting a whole number from 0 to 86400: [86401]"},
        {"keep_alive_timeout", "5s", 0,
         "keep_alive_timeout: expecting a whole number from 0 to 86400: [5s]"},
        {"root", "/no/such/dir", 0, "root: no such directory: [/no/such/dir]"},
        {"root", dir, 1, nullptr},
        {"auth_gpass", missing_file.c_str(), 0, nullptr},
        {"auth_gpass", dir, 1, nullptr},
        {"acl", "+127.0.0.1", 1, nullptr},
        {"acl", "+1.2.3.4/40", 0, "check_acl: bad subnet mask: 40 [+1.2.3.4/40]"},
        {"ports", "127.0.0.1:99999", 0, "cannot listen on 127.0.0.1:99999: port out of range 1-65535"},
        {"ports", "abc", 0, "cannot listen on abc: not a port number"},
        {"ports", "1.2.3:80", 0, "cannot listen on 1.2.3:80: not an IPv4 address"},
    };
    for (const auto &c : cases) {
        // websvr_get_option may give null, which cannot build a std::string, so it is read twice.
        // The prior value and whether one was set are both kept, so a refusal can be shown to
        // change neither.
        std::string before = websvr_get_option(ctx, c.name) ? websvr_get_option(ctx, c.name) : "";
        bool was_set = websvr_get_option(ctx, c.name) != nullptr;
        // Rows run in order against one context, so each row starts from the value left by the
        // rows before it. For example, aliases is set, then refused, then cleared.
        EXPECT_EQ(websvr_set_option(ctx, c.name, c.value), c.result) << c.name << c.value;
        const char *now = websvr_get_option(ctx, c.name);
        auto messages = take_messages();
        if (c.result == 1) {
            // EXPECT_STREQ treats two nulls as equal. The mime_types row with a null value
            // therefore checks that the option reads back as unset.
            EXPECT_STREQ(now, c.value) << c.name;
            EXPECT_TRUE(messages.empty()) << c.name << " " << messages.size();
            continue;
        }
        // A refused value must not turn an unset option into a set one, or the reverse.
        EXPECT_EQ(now != nullptr, was_set) << c.name;
        if (now != nullptr) {
            EXPECT_EQ(now, before) << c.name;
        }
        EXPECT_TRUE(has_message(messages, std::string("websvr_set_option(") + c.name + "): failure"));
        if (c.reason != nullptr) {
            EXPECT_TRUE(has_message(messages, c.reason)) << c.reason;
        }
    }
    // The typed fields show that only accepted values took effect. max_threads is 7, not 0.
    // idle_time is 3 from " 3 ", so blanks around a number are trimmed. keep_alive_timeout is 12,
    // not 86401.
    EXPECT_EQ(ctx->max_threads, 7);
    EXPECT_EQ(ctx->idle_time, 3);
    EXPECT_EQ(keep_alive_timeout_seconds(ctx), 12);
    config *cfg = config_acquire(ctx);
    // keep_alive yes and dir_list no were set one after another, and each must land in its own
    // flag.
    EXPECT_TRUE(cfg->keep_alive) << "dir_list no beside it";
    EXPECT_FALSE(cfg->dir_list);
    config_release(cfg);

    // An absent value is refused without harm where it makes no sense.
    for (const char *name : {"ports", "max_threads", "acl", "admin_uri", "ssl_cert"}) {
        const char *before = websvr_get_option(ctx, name);
        std::string kept = before != nullptr ? before : "";
        EXPECT_EQ(websvr_set_option(ctx, name, nullptr), 0) << name;
        const char *after = websvr_get_option(ctx, name);
        EXPECT_EQ(after != nullptr ? std::string(after) : "", kept) << name;
    }
    // The earlier null for max_threads must not have reset the parsed count either.
    EXPECT_EQ(ctx->max_threads, 7);
    take_messages();
}

// A loopback port nobody listens on just now.
static int free_port() {
    int port = 0;
    socket_handle s = netc_listen_loopback(4, 0, &port);
    if (s != INVALID_SOCKET_HANDLE) netc_close(s);
    return port;
}

static std::string loopback(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

TEST_F(CoreContext, PortsSetterKeepsUnchangedListenersAndOldOnesOnFailure) {
    int p1 = free_port(), p2 = free_port(), p3 = free_port();
    ASSERT_EQ(websvr_set_option(ctx, "ports", (loopback(p1) + "," + loopback(p2)).c_str()), 1);
    ASSERT_EQ(ctx->num_listeners, 2);
    EXPECT_EQ(ctx->listeners[0].lsa.sin.addr, host_to_net32(0x7f000001));
    EXPECT_EQ(ctx->listeners[0].is_ssl, 0);
    socket_handle kept = ctx->listeners[1].sock;

    // The socket of an unchanged address stays open; the dropped one closes.
    std::string now = loopback(p2) + "," + loopback(p3);
    // p2 moves from index 1 to index 0 yet keeps its socket handle, so listeners are matched by
    // address, not by position.
    ASSERT_EQ(websvr_set_option(ctx, "ports", now.c_str()), 1);
    ASSERT_EQ(ctx->num_listeners, 2);
    EXPECT_EQ(ctx->listeners[0].sock, kept);
    // Under wine a closed socket lets go of its port a moment later.
    int bound = 0;
    socket_handle again = INVALID_SOCKET_HANDLE;
    // Up to 40 tries 50 ms apart, about two seconds in all. Binding p1 succeeds only once the
    // server has released the listener it dropped.
    for (int i = 0; i < 40 && again == INVALID_SOCKET_HANDLE; i++) {
        if (i > 0) sleep_milliseconds(50);
        again = netc_listen_loopback(4, p1, &bound);
    }
    EXPECT_NE(again, INVALID_SOCKET_HANDLE) << "the dropped port is still taken";

    // Refused values leave the listeners as they are.
    std::string ten;
    // Ten copies of one address go past the listener limit. The reported address is the one being
    // added when the limit was hit.
    for (int i = 0; i < 10; i++)
        ten += (i ? "," : "") + loopback(p2);
    // p1 is now held by the test's own socket, so its address fails to bind even though p3 is
    // already a listener.
    std::string busy = loopback(p3) + "," + loopback(p1);
    struct {
        std::string value;
        std::string message;
    } refused[] = {
        {ten, "cannot listen on 127.0.0.1:" + std::to_string(p2) + ": Too many listeninig sockets"},
        {loopback(p2) + "s", "cannot listen on " + loopback(p2) +
                                 "s: cannot add SSL socket, please specify -ssl_cert option "
                                 "BEFORE -ports option"},
        {"web", "cannot listen on web: not a port number"},
        // Windows refuses a port another socket holds as access denied.
        {busy, "cannot listen on " + loopback(p1) +
                   (PLATFORM_SEPARATOR == '\\' ? ": access denied" : ": address already in use")},
    };
    // After each refusal, the ports text, the listener count and the kept socket must all be as
    // before. listen_error holds the refused value's reason.
    for (const auto &r : refused) {
        EXPECT_EQ(websvr_set_option(ctx, "ports", r.value.c_str()), 0) << r.value;
        EXPECT_STREQ(websvr_get_option(ctx, "ports"), now.c_str());
        ASSERT_EQ(ctx->num_listeners, 2);
        EXPECT_EQ(ctx->listeners[0].sock, kept);
        EXPECT_EQ(ctx->listen_error, r.message);
        EXPECT_TRUE(has_message(take_messages(), "websvr_set_option(ports): failure"));
    }
    if (again != INVALID_SOCKET_HANDLE) netc_close(again);
}

// A whole record (as a reload builds one) replaces the configuration in one
// step, or not at all when a setter refuses it.
TEST_F(CoreContext, WholeRecordAppliedAtOnce) {
    int p1 = free_port();
    ASSERT_EQ(websvr_set_option(ctx, "ports", loopback(p1).c_str()), 1);
    fs::path dir = fs::path(testing::TempDir()) / "core_apply";
    fs::create_directories(dir);
    std::string log = (dir / "access.log").string();

    // Starting from the current texts, the new record differs only in ports, idle_time and
    // access_log. now stays acquired until the end because texts points into its strings.
    config *now = config_acquire(ctx);
    const char *texts[NUM_OPTION_SLOTS];
    for (int i = 0; i < NUM_OPTION_SLOTS; i++)
        texts[i] = now->texts[i];
    int p2 = free_port();
    std::string ports = loopback(p1) + "," + loopback(p2);
    texts[OPT_PORTS] = ports.c_str();
    texts[OPT_IDLE_TIME] = "4";
    texts[OPT_ACCESS_LOG] = log.c_str();
    // config_build only prepares a record. Nothing changes on the context until config_apply
    // publishes it.
    config *next = config_build(texts, nullptr, CONFIG_CHECK_ALL);
    ASSERT_NE(next, nullptr);
    socket_handle kept = ctx->listeners[0].sock;
    // One config_apply call opens the new listener, reuses the p1 socket, opens the access log and
    // sets idle_time, all together.
    EXPECT_EQ(config_apply(ctx, next), 0);
    EXPECT_EQ(ctx->num_listeners, 2);
    EXPECT_EQ(ctx->listeners[0].sock, kept);
    EXPECT_NE(ctx->access_log, nullptr);
    EXPECT_EQ(ctx->idle_time, 4);
    EXPECT_STREQ(websvr_get_option(ctx, "access_log"), log.c_str());

    // A port held elsewhere: nothing of the record is published.
    int bound = 0;
    // held occupies a port, so the second address cannot be bound. config_apply must then return
    // -1 and publish none of the record: idle_time stays 4 and the ports text stays the previous
    // one.
    socket_handle held = netc_listen_loopback(4, 0, &bound);
    ASSERT_NE(held, INVALID_SOCKET_HANDLE);
    std::string busy = loopback(p1) + "," + loopback(bound);
    texts[OPT_PORTS] = busy.c_str();
    texts[OPT_IDLE_TIME] = "5";
    next = config_build(texts, nullptr, CONFIG_CHECK_ALL);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(config_apply(ctx, next), -1);
    EXPECT_EQ(ctx->idle_time, 4);
    EXPECT_STREQ(websvr_get_option(ctx, "ports"), ports.c_str());
    EXPECT_EQ(ctx->num_listeners, 2);
    netc_close(held);
    // now is released only after its last use through texts.
    config_release(now);
    take_messages();
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// Runs process_command_line on argv; returns (stdout, stderr) and its result.
static std::pair<std::string, std::string>
run_command_line(websvr_context *ctx, std::vector<std::string> args, int *result = nullptr) {
    // args is taken by value, so each &a[0] points to writable characters that live until this
    // function returns. The trailing null ends argv as process_command_line expects.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // Both streams are captured only around the call, so the test compares exactly what
    // process_command_line printed.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int r = process_command_line(ctx, argv.data());
    if (result != nullptr) *result = r;
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    return {out, err};
}

// parse_config_line returns 1 with a name and value, 0 for a comment or an empty line, and -1 for
// a name without a value or a line of blanks. The value is cut at the first '#', even with no
// blank before it. Blanks around the value are trimmed; blanks inside it are kept.
TEST(ConfigLine, SplitsNameAndValue) {
    struct row {
        const char *line;
        int result;
        const char *name, *value;
    };
    const row rows[] = {
        {"# a comment\n", 0, "", ""},
        {"\n", 0, "", ""},
        {"\r\n", 0, "", ""},
        {"ports 8081\n", 1, "ports", "8081"},
        {"ports 8081 # web\n", 1, "ports", "8081"}, // blanks before a comment are dropped
        {"dir_list yes\t #c\r\n", 1, "dir_list", "yes"},
        {"root  /a dir/x  \n", 1, "root", "/a dir/x"},
        {"cgi_ext .x#y\n", 1, "cgi_ext", ".x"},
        {"ports\n", -1, "", ""},
        {"ports # web\n", -1, "", ""},
        {"   \n", -1, "", ""},
    };
    for (const row &r : rows) {
        // Both buffers start empty and are checked only when the result is 1.
        char name[CONFIG_LINE_SIZE] = "", value[CONFIG_LINE_SIZE] = "";
        int result = parse_config_line(r.line, name, value);
        EXPECT_EQ(result, r.result) << r.line;
        if (result == 1) {
            EXPECT_STREQ(name, r.name) << r.line;
            EXPECT_STREQ(value, r.value) << r.line;
        }
    }
}

// The last argument names the file, and its settings are loaded. Options given on the command line
// still win for the same name: index_files ends as b.html, not a.html. A text comment after a
// value is dropped.
TEST_F(CoreContext, ConfigFileThenCommandLine) {
    scratch_dir scratch("core_config");
    fs::path dir = scratch.path();
    std::string conf = (dir / "my.conf").string();
    std::ofstream(conf, std::ios::binary) << "# a comment\n"
                                             "\n"
                                             "idle_time 7 # web\n"
                                             "index_files a.html\n"
                                             "cgi_ext .x\n";
    int result = -2;
    // result starts at -2 so that the check below shows process_command_line actually set it.
    auto [out, err] = run_command_line(ctx, {"prog", "-index_files", "b.html", conf}, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "Loading config file " + conf + "\n");
    EXPECT_EQ(err, "");
    EXPECT_STREQ(websvr_get_option(ctx, "idle_time"), "7");
    EXPECT_STREQ(websvr_get_option(ctx, "index_files"), "b.html"); // command line wins
    EXPECT_STREQ(websvr_get_option(ctx, "cgi_ext"), ".x");
}

TEST_F(CoreContext, ConfigFaultsAreEachNamedAndNothingElseIsApplied) {
    scratch_dir scratch("core_config_faults");
    fs::path dir = scratch.path();
    std::string conf = (dir / "my.conf").string();
    std::ofstream(conf, std::ios::binary) << "max_threads 5\nnosuch 1\ndir_list\n  \nidle_time 3\n";
    int result = 0;
    auto [out, err] = run_command_line(ctx, {"prog", "-dir_list", "no", conf}, &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(err, "crvnwebserver: " + conf + ": line 2: no such option: nosuch\n" +
                       "crvnwebserver: " + conf + ": line 3 is invalid: no value after dir_list\n" +
                       "crvnwebserver: " + conf + ": line 4 is invalid: blanks only\n");
    EXPECT_EQ(ctx->max_threads, 100);
    EXPECT_STREQ(websvr_get_option(ctx, "dir_list"), "yes");
    // The same lines reach the error log.
    EXPECT_TRUE(
        has_message(take_messages(),
                    "crvnwebserver: " + conf + ": line 3 is invalid: no value after dir_list"));
}

TEST_F(CoreContext, LogOptionsAreAppliedFirstAndARefusedValueIsExplained) {
    scratch_dir scratch("core_config_logs");
    fs::path dir = scratch.path();
    std::string conf = (dir / "my.conf").string();
    std::string log = (dir / "error.log").string();
    std::ofstream(conf, std::ios::binary) << "acl +1.2.3\nerror_log " << log << "\n";
    int result = 0;
    // write_error_line writes messages to the error log file instead of recording them, and
    // record_message is restored right after the call.
    ctx->log_callback = write_error_line; // into the file, as a server does
    auto [out, err] = run_command_line(ctx, {"prog", conf}, &result);
    ctx->log_callback = record_message;
    EXPECT_EQ(result, -1);
    EXPECT_EQ(err, "crvnwebserver: " + conf +
                       ": line 1: acl +1.2.3: check_acl: subnet must be [+|-]x.x.x.x[/x]\n");
    // The log file was open before the access list was refused.
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("line 1: acl +1.2.3: check_acl: subnet must be"), std::string::npos)
        << text;
    // error_log is cleared before the scratch directory goes away, and the messages this produces
    // are drained.
    websvr_set_option(ctx, "error_log", nullptr);
    take_messages();
}

// A named file that cannot be opened is a fault: the result is -1 and nothing is printed on
// stdout. The -max_threads 5 before it is not applied either. Only the start of stderr is
// compared, because the reason after it comes from the system.
TEST_F(CoreContext, MissingNamedFileIsAFault) {
    scratch_dir scratch("core_config_missing");
    fs::path dir = scratch.path();
    std::string missing = (dir / "nosuch.conf").string();
    int result = 0;
    auto [out, err] = run_command_line(ctx, {"prog", "-max_threads", "5", missing}, &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err.rfind("crvnwebserver: cannot open config file " + missing + ": ", 0), 0u) << err;
    EXPECT_EQ(ctx->max_threads, 100);
    take_messages();
}

// With no file argument, crvnwebserver.conf is read from the directory of argv[0]. CRLF line ends
// and blank lines in it are accepted.
TEST_F(CoreContext, DefaultFileBesideTheProgramPath) {
    scratch_dir scratch("core_config_default");
    fs::path dir = scratch.path();
    std::ofstream((dir / "crvnwebserver.conf").string(), std::ios::binary)
        << "ssi_ext .y\r\n\r\nmime_types x=a/b\r\n";
    std::string program = (dir / "crvnwebserver").string();
    int result = -2;
    auto [out, err] = run_command_line(ctx, {program, "-dir_list", "no"}, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "Loading config file " + (dir / "crvnwebserver.conf").string() + "\n");
    EXPECT_EQ(err, "");
    EXPECT_STREQ(websvr_get_option(ctx, "ssi_ext"), ".y");
    EXPECT_STREQ(websvr_get_option(ctx, "mime_types"), "x=a/b");
    EXPECT_STREQ(websvr_get_option(ctx, "dir_list"), "no");
    // Kept for the administration page, as the file's own absolute name.
    EXPECT_EQ(ctx->config_path, fs::canonical(dir / "crvnwebserver.conf").string());

    // No file beside a program in another directory: silently nothing.
    std::tie(out, err) = run_command_line(ctx, {(dir / "sub" / "prog").string(), "-dir_list", "1"});
    EXPECT_EQ(out + err, "");
    EXPECT_STREQ(websvr_get_option(ctx, "dir_list"), "1");
}
