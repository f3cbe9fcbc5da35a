// The option table, set/get on a running context, the configuration file and
// the command line.
#include <filesystem>
#include <fstream>

#include "core_fixture.h"
#include "platform/files.h"
#include "webserver/options.h"
#include "webserver/persistence.h"

namespace fs = std::filesystem;

// Checks each table row's name, slot, description, default and whether it has a setter, in table
// order. ssl_cert sits before ports, matching the rule that a certificate must be set before TLS
// ports are added.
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
        {"protect", 18, "URI to htpasswd mapping", nullptr, true},
        {"cgi_ext", 4, "CGI extensions", ".cgi,.pl,.php", false},
        {"cgi_interp", 5, "CGI interpreter to use with all CGI scripts", nullptr, false},
        {"cgi_env", 6, "Custom CGI enviroment variables", nullptr, true},
        {"ssi_ext", 7, "SSI extensions", ".shtml,.shtm", false},
        {"auth_realm", 8, "Authentication domain name", "mydomain.com", false},
        {"auth_gpass", 9, "Global passwords file", nullptr, true},
        {"auth_PUT", 10, "PUT,DELETE auth file", nullptr, false},
        {"access_log", 11, "Access log file", nullptr, true},
        {"error_log", 12, "Error log file", nullptr, true},
        {"activity_log", 13, "Activity/Debug log file", nullptr, true},
        {"aliases", 15, "Path=URI mappings", nullptr, true},
        {"admin_uri", 21, "Administration page URI", nullptr, true},
        {"acl", 16, "\tAllow/deny IP addresses/subnets", nullptr, true},
        {"max_threads", 22, "Maximum simultaneous threads to spawn", "100", true},
        {"idle_time", 23, "Time in seconds connection stays idle", "10", false},
        {"mime_types", 24, "Comma separated list of ext=mime_type pairs", nullptr, true},
        {"keep_alive", 17, "Keep connections open between requests (yes/no)", "no", true},
        {"keep_alive_timeout", 19, "Seconds an open connection waits for its next request", "5",
         true},
    };
    // The row count must equal NUM_OPTIONS, so a new option needs a row here.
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
        EXPECT_EQ(row.setter != nullptr, rows[i].has_setter) << row.name;
    }
}

// One running context for the set/get cases; errors are recorded.
class CoreContext : public testing::Test {
  protected:
    // A started context whose log callback is switched to record_message, so errors can be read
    // with take_messages.
    websvr_context *ctx = nullptr;
    void SetUp() override {
        ctx = websvr_start();
        ASSERT_NE(ctx, nullptr);
        ctx->log_callback = record_message;
        // Discards any messages logged during start-up.
        take_messages();
    }
    void TearDown() override {
        if (ctx != nullptr) websvr_stop(ctx);
    }
};

