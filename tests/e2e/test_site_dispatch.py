"""Request dispatch end to end: exact refusals, the directory redirect,
path traversal, DELETE and the administration page."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from site_lib import (WINE, Checks, Server, curl, error_response, get, host_path, raw,
                      run_program, split_response, without_date)

t = Checks()
get_with_date = get


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_password_file(path, realm, user, password):
    run_program(["-A", host_path(path), realm, user, password])


def exact_answers(srv):
    p = srv.port

    def get(port, path, method="GET"):
        return without_date(get_with_date(port, path, method))
    t.equal("404", get(p, "/nothing.txt"), error_response(404, "Not Found", "File not found"))
    forbidden = error_response(403, "Forbidden", "Access Forbidden")
    t.equal("403 .htpasswd", get(p, "/.htpasswd"), forbidden)
    t.equal("403 .htpasswd absent", get(p, "/sub/.htpasswd"), forbidden)
    t.equal("403 .htpasswd in a name", get(p, "/x.htpasswd.txt"), forbidden)
    t.equal("403 .HTPASSWD", get(p, "/.HTPASSWD"), forbidden)
    t.equal("403 listing denied", get(p, "/nolist/"),
            error_response(403, "Directory Listing Denied", "Directory listing denied"))
    t.equal("301", get(p, "/nolist"),
            b"HTTP/1.1 301 Moved Permanently\r\nLocation: /nolist/\r\n\r\n")
    t.equal("301 query dropped", get(p, "/nolist?x=1"),
            b"HTTP/1.1 301 Moved Permanently\r\nLocation: /nolist/\r\n\r\n")
    t.equal("501 HEAD cgi", get(p, "/script.cgi", "HEAD"),
            error_response(501, "Not Implemented", "Method HEAD is not implemented"))
    status, _, body = split_response(get(p, "/withindex/"))
    t.equal("index file", (status, body), ("HTTP/1.1 200 OK", b"<p>index</p>\n"))
    status, _, _ = split_response(get(p, "/prot/.htpasswd"))
    t.equal("protected directory challenges", status, "HTTP/1.1 401 Unauthorized")
    out = curl("-i", "--digest", "-u", "alice:wonder", srv.url("/prot/.htpasswd"))
    last = out[out.rindex(b"HTTP/1.1 "):]
    t.check("existing .htpasswd refused", without_date(last) == forbidden, out[-200:])
    t.check("password file exists", os.path.getsize(os.path.join(srv.workdir, "root", "prot",
                                                                   ".htpasswd")) > 0)
    status, _, _ = split_response(get(p, "/nothing.txt", "DELETE"))
    t.equal("DELETE without credentials", status, "HTTP/1.1 401 Unauthorized")


def redirect_followed(srv):
    out = curl("-L", "-i", srv.url("/withindex"))
    t.check("curl -L follows the redirect",
            without_date(out).startswith(b"HTTP/1.1 301 Moved Permanently\r\n"
                                         b"Location: /withindex/\r\n\r\n")
            and b"HTTP/1.1 200 OK" in out and out.endswith(b"<p>index</p>\n"), out)
    eff = curl("-L", "-o", os.devnull, "-w", "%{url_effective} %{http_code}",
               srv.url("/withindex"))
    t.equal("curl -L lands on the slash", eff,
            ("%s 200" % srv.url("/withindex/")).encode())


TRAVERSALS = [
    "/../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E/secret.txt", "/..%2fsecret.txt",
    "/..%5csecret.txt", "/..\\secret.txt", "/%2e%2e%5csecret.txt", "//..//secret.txt",
    "/sub/../../secret.txt", "/sub/%2e%2e/%2e%2e/secret.txt", "/./../secret.txt",
    "/.%2e/secret.txt", "/%252e%252e/secret.txt", "/sub/..%2f..%2fsecret.txt",
    "/\\..\\..\\secret.txt", "/%5c%2e%2e%5csecret.txt", "/.../secret.txt",
    "/sub/....//....//secret.txt", "/%2e%2e/%2e%2e/%2e%2e/secret.txt", "/..%00/secret.txt",
]


def traversal(srv):
    for uri in TRAVERSALS:
        resp = raw(srv.port, ("GET %s HTTP/1.1\r\n\r\n" % uri).encode())
        t.check("traversal %s" % uri, resp.startswith(b"HTTP/1.1 ") and b"SECRET" not in resp,
                resp[:200])
    resp = get(srv.port, "/%2e%2e/x")
    t.equal("/%2e%2e/x maps to x under the root", split_response(resp)[2], b"inside\n")
    # A dot pair takes the segment before it: /sub/../x names /x, and
    # /sub/../sub/a.txt names /sub/a.txt.
    resp = get(srv.port, "/sub/%2e%2e/x")
    t.equal("/sub/%2e%2e/x", split_response(resp)[2], b"inside\n")
    resp = get(srv.port, "/sub/%2e%2e/sub/./a.txt")
    t.equal("/sub/%2e%2e/sub/./a.txt", split_response(resp)[2], b"a\n")


def delete(srv, root):
    write(os.path.join(root, "gone.txt"), b"bye\n")
    out = curl("-i", "-X", "DELETE", "--digest", "-u", "alice:wonder", srv.url("/gone.txt"))
    # "Error 200: OK" is the body a deletion gets.
    t.check("DELETE with credentials", without_date(out[out.rindex(b"HTTP/1.1 "):]) ==
            error_response(200, "OK", ""), out[-300:])
    t.check("DELETE removed the file", not os.path.exists(os.path.join(root, "gone.txt")))
    out = curl("-i", "-X", "DELETE", "--digest", "-u", "alice:wonder", srv.url("/gone.txt"))
    t.check("DELETE of a missing file", without_date(out[out.rindex(b"HTTP/1.1 "):]) ==
            error_response(404, "Not Found", "File not found"), out[-300:])


# The title and character set follow the heading, so the page's own bytes
# stay as they are; the notes follow the end of the document.
ADMIN_HEAD = (b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nCache-Control: no-store\r\n"
              b"X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
              b"X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n\r\n"
              b"<html><body><h1>Webserver v. 1.0.1.2</h1>"
              b"<title>Corvane WebServer configuration</title><meta charset=\"utf-8\">")
PROXY_NOTE = (b"<p>Behind a proxy on this machine, this page needs a password "
              b"(<code>protect</code>): it sees the proxy's requests, not the browser's, and "
              b"cannot tell them apart from local ones.</p>")


def post(port, body, extra=""):
    req = ("POST /admin HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: %d\r\n%s\r\n" % (len(body), extra)).encode() + body
    return without_date(raw(port, req))


def admin(srv):
    p = srv.port
    page = without_date(get(p, "/admin"))
    t.check("admin page head", page.startswith(ADMIN_HEAD + b"<table border=\"1\"><tr><th>"
                                                 b"Option</th><th>Description</th>"
                                                 b"<th colspan=2>Value</th></tr>"), page[:300])
    conf = (os.path.join(srv.workdir, "crvnwebserver.conf").encode() if not WINE
            else b"crvnwebserver.conf")
    t.check("admin page end with its notes", re.search(
        b"</table></body></html><p>Changes made here last until the server restarts. Lasting "
        b"changes go in the configuration file, <code>[^<]*" + re.escape(conf) +
        b"</code>, and take effect at the next start.</p>" + re.escape(PROXY_NOTE) + b"$",
        page), page[-600:])
    t.check("admin row", b"<tr><td>max_threads</td><td>Maximum simultaneous threads to spawn"
            b"</td><td colspan=2><form method=post><input type=hidden name=o value='max_threads'>"
            b"<input type=text name=v value='100'> <input type=submit value=save></form></td>"
            b"</tr>" in page, page[:600])
    t.equal("admin rows", page.count(b"<form method=post>"), 26)

    page = post(p, b"o=max_threads&v=50")
    t.check("saved line", page.startswith(
        ADMIN_HEAD + b"<p style=\"color: green\">Saved: max_threads=50</p><table"), page[:200])
    t.check("saved value shown", b"name=o value='max_threads'><input type=text name=v "
            b"value='50'>" in page)
    page = post(p, b"o=nosuch&v=1")
    t.check("error line", page.startswith(
        ADMIN_HEAD + b"<p style=\"background: red\">Error setting option \"nosuch\"</p>"
        b"<p style=\"background: red\">websvr_set_option: No such option: [nosuch]</p><table"),
        page[:200])
    page = post(p, b"v=1")
    t.check("error line without a name", page.startswith(
        ADMIN_HEAD + b"<p style=\"background: red\">Error setting option \"(null)\"</p>"),
        page[:200])
    page = post(p, b"o=cgi_interp")
    t.check("saved without a value", page.startswith(
        ADMIN_HEAD + b"<p style=\"color: green\">Saved: cgi_interp=NULL</p>"), page[:200])

    resp = raw(p, b"POST /admin HTTP/1.1\r\n\r\n")
    t.equal("411 on POST", without_date(resp), error_response(411, "Length Required", ""))
    resp = raw(p, b"POST /admin HTTP/1.1\r\nContent-Length: 5\r\nExpect: nonsense\r\n\r\n")
    t.equal("417 on POST", without_date(resp), error_response(417, "Expectation Failed", ""))

    # The interim answer comes before the body is sent.
    import socket
    body = b"o=idle_time&v=7"
    with socket.create_connection(("127.0.0.1", p), timeout=15) as s:
        s.sendall(b"POST /admin HTTP/1.1\r\nContent-Length: %d\r\nExpect: 100-continue\r\n\r\n"
                  % len(body))
        first = b""
        while not first.endswith(b"\r\n\r\n") and len(first) < 100:
            b = s.recv(1)
            if not b:
                break
            first += b
        t.equal("100 Continue", first, b"HTTP/1.1 100 Continue\r\n\r\n")
        s.sendall(body)
        rest = b""
        while True:
            b = s.recv(65536)
            if not b:
                break
            rest += b
    t.check("saved after 100 Continue", without_date(rest).startswith(
        ADMIN_HEAD + b"<p style=\"color: green\">Saved: idle_time=7</p>"), rest[:200])

    evil = "<script>alert(1)</script>&\"'x y"
    from urllib.parse import quote
    page = post(p, ("o=auth_realm&v=" + quote(evil)).encode())
    esc = b"&lt;script&gt;alert(1)&lt;/script&gt;&amp;&quot;&#39;x y"
    t.check("saved line escaped", b"Saved: auth_realm=" + esc + b"</p>" in page, page[:300])
    t.check("value escaped", b"name=v value='" + esc + b"'>" in page)
    t.check("no raw markup", b"<script>" not in page)
    page = post(p, ("o=" + quote("<b>") + "&v=1").encode())
    t.check("error line escaped", b"Error setting option \"&lt;b&gt;\"</p>" in page, page[:300])
    t.check("GET /admin shows the new value", b"value='" + esc + b"'" in get(p, "/admin"))

    post(p, b"o=auth_PUT")
    out = curl("-i", "-X", "DELETE", "--digest", "-u", "alice:wonder", srv.url("/x"))
    t.check("DELETE refused once auth_PUT is unset",
            out.startswith(b"HTTP/1.1 401 Unauthorized\r\n") and b"200 OK" not in out, out)

    # The listeners are replaced while the master thread still waits on them:
    # the same address is bound again at once and goes on serving.
    for i in range(3):
        page = post(p, b"o=ports&v=127.0.0.1:%d" % p)
        t.check("ports set again %d" % i, b"Saved: ports=127.0.0.1:%d</p>" % p in page, page[:200])
        t.check("served after ports set again %d" % i, get(p, "/x").endswith(b"\r\n\r\ninside\n"))
    with open(srv.error_log, "rb") as f:
        t.check("listener bound again", b"cannot bind" not in f.read())


def populate(tmp, root):
    write(os.path.join(tmp, "secret.txt"), b"SECRET\n")
    write(os.path.join(root, "x"), b"inside\n")
    write(os.path.join(root, "sub", "a.txt"), b"a\n")
    write(os.path.join(root, "withindex", "index.html"), b"<p>index</p>\n")
    write(os.path.join(root, "script.cgi"), b"#!/bin/sh\n")
    os.makedirs(os.path.join(root, "nolist"))
    os.makedirs(os.path.join(root, "prot"))
    make_password_file(os.path.join(tmp, "put.passwd"), "site", "alice", "wonder")
    make_password_file(os.path.join(root, "prot", ".htpasswd"), "site", "alice", "wonder")


def main():
    srv = None
    try:
        srv = Server({"dir_list": "no", "admin_uri": "/admin", "admin_open": "yes",
                      "auth_realm": "site", "auth_PUT": "put.passwd"}, populate)
        exact_answers(srv)
        redirect_followed(srv)
        traversal(srv)
        delete(srv, srv.root)
        admin(srv)
        srv.stop_and_check(t)
        with open(srv.error_log, "rb") as f:
            log = f.read()
        t.check("no truncation in the error log", b"vsnprintf" not in log)
    finally:
        if srv is not None:
            srv.stop()
            srv.remove()
    t.finish()


main()
