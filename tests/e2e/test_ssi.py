"""Server-side includes through the real server: include forms, nesting and
its depth limit, exec, tags that are not directives, failures that are
logged while the page goes on."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crvn_testlib as t  # noqa: E402

HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
LONG_TAG = "<!--#" + "".join(chr(ord("a") + i % 26) for i in range(4995))
EXEC = "cmd /c echo from exec" if t.IS_WINE else "echo from exec; echo second line"

PAGES = {
    "inc/head.html": "<h1>Head</h1>",
    "virtual.shtml": "<p>before</p><!--#include virtual=\"/inc/head.html\" --><p>after</p>",
    "nested/part.shtm": "[part <!--#include virtual=\"/inc/head.html\" -->]",
    "nested/page.shtml": "page <!--#include \"part.shtm\" --> end",
    "self.shtml": "A<!--#include \"self.shtml\" -->B",
    "exec.shtml": "<pre><!--#exec \"" + EXEC + "\" --></pre>",
    "plain.shtml": "<b>bold</b> <p>x <!-- note --> <br/> 1 < 2 > 0 <!-- #not-a-directive -->",
    "unknown.shtml": "one <!--#echo var=\"DATE_LOCAL\" -->two",
    "unfinished.shtml": "text <!--#include virtual=\"/inc/head.html\"",
    "longtag.shtml": LONG_TAG + " then text",
    "broken.shtml": "1<!--#include virtual=\"/no/such.html\" -->2<!--#include bad -->3"
                    "<!--#exec nothing -->4",
}

SERVER = None


def site():
    global SERVER
    if SERVER is None:
        SERVER = t.start_server(files=PAGES)
    return SERVER


def page(name):
    return t.without_date(t.raw_request(site().port,
                                        ("GET /%s HTTP/1.1\r\nHost: x\r\n\r\n" % name).encode(),
                                        timeout=20))


def check_page(name, body):
    t.check_equal(page(name), HEAD + body, name)


@t.case
def virtual_include():
    check_page("virtual.shtml", b"<p>before</p><h1>Head</h1><p>after</p>")


@t.case
def relative_include_of_an_ssi_file_is_scanned():
    check_page("nested/page.shtml", b"page [part <h1>Head</h1>] end")


@t.case
def self_include_stops_after_ten_levels():
    check_page("self.shtml", b"A" * 11 + b"B" * 11)


@t.case
def exec_of_a_shell_command():
    raw = page("exec.shtml").replace(b"\r\n", b"\n")
    expected = b"from exec\n" if t.IS_WINE else b"from exec\nsecond line\n"
    t.check_equal(raw, HEAD.replace(b"\r\n", b"\n") + b"<pre>" + expected + b"</pre>", "exec")


@t.case
def ordinary_tags_and_comments_pass_through():
    check_page("plain.shtml", PAGES["plain.shtml"].encode())


@t.case
def unknown_command_is_dropped():
    check_page("unknown.shtml", b"one two")


@t.case
def unfinished_tag_is_written():
    check_page("unfinished.shtml", PAGES["unfinished.shtml"].encode())


@t.case
def oversized_tag_loses_its_first_4094_bytes():
    check_page("longtag.shtml", (LONG_TAG + " then text")[4094:].encode())


@t.case
def failures_inside_a_page_keep_the_fixed_head():
    check_page("broken.shtml", b"1234")


@t.case
def every_failure_is_logged_once():
    srv = site()
    t.stop_server(srv)
    lines = t.read_error_log(srv)
    root = t.host_path(srv.docroot)
    sep = "\\" if t.IS_WINE else "/"

    def count(fragment):
        return sum(1 for line in lines if fragment in line)

    t.check_equal(count("SSI #include level is too deep (" + root + sep + "self.shtml)"), 1,
                  "depth line")
    t.check_equal(count("GET /unknown.shtml: " + root + sep + "unknown.shtml: unknown SSI "
                        "command: \"<!--#echo var=\"DATE_LOCAL\" -->\""), 1, "unknown line")
    t.check_equal(count("GET /longtag.shtml: " + root + sep + "longtag.shtml: SSI tag is too "
                        "large"), 1, "too-large line")
    t.check_equal(count("GET /broken.shtml: Cannot open SSI #include: [ virtual=\"/no/such.html"
                        "\" -->]: fopen(" + root + sep + "no" + sep + "such.html): "), 1, "open line")
    t.check_equal(count("GET /broken.shtml: Bad SSI #include: [ bad -->]"), 1, "bad include")
    t.check_equal(count("GET /broken.shtml: Bad SSI #exec: [ nothing -->]"), 1, "bad exec")
    t.check_equal(len(lines), 6, "error log lines: %r" % lines)


if __name__ == "__main__":
    try:
        t.main()
    finally:
        if SERVER is not None:
            t.kill_server(SERVER)
            t.remove_server_dir(SERVER)