TEST_F(CoreContext, DefaultsSettersAndMessages) {
    // Defaults are in place after start. An option without a default reads as null, and so does a
    // name in the wrong case.
    EXPECT_STREQ(websvr_get_option(ctx, "idle_time"), "10");
    EXPECT_STREQ(websvr_get_option(ctx, "index_files"), "index.html,index.htm,index.cgi");
    EXPECT_EQ(websvr_get_option(ctx, "ports"), nullptr);
    EXPECT_EQ(websvr_get_option(ctx, "Ports"), nullptr);
    EXPECT_EQ(ctx->max_threads, 100);
    char dir[PATH_BUFFER_SIZE];
    ASSERT_NE(get_program_directory(dir), nullptr);
    // root defaults to the program's own directory.
    EXPECT_STREQ(websvr_get_option(ctx, "root"), dir);
    EXPECT_EQ(ctx->options[20], nullptr) << "the one slot no row uses";
    EXPECT_STREQ(websvr_get_option(ctx, "keep_alive"), "no");
    EXPECT_STREQ(websvr_get_option(ctx, "keep_alive_timeout"), "5");

    // Unknown names, matched case-sensitively.
    EXPECT_EQ(websvr_set_option(ctx, "Ports", "8081"), -1);
    EXPECT_EQ(websvr_set_option(ctx, "auth_put", "x"), -1);
    auto messages = take_messages();
    EXPECT_TRUE(has_message(messages, "websvr_set_option: No such option: [Ports]"));
    EXPECT_TRUE(has_message(messages, "websvr_set_option: No such option: [auth_put]"));
    // The exact name auth_PUT is accepted.
    EXPECT_EQ(websvr_set_option(ctx, "auth_PUT", "x"), 1);

    // List checks: the failing value is stored all the same.
    struct {
        const char *name;
        const char *value;
        int result;
    } lists[] = {
        {"aliases", "/a=/web/a,/b", 0}, {"aliases", "", 1},   {"aliases", "/a=/b,/c=/d", 1},
        {"protect", "=x", 0},           {"cgi_env", "A=", 0}, {"mime_types", "x=a/b,", 1},
        {"mime_types", nullptr, 1},
    };
    for (const auto &c : lists) {
        EXPECT_EQ(websvr_set_option(ctx, c.name, c.value), c.result) << c.name << c.value;
        if (c.value != nullptr) {
            EXPECT_STREQ(websvr_get_option(ctx, c.name), c.value);
        } else {
            EXPECT_EQ(websvr_get_option(ctx, c.name), nullptr);
        }
        messages = take_messages();
        if (c.result == 0) {
            EXPECT_TRUE(has_message(messages, std::string("Invalid list specified: [") + c.value +
                                                  "], expecting key1=value1,key2=value2,..."));
            EXPECT_TRUE(
                has_message(messages, std::string("websvr_set_option(") + c.name + "): failure"));
        } else {
            EXPECT_TRUE(messages.empty());
        }
    }

    // Numbers and files.
    EXPECT_EQ(websvr_set_option(ctx, "max_threads", "7x"), 1);
    EXPECT_EQ(ctx->max_threads, 7);
    EXPECT_EQ(websvr_set_option(ctx, "max_threads", "many"), 1);
    EXPECT_EQ(ctx->max_threads, 0);
    // auth_gpass refuses a path that does not exist but accepts an existing directory.
    EXPECT_EQ(websvr_set_option(ctx, "auth_gpass", (std::string(dir) + "/no-such-file").c_str()),
              0);
    EXPECT_EQ(websvr_set_option(ctx, "auth_gpass", dir), 1);

    // Persistent connections: yes or no, and whole seconds up to a day.
    struct {
        const char *name;
        const char *value;
        int result;
    } keep_alive[] = {
        {"keep_alive", "yes", 1},        {"keep_alive", "no", 1},
        {"keep_alive", "maybe", 0},      {"keep_alive", nullptr, 0},
        {"keep_alive_timeout", "0", 1},  {"keep_alive_timeout", "86400", 1},
        {"keep_alive_timeout", "86401", 0}, {"keep_alive_timeout", "-1", 0},
        {"keep_alive_timeout", "5s", 0}, {"keep_alive_timeout", "", 0},
    };
    for (const auto &c : keep_alive) {
        EXPECT_EQ(websvr_set_option(ctx, c.name, c.value), c.result) << c.name << c.value;
    }
    // The refused texts replaced 86400, and a refused text reads back as the default of 5.
    EXPECT_EQ(keep_alive_timeout_seconds(ctx), 5) << "a refused value reads as the default";
    EXPECT_EQ(websvr_set_option(ctx, "keep_alive_timeout", "12"), 1);
    EXPECT_EQ(keep_alive_timeout_seconds(ctx), 12);
    take_messages();

    // An absent value is refused without harm where it makes no sense.
    for (const char *name : {"ports", "max_threads", "acl", "admin_uri", "ssl_cert"}) {
        EXPECT_EQ(websvr_set_option(ctx, name, nullptr), 0) << name;
        EXPECT_EQ(websvr_get_option(ctx, name), nullptr);
    }
    EXPECT_EQ(ctx->max_threads, 0);
    take_messages();
}

TEST_F(CoreContext, PortsSetterOpensAndReplacesListeners) {
    // Port 0 lets the system choose, so both items open separate listeners.
    EXPECT_EQ(websvr_set_option(ctx, "ports", "127.0.0.1:0,127.0.0.1:0"), 1);
    EXPECT_EQ(ctx->num_listeners, 2);
    // The listener address is kept in network order.
    EXPECT_EQ(ctx->listeners[0].lsa.sin.addr, host_to_net32(0x7f000001));
    EXPECT_EQ(ctx->listeners[0].is_ssl, 0);

    // Ten items: the tenth is refused, nine stay open.
    EXPECT_EQ(websvr_set_option(ctx, "ports",
                                "127.0.0.1:0,127.0.0.1:0,127.0.0.1:0,127.0.0.1:0,"
                                "127.0.0.1:0,127.0.0.1:0,127.0.0.1:0,127.0.0.1:0,"
                                "127.0.0.1:0,127.0.0.1:0"),
              0);
    // The tenth item is refused and the nine before it stay open.
    EXPECT_EQ(ctx->num_listeners, 9);
    auto messages = take_messages();
    EXPECT_TRUE(has_message(messages, "Too many listeninig sockets"));

    // A TLS item before any certificate: refused, earlier items kept.
    EXPECT_EQ(websvr_set_option(ctx, "ports", "127.0.0.1:0,127.0.0.1:0s"), 0);
    // The first item is opened before the TLS item is refused, leaving one listener.
    EXPECT_EQ(ctx->num_listeners, 1);
    messages = take_messages();
    EXPECT_TRUE(has_message(
        messages, "cannot add SSL socket, please specify -ssl_cert option BEFORE -ports option"));

    // "web" is not a port, so no listener remains, yet the text is still stored.
    EXPECT_EQ(websvr_set_option(ctx, "ports", "web"), 0);
    EXPECT_EQ(ctx->num_listeners, 0);
    messages = take_messages();
    EXPECT_TRUE(has_message(messages, "cannot bind to web"));
    EXPECT_STREQ(websvr_get_option(ctx, "ports"), "web");
}

