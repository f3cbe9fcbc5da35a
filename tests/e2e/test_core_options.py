"""Program entry, usage text, configuration file and command line, and the
clean stop of the foreground server."""

import hashlib
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crvn_testlib import (ERROR_LINE, IS_WINE, case, check, check_equal, curl, free_port, kill_server,  # noqa: E402
                          launch, main, prepare_server, read_error_log, remove_server_dir,
                          run_program, start_server, stop_server, wait_for_port)

ROWS = [
    ("root", "\tWeb root directory", None),
    ("index_files", "Index files", "index.html,index.htm,index.cgi"),
    ("ssl_cert", "SSL certificate file", None),
    ("ports", "Listening ports", None),
    ("dir_list", "Directory listing", "yes"),
    ("protect", "URI to htpasswd mapping", None),
    ("cgi_ext", "CGI extensions", ".cgi,.pl,.php"),
    ("cgi_interp", "CGI interpreter to use with all CGI scripts", None),
    ("cgi_env", "Custom CGI enviroment variables", None),
    ("ssi_ext", "SSI extensions", ".shtml,.shtm"),
    ("auth_realm", "Authentication domain name", "mydomain.com"),
    ("auth_gpass", "Global passwords file", None),
    ("auth_PUT", "PUT,DELETE auth file", None),
    ("access_log", "Access log file", None),
    ("error_log", "Error log file", None),
    ("activity_log", "Activity/Debug log file", None),
    ("aliases", "Path=URI mappings", None),
    ("admin_uri", "Administration page URI", None),
    ("admin_open", "Serve the administration page without a password (yes/no)", "no"),
    ("acl", "\tAllow/deny IP addresses/subnets", None),
    ("max_threads", "Maximum simultaneous threads to spawn", "100"),
    ("idle_time", "Time in seconds connection stays idle", "10"),
    ("mime_types", "Comma separated list of ext=mime_type pairs", None),
    ("keep_alive", "Keep connections open between requests (yes/no)", "no"),
    ("keep_alive_timeout", "Seconds an open connection waits for its next request", "5"),
    ("serving_loops", "Connection loops answering requests (0: one per processor core)", "0"),
]


def expected_usage_body():
    lines = ["  -A <htpasswd_file> <realm> <user> <passwd>",
             "  -check [<config_file>]\tCheck the configuration and exit",
             "  -version\tShow the version and exit"]
    for name, description, default in ROWS:
        line = "  -%s\t%s" % (name, description)
        if default is not None:
            line += ' (default: "%s")' % default
        lines.append(line)
    return "\n".join(lines) + "\n"


@case
def usage_text_for_help_and_bad_command_lines():
    # (arguments, the line that says what was not understood)
    for args, first in ((["-desktop", "--help"], None), (["-desktop", "-h"], None),
                        (["-desktop", "-ports"], "option -ports needs a value"),
                        (["-desktop", "-bogus", "1"], "unknown option -bogus"),
                        (["-desktop", "a.conf", "b.conf"], "unexpected argument b.conf"),
                        (["-Axyz"], None), (["-A", "f", "realm", "user"], None)):
        srv = prepare_server(default_options=False)
        try:
            code, out, err = run_program(args, srv)
            check_equal(code, 1, "exit status of %r" % args)
            if first is not None:
                line, _, err = err.partition("\n")
                check_equal(line, first, "first line for %r" % args)
            banner, _, body = err.partition("\n")
            check(banner.strip() != "", "banner line")
            check_equal(body, expected_usage_body(), "usage text of %r" % args)
        finally:
            kill_server(srv)
            remove_server_dir(srv)


@case
def desktop_mode_reads_config_beside_program_and_stops_on_sigint():
    srv = start_server()
    try:
        code, answer = curl(srv, "/none.txt")
        check(code == 0 and answer.startswith(b"HTTP/1.1 404 Not Found\r\n"), answer[:80])
        stop_server(srv, signal.SIGINT)
        out = srv.stdout().strip().split("\n")
        check(out[0].startswith("Loading config file ") and out[0].endswith("crvnwebserver.conf"),
              out)
        check_equal(out[1:], ["listening on http://127.0.0.1:%d/" % srv.port], "after the file")
    finally:
        kill_server(srv)
        remove_server_dir(srv)


@case
def desktop_mode_stops_on_sigterm():
    if IS_WINE:
        return  # wine ends a program on SIGTERM without its console handler
    srv = start_server()
    try:
        stop_server(srv, signal.SIGTERM)
    finally:
        kill_server(srv)
        remove_server_dir(srv)


@case
def command_line_overrides_config_and_names_another_file():
    srv = prepare_server()
    try:
        file_port, line_port = free_port(), free_port()
        with open(os.path.join(srv.dir, "my.conf"), "w") as f:
            f.write("idle_time 1\nports 127.0.0.1:%d\n" % file_port)
        launch(srv, ["-desktop", "-ports", "127.0.0.1:%d" % line_port, "my.conf"])
        check(wait_for_port(line_port, srv.proc), "listens on the port of the command line")
        check(not wait_for_port(file_port, srv.proc, timeout=1), "the port of my.conf was replaced")
        stop_server(srv)
        check("Loading config file my.conf" in srv.stdout(), srv.stdout())
    finally:
        kill_server(srv)
        remove_server_dir(srv)


@case
def config_file_faults_stop_the_start_and_are_named():
    # (lines after the defaults, the line on stderr and in the error log)
    cases = [
        (["bogus_option 1", "dir_list no"],
         "crvnwebserver.conf: line 6: no such option: bogus_option"),
        (["Ports 8081"], "crvnwebserver.conf: line 6: no such option: Ports"),
        (["aliases /a=/web/a,/b"], "crvnwebserver.conf: line 6: Invalid list "
         "specified: [/a=/web/a,/b], expecting key1=value1,key2=value2,..."),
        (["# comment", "", "cgi_ext .x # trailing comment", "ports"],
         "crvnwebserver.conf: line 9 is invalid: no value after ports"),
    ]
    for lines, message in cases:
        srv = prepare_server(config_lines=lines)
        try:
            code, _, err = run_program(["-desktop"], srv)
            check_equal(code, 1, "exit status for %r" % lines)
            first = err.split("\n")[0]
            check(first.startswith("crvnwebserver: ") and first.endswith(message),
                  "%r not on stderr %r" % (message, err))
            messages = [ERROR_LINE.match(x).group(3) for x in read_error_log(srv)
                        if ERROR_LINE.match(x)]
            check(any(m.endswith(message) for m in messages), "%r not in %r" % (message, messages))
        finally:
            kill_server(srv)
            remove_server_dir(srv)


@case
def password_file_mode():
    srv = prepare_server(default_options=False)
    try:
        code, _, err = run_program(["-A", "pw.txt", "myrealm", "joe", "secret"], srv)
        check_equal(code, 0, "exit status (stderr %r)" % err)
        with open(os.path.join(srv.dir, "pw.txt")) as f:
            content = f.read().replace("\r\n", "\n")
        ha1 = hashlib.md5(b"joe:myrealm:secret").hexdigest()
        check_equal(content, "joe:myrealm:%s\n" % ha1, "password file")
    finally:
        remove_server_dir(srv)


main()
