"""Values an option does not take, set through the administration page: the
page says so in red, the previous value stays and goes on serving."""

import html
import os
import re
import socket
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crvn_testlib import (IS_WINE, case, check, check_equal, check_no_unexpected_errors,  # noqa: E402
                          host_path, kill_server, main, raw_request, remove_server_dir,
                          start_server, stop_server)

PAGE = b"still served\n"


def post(srv, name, value):
    body = urllib.parse.urlencode([("o", name), ("v", value)]).encode()
    head = ("POST /admin HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n"
            % (srv.port, len(body)))
    return raw_request(srv.port, head.encode() + body)


def shown(page, name):
    m = re.search(rb"name=o value='%s'><input type=text name=v value='([^']*)'"
                  % re.escape(name.encode()), page)
    check(m is not None, page[:300])
    return m.group(1).decode()


@case
def refused_values_are_not_stored_and_the_server_keeps_serving():
    srv = start_server(options=[("admin_uri", "/admin"), ("admin_open", "yes"),
                                ("acl", "+127.0.0.1")],
                       files={"page.txt": PAGE.decode()})
    busy = socket.socket()
    try:
        busy.bind(("127.0.0.1", 0))
        busy.listen(1)
        busy_item = "127.0.0.1:%d" % busy.getsockname()[1]
        ports = "127.0.0.1:%d" % srv.port
        missing_dir = host_path(os.path.join(srv.dir, "no", "such", "dir"))
        refused = [
            ("ports", "abc", "cannot listen on abc: not a port number"),
            ("ports", "127.0.0.1:99999",
             "cannot listen on 127.0.0.1:99999: port out of range 1-65535"),
            # Windows refuses a port another socket holds as access denied.
            ("ports", ports + "," + busy_item, "cannot listen on %s: %s" % (
                busy_item, "access denied" if IS_WINE else "address already in use")),
            ("max_threads", "-5", "max_threads: expecting a whole number from 1 to 10000: [-5]"),
            ("idle_time", "abc", "idle_time: expecting a whole number from 0 to 86400: [abc]"),
            ("dir_list", "maybe", "dir_list: expecting yes or no: [maybe]"),
            ("root", missing_dir, "root: no such directory: [%s]" % missing_dir),
            # A list that does not parse must not replace one that does.
            ("acl", "-0.0.0.0/0, +127.0.0.1", "check_acl: flag must be + or -: [ +127.0.0.1]"),
        ]
        for name, value, reason in refused:
            page = post(srv, name, value)
            before_table = page.split(b"<table", 1)[0]
            # The red line, and under it the reasons the error log has.
            check(b'<p style="background: red">Error setting option "%s"</p>' % name.encode()
                  in before_table and b"Saved" not in before_table and
                  b'<p style="background: red">%s</p>' % html.escape(reason).encode()
                  in before_table,
                  "%s=%s: %r" % (name, value, before_table[-200:]))
            previous = {"ports": ports, "max_threads": "100", "idle_time": "1", "dir_list": "yes",
                        "root": host_path(srv.docroot), "acl": "+127.0.0.1"}[name]
            check_equal(shown(page, name), previous, "%s after %r" % (name, value))
            status = raw_request(srv.port, b"GET /page.txt HTTP/1.0\r\n\r\n")
            check(status.startswith(b"HTTP/1.1 200 OK\r\n") and status.endswith(PAGE),
                  "served after %s=%s: %r" % (name, value, status[:100]))
        stop_server(srv)
        allowed = [r"^%s$" % re.escape(r) for r in (reason for _, _, reason in refused)]
        allowed += [r"^websvr_set_option\((ports|max_threads|idle_time|dir_list|root|acl)\): "
                    r"failure$", r"^websvr_open_listening_port\(\d+\): "]
        check_no_unexpected_errors(srv, allowed)
        with open(srv.error_log) as f:
            log = f.read()
        for _, _, reason in refused:
            check(reason in log, "not in the error log: %s" % reason)
    finally:
        busy.close()
        kill_server(srv)
        remove_server_dir(srv)


main()