// Runs process_command_line on argv; returns (stdout, stderr).
static std::pair<std::string, std::string> run_command_line(websvr_context *ctx,
                                                            std::vector<std::string> args) {
    // argv ends with a null pointer, as process_command_line expects.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    process_command_line(ctx, argv.data());
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    return {out, err};
}

// Removes leftovers from earlier runs, ignoring errors, then recreates the directory empty.
static fs::path fresh_dir(const char *name) {
    fs::path dir = fs::path(testing::TempDir()) / name;
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    return dir;
}

TEST_F(CoreContext, ConfigFileThenCommandLine) {
    fs::path dir = fresh_dir("core_config");
    std::string conf = (dir / "my.conf").string();
    std::ofstream(conf, std::ios::binary) << "# a comment\n"
                                             "\n"
                                             "idle_time 7 # web\n"
                                             "index_files a.html\n"
                                             "dir_list\n"
                                             "cgi_ext .x\n";
    // The command line names the file as its last argument, and -index_files still overrides the
    // file's value.
    auto [out, err] = run_command_line(ctx, {"prog", "-index_files", "b.html", conf});
    EXPECT_EQ(out, "Loading config file " + conf + "\n");
    EXPECT_EQ(err, conf + ": line 5 is invalid\n");
    EXPECT_STREQ(websvr_get_option(ctx, "idle_time"), "7 ");
    EXPECT_STREQ(websvr_get_option(ctx, "index_files"), "b.html");    // command line wins
    EXPECT_STREQ(websvr_get_option(ctx, "cgi_ext"), ".cgi,.pl,.php"); // not read

    // A rejected value stops the file; the command line still applies.
    std::ofstream(conf, std::ios::binary) << "max_threads 5\nnosuch 1\nidle_time 3\n";
    std::tie(out, err) = run_command_line(ctx, {"prog", "-dir_list", "no", conf});
    EXPECT_EQ(ctx->max_threads, 5);
    EXPECT_STREQ(websvr_get_option(ctx, "idle_time"), "7 ");
    EXPECT_STREQ(websvr_get_option(ctx, "dir_list"), "no");
    EXPECT_TRUE(has_message(take_messages(), "websvr_set_option: No such option: [nosuch]"));

    // A command-line option that fails stops the rest of the command line.
    std::tie(out, err) = run_command_line(ctx, {"prog", "-bogus", "1", "-ssi_ext", ".z", conf});
    EXPECT_STREQ(websvr_get_option(ctx, "ssi_ext"), ".shtml,.shtm");
    take_messages();
}

// A named file that cannot be opened leaves everything unapplied, even -max_threads 5 given before
// it, and prints no loading line.
TEST_F(CoreContext, MissingNamedFileLeavesCommandLineUnapplied) {
    fs::path dir = fresh_dir("core_config_missing");
    std::string missing = (dir / "nosuch.conf").string();
    auto [out, err] = run_command_line(ctx, {"prog", "-max_threads", "5", missing});
    EXPECT_EQ(out, "");
    EXPECT_EQ(err.rfind("cannot open config file " + missing + ": ", 0), 0u) << err;
    EXPECT_EQ(ctx->max_threads, 100);
}

// With no file named, crvnwebserver.conf in argv[0]'s directory is read, then the command-line
// options apply.
TEST_F(CoreContext, DefaultFileBesideTheProgramPath) {
    fs::path dir = fresh_dir("core_config_default");
    // The file uses CRLF line ends, and they do not end up in the stored values.
    std::ofstream((dir / "crvnwebserver.conf").string(), std::ios::binary)
        << "ssi_ext .y\r\n\r\nmime_types x=a/b\r\n";
    std::string program = (dir / "crvnwebserver").string();
    auto [out, err] = run_command_line(ctx, {program, "-dir_list", "no"});
    EXPECT_EQ(out, "Loading config file " + (dir / "crvnwebserver.conf").string() + "\n");
    EXPECT_EQ(err, "");
    EXPECT_STREQ(websvr_get_option(ctx, "ssi_ext"), ".y");
    EXPECT_STREQ(websvr_get_option(ctx, "mime_types"), "x=a/b");
    EXPECT_STREQ(websvr_get_option(ctx, "dir_list"), "no");

    // No file beside a program in another directory: silently nothing.
    std::tie(out, err) = run_command_line(ctx, {(dir / "sub" / "prog").string(), "-dir_list", "1"});
    EXPECT_EQ(out + err, "");
    EXPECT_STREQ(websvr_get_option(ctx, "dir_list"), "1");
}
