"""Static files end to end: MIME types, the whole-file head with HTTP dates,
HEAD, conditional GET (If-None-Match, If-Modified-Since, with curl and a
browser's cache), and byte ranges: one range as a plain 206, several read
back with a multipart parser, and the limits (416, merging, whole file)."""
import calendar
import email.utils
import os
import re
import subprocess
import sys
import tempfile
import time
from email import policy
from email.parser import BytesParser

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from site_lib import Checks, Server, curl, error_response, get, raw, split_response, without_date
from crvn_testlib import connect, log_lines, read_all, read_response
from test_sec_admin import chromium

t = Checks()
SIZE = 10000
CONTENT = bytes(ord("a") + (i * 7 + i // 26) % 26 for i in range(SIZE))
GIB = 1 << 30
BIG = 5 * GIB
MARK_4G = b"over-four-gib"
MARK_END = b"the-very-end"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def populate(tmp, root):
    write(os.path.join(root, "r.txt"), CONTENT)
    write(os.path.join(root, "empty.txt"), b"")
    write(os.path.join(root, "kept.txt"), b"version one!")
    for name in ("doc/a.HTML", "f.rar", "f.unknownext", "a.txt", "a.html", "p.PNG", "s.tgz"):
        write(os.path.join(root, name), b"x")
    # Sparse: only the two marks take space.
    with open(os.path.join(root, "big.bin"), "wb") as f:
        f.seek(4 * GIB + 5)
        f.write(MARK_4G)
        f.seek(BIG - len(MARK_END))
        f.write(MARK_END)


def content_type(srv, path):
    return split_response(get(srv.port, path))[1].get("content-type")


def mime(srv):
    cases = [("/doc/a.HTML", "text/html"), ("/f.rar", "application/x-arj-compressed"),
             ("/f.unknownext", "text/plain"), ("/a.txt", "text/plain"),
             ("/a.html", "text/html"), ("/p.PNG", "image/png"), ("/s.tgz", "application/x-tar-gz")]
    for path, want in cases:
        t.equal("type of %s" % path, content_type(srv, path), want)
    body = b"o=mime_types&v=.txt%3Dtext%2Fx-custom%2C.html%3Dapplication%2Fxhtml%2Bxml"
    raw(srv.port, b"POST /admin HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    for path, want in [("/a.txt", "text/x-custom"), ("/a.html", "application/xhtml+xml"),
                       ("/doc/a.HTML", "application/xhtml+xml"),
                       ("/f.rar", "application/x-arj-compressed")]:
        t.equal("mime_types: type of %s" % path, content_type(srv, path), want)
    raw(srv.port, b"POST /admin HTTP/1.1\r\nContent-Length: 12\r\n\r\no=mime_types")
    t.equal("mime_types cleared", content_type(srv, "/a.txt"), "text/plain")


HEAD_RE = re.compile(rb"^HTTP/1\.1 200 OK\r\nDate: ([^\r]+)\r\nLast-Modified: ([^\r]+)\r\n"
                     rb"Etag: \"([0-9a-f]+)\.([0-9a-f]+)\"\r\nContent-Type: text/plain\r\n"
                     rb"Content-Length: 10000\r\nConnection: close\r\nAccept-Ranges: bytes\r\n\r\n")


def whole_file(srv):
    mtime = int(os.stat(os.path.join(srv.root, "r.txt")).st_mtime)
    resp = get(srv.port, "/r.txt")
    m = HEAD_RE.match(resp)
    if not t.check("whole-file head", m is not None, resp[:300]):
        return None
    t.equal("whole-file body", resp[m.end():], CONTENT)
    t.equal("etag", (int(m.group(3), 16), int(m.group(4), 16)), (mtime & 0xffffffff, SIZE))
    lm = m.group(2).decode()
    # Both dates read as HTTP dates in UTC, whatever the server's time zone.
    when = email.utils.parsedate_to_datetime(lm)
    t.equal("Last-Modified as GMT", (lm.endswith(" GMT"), when.utcoffset() is not None and
                                     when.utcoffset().total_seconds(), when.timestamp()),
            (True, 0.0, float(mtime)))
    date = email.utils.parsedate_to_datetime(m.group(1).decode())
    t.check("Date is now, in GMT", m.group(1).endswith(b" GMT") and
            abs(date.timestamp() - time.time()) < 5, m.group(1))
    head = get(srv.port, "/r.txt", "HEAD")
    t.check("HEAD: same head, no data", HEAD_RE.fullmatch(head) is not None and
            head.split(b"\r\n")[2:] == resp[:m.end()].split(b"\r\n")[2:], head)
    return lm, mtime


def not_modified(lm, mtime):
    """A 304 for r.txt: its validators, no body and no lines about one."""
    return (b"HTTP/1.1 304 Not Modified\r\nLast-Modified: %s\r\nEtag: \"%x.%x\"\r\n"
            b"Connection: close\r\n\r\n" % (lm.encode(), mtime & 0xffffffff, SIZE))


def if_none_match(srv, lm, mtime):
    etag = '"%x.%x"' % (mtime & 0xffffffff, SIZE)
    # (request headers, whether the copy they name is current)
    cases = [
        (["If-None-Match: " + etag], True),
        (["If-None-Match: W/" + etag], True),  # compared weakly
        (['If-None-Match: "other", ' + etag], True),
        (['If-None-Match: W/"x" ,"y",' + etag + " "], True),
        (["If-None-Match: *"], True),
        (['If-None-Match: "%x.%x"' % (mtime & 0xffffffff, SIZE + 1)], False),
        (["If-None-Match: " + etag[1:-1]], False),  # no quotes: no entity tag
        # If-None-Match decides, and If-Modified-Since is then not looked at.
        (['If-None-Match: "other"', "If-Modified-Since: " + lm], False),
        (["If-None-Match: " + etag, "If-Modified-Since: 01 Jan 2001 00:00:00"], True),
    ]
    for headers, current in cases:
        resp = get(srv.port, "/r.txt", headers=headers)
        if current:
            t.equal("%r: 304" % headers, without_date(resp), not_modified(lm, mtime))
        else:
            t.check("%r: whole file" % headers, HEAD_RE.match(resp) is not None and
                    resp.endswith(CONTENT), resp[:200])
    resp = get(srv.port, "/r.txt", "HEAD", headers=["If-None-Match: " + etag])
    t.equal("HEAD with the tag: 304", without_date(resp), not_modified(lm, mtime))
    # Only GET and HEAD are answered from a cache's copy.
    resp = get(srv.port, "/r.txt", "POST", headers=["If-None-Match: " + etag])
    t.check("POST with the tag: the file", resp.endswith(CONTENT), resp[:200])

    # curl keeps the tag it got and sends it back alone.
    tags = os.path.join(tempfile.mkdtemp(prefix="crvn-etag-"), "etag.txt")
    first = curl("-i", "--etag-save", tags, srv.url("/r.txt"))
    t.check("curl --etag-save: the file", first.endswith(CONTENT), first[:200])
    again = curl("-i", "--etag-compare", tags, srv.url("/r.txt"))
    t.equal("curl --etag-compare: 304", without_date(again), not_modified(lm, mtime))


def if_modified_since(srv, lm, mtime):
    def ims(value):
        return get(srv.port, "/r.txt", headers=["If-Modified-Since: " + value])

    t.equal("IMS equal to Last-Modified: 304", without_date(ims(lm)), not_modified(lm, mtime))
    lm_later = email.utils.formatdate(mtime + 1, usegmt=True)
    t.equal("304 exact", without_date(ims(lm_later)), not_modified(lm, mtime))
    later = time.gmtime(mtime + 1)
    for fmt in ("%d/%b/%Y %H:%M:%S", "%d %b %Y %H:%M:%S", "%d-%b-%Y %H:%M:%S",
                "%d-%b-%y %H:%M:%S"):
        value = time.strftime(fmt, later)
        t.check("IMS form %s one second later" % fmt,
                ims(value).startswith(b"HTTP/1.1 304 "), value)
        value = time.strftime(fmt, time.gmtime(mtime))
        t.check("IMS form %s equal" % fmt, ims(value).startswith(b"HTTP/1.1 304 "), value)
        value = time.strftime(fmt, time.gmtime(mtime - 1))
        t.check("IMS form %s earlier" % fmt, ims(value).endswith(CONTENT), value)
    t.check("unreadable IMS: full", ims("yesterday").endswith(CONTENT))
    t.check("IMS earlier: full", ims("01 Jan 2001 00:00:00").endswith(CONTENT))


def multipart(resp):
    """(status line, [(Content-Type, Content-Range, data)], parser defects)."""
    status, headers, body = split_response(resp)
    msg = BytesParser(policy=policy.HTTP).parsebytes(
        b"Content-Type: " + headers.get("content-type", "").encode() + b"\r\n\r\n" + body)
    if not msg.is_multipart():
        return status, None, ["not multipart"]
    defects = list(msg.defects)
    parts = []
    for p in msg.iter_parts():
        defects += p.defects
        parts.append((p["Content-Type"], p["Content-Range"], p.get_payload(decode=True)))
    return status, parts, defects


def part(start, end, size=SIZE, content=CONTENT):
    return ("text/plain", "bytes %d-%d/%d" % (start, end, size), content[start:end + 1])


RANGE_CASES = [
    ("bytes=0-9, 20-29", [part(0, 9), part(20, 29)]),
    ("bytes=5-5,-1,0-0", [part(5, 5), part(9999, 9999), part(0, 0)]),
    ("bytes= 1 - 2 ,4-5", [part(1, 2), part(4, 5)]),
    # Unsatisfiable ranges drop out; overlapping and touching ones merge, in
    # the place of the first.
    ("bytes=50-59,0-9,20000-", [part(50, 59), part(0, 9)]),
    ("bytes=100-109,0-9,200-209,5-105", [part(0, 109), part(200, 209)]),
]

# One range: a plain 206 with exactly the bytes asked.
SINGLE_CASES = [
    ("bytes=0-99", 0, 99),
    ("bytes=-500", 9500, 9999),
    ("bytes=9000-", 9000, 9999),
    ("bytes=99-0", 0, 99),
    ("bytes=0-20000", 0, 9999),
    ("bytes=-20000", 0, 9999),
    ("bytes=0-9,x", 0, 9),
    ("bytes=x0-9", 0, 9),
    ("bytes=0-9,-", 0, 9),
    ("bytes=0-9,7", 0, 9),
    ("bytes=0-9,10-19,5-14", 0, 19),
    ("bytes=20000-30000,0-0", 0, 0),
    (",".join(["bytes=3-3"] + ["3-3"] * 99), 3, 3),
]


def single_head(start, end, size=SIZE):
    return re.compile(
        rb"^HTTP/1\.1 206 Partial Content\r\nDate: [^\r]+ GMT\r\nLast-Modified: [^\r]+ GMT\r\n"
        rb"Etag: \"[0-9a-f]+\.[0-9a-f]+\"\r\nContent-Type: text/plain\r\n" +
        (b"Content-Length: %d\r\nConnection: close\r\nAccept-Ranges: bytes\r\n"
         b"Content-Range: bytes %d-%d/%d\r\n\r\n"
         % (end - start + 1, start, end, size)))


def unsatisfiable(size):
    body = b"Error 416: Requested Range Not Satisfiable\n"
    return (b"HTTP/1.1 416 Requested Range Not Satisfiable\r\nContent-Type: text/plain\r\n"
            b"Content-Length: %d\r\nContent-Range: bytes */%d\r\nConnection: close\r\n\r\n"
            % (len(body), size)) + body


MULTIPART_HEAD = re.compile(
    rb"^HTTP/1\.1 206 Partial Content\r\nDate: [^\r]+\r\nLast-Modified: [^\r]+\r\n"
    rb"Etag: \"[0-9a-f]+\.2710\"\r\nContent-Type: multipart/byteranges; "
    rb"boundary=THIS_BLOCK_SEPARATOR\r\nConnection: close\r\nAccept-Ranges: bytes\r\n\r\n")


def ranges(srv):
    for value, start, end in SINGLE_CASES:
        resp = get(srv.port, "/r.txt", headers=["Range: " + value])
        m = single_head(start, end).match(resp)
        t.check("single range %s head" % value[:40], m is not None, resp[:300])
        t.equal("single range %s body" % value[:40], resp[m.end():] if m else resp,
                CONTENT[start:end + 1])
    resp = get(srv.port, "/r.txt", "HEAD", headers=["Range: bytes=10-19"])
    m = single_head(10, 19).match(resp)
    t.check("HEAD single range: head only", m is not None and m.end() == len(resp), resp)
    # A resumed download and a seeking player.
    t.equal("curl -r 1000-1999", curl("-r", "1000-1999", srv.url("/r.txt")), CONTENT[1000:2000])
    t.equal("curl -C 4000", curl("-C", "4000", srv.url("/r.txt")), CONTENT[4000:])

    for value, want in RANGE_CASES:
        resp = get(srv.port, "/r.txt", headers=["Range: " + value])
        status, parts, defects = multipart(resp)
        t.equal("range %s" % value, (status, parts, defects),
                ("HTTP/1.1 206 Partial Content", want, []))
        t.check("range %s head" % value, MULTIPART_HEAD.match(resp) is not None, resp[:300])

    for path, size, value in [("/r.txt", SIZE, "bytes=20000-30000"),
                              ("/r.txt", SIZE, "bytes=10000-"),
                              ("/r.txt", SIZE, "bytes=-0,30000-20000"),
                              ("/empty.txt", 0, "bytes=0-"), ("/empty.txt", 0, "bytes=-5"),
                              ("/empty.txt", 0, "bytes=0-0,3-9")]:
        t.equal("416 for %s %s" % (path, value),
                without_date(get(srv.port, path, headers=["Range: " + value])), unsatisfiable(size))
    resp = get(srv.port, "/r.txt", headers=["Range: bytes=0-9, 20-29"])
    m = MULTIPART_HEAD.match(resp)
    t.equal("two parts byte for byte", resp[m.end():] if m else resp,
            b"--THIS_BLOCK_SEPARATOR\r\nContent-Type: text/plain\r\nContent-Range: bytes "
            b"0-9/10000\r\n\r\n" + CONTENT[0:10] + b"\r\n--THIS_BLOCK_SEPARATOR\r\n"
            b"Content-Type: text/plain\r\nContent-Range: bytes 20-29/10000\r\n\r\n" +
            CONTENT[20:30] + b"\r\n--THIS_BLOCK_SEPARATOR--\r\n")

    t.equal("bytes=-", without_date(get(srv.port, "/r.txt", headers=["Range: bytes=-"])),
            error_response(500, "Internal Server Error",
                           "empty range format just '-' with no values "))
    t.equal("bytes=5", without_date(get(srv.port, "/r.txt", headers=["Range: bytes=5"])),
            error_response(500, "Internal Server Error", "range with no hypen range separator "))
    # Too many ranges, or more bytes than the file: the whole file, once.
    for hdrs in (["Range: bytes=0-9", "If-Range: \"whatever\""], ["Range: items=1-2"],
                 ["Range: bytes="], ["Range: bytes=x"], ["Range: BYTES=0-9"],
                 ["Range: bytes=" + ",".join(["0-"] * 2000)],
                 ["Range: bytes=" + ",".join(["%d-%d" % (i, i) for i in range(101)])],
                 ["Range: bytes=0-5000,5000-9999"]):
        resp = get(srv.port, "/r.txt", headers=hdrs)
        t.check("whole file for %s" % hdrs[0][:60], HEAD_RE.match(resp) is not None and
                resp.endswith(b"\r\n\r\n" + CONTENT) and len(resp) < SIZE + 300, resp[:200])
    resp = get(srv.port, "/r.txt", "HEAD", headers=["Range: bytes=0-9, 20-29"])
    m = MULTIPART_HEAD.match(resp)
    t.equal("HEAD with ranges: part heads only", resp[m.end():] if m else resp,
            b"--THIS_BLOCK_SEPARATOR\r\nContent-Type: text/plain\r\nContent-Range: bytes "
            b"0-9/10000\r\n\r\n\r\n--THIS_BLOCK_SEPARATOR\r\nContent-Type: text/plain\r\n"
            b"Content-Range: bytes 20-29/10000\r\n\r\n\r\n--THIS_BLOCK_SEPARATOR--\r\n")

    # curl asks for the ranges itself and hands back the multipart body.
    body = curl("-r", "0-9,20-29,9990-", srv.url("/r.txt"))
    msg = BytesParser(policy=policy.HTTP).parsebytes(
        b"Content-Type: multipart/byteranges; boundary=THIS_BLOCK_SEPARATOR\r\n\r\n" + body)
    got = [(p["Content-Range"], p.get_payload(decode=True)) for p in msg.iter_parts()]
    t.equal("curl -r", (got, msg.defects), ([
        ("bytes 0-9/10000", CONTENT[0:10]), ("bytes 20-29/10000", CONTENT[20:30]),
        ("bytes 9990-9999/10000", CONTENT[9990:])], []))


def large_file(srv):
    off = 4 * GIB + 5
    value = "bytes=%d-%d,-%d" % (off, off + len(MARK_4G) - 1, len(MARK_END))
    status, parts, defects = multipart(get(srv.port, "/big.bin", headers=["Range: " + value]))
    t.equal("ranges beyond 4 GiB", (status, parts, defects), (
        "HTTP/1.1 206 Partial Content",
        [("text/plain",
          "bytes %d-%d/%d" % (off, off + len(MARK_4G) - 1, BIG), MARK_4G),
         ("text/plain", "bytes %d-%d/%d" % (BIG - len(MARK_END), BIG - 1, BIG), MARK_END)],
        []))
    _, headers, _ = split_response(get(srv.port, "/big.bin", "HEAD"))
    t.equal("5 GiB Content-Length", headers.get("content-length"), str(BIG))


def page_statuses(srv, path):
    """Statuses of the access log's lines for path, in order."""
    lines = [line for line in log_lines(srv.srv.access_log) if '"GET %s ' % path in line]
    return [line.split('" ')[1].split()[0] for line in lines]


def browser_cache(srv):
    """Chromium keeps a page and asks again whether it is current: a page
    unchanged comes from its cache after a 304; one put back with other
    contents but an older time is fetched anew (If-Modified-Since alone
    would call it unchanged)."""
    profile = tempfile.mkdtemp(prefix="crvn-cache-")
    url = srv.url("/cached.html")
    path = os.path.join(srv.root, "cached.html")

    def put(text, age):
        write(path, b"<html><body><p id=v>%s</p></body></html>" % text)
        # Written moments ago: a browser may keep it fresh only for a tenth of that.
        when = time.time() - age
        os.utime(path, (when, when))

    put(b"first", 2)
    t.check("browser: first load", "<p id=\"v\">first</p>" in chromium(url, profile=profile))
    time.sleep(1)
    t.check("browser: kept page", "<p id=\"v\">first</p>" in chromium(url, profile=profile))
    t.equal("browser: fetched, then found current", page_statuses(srv, "/cached.html")[:2],
            ["200", "304"])
    put(b"second, longer", 100)
    time.sleep(1)
    dom = chromium(url, profile=profile)
    t.check("browser: changed page with an older time", "<p id=\"v\">second, longer</p>" in dom,
            dom[:300])


def set_back(path, st):
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))


def kept_small_files(srv):
    """Small files the server keeps in memory never outlive their version on
    disk: new bytes of the same size, with the time set back, are served at
    once, whole, in ranges and to HEAD; a removed file is gone."""
    path = os.path.join(srv.root, "kept.txt")
    # Files are kept once their times are over a second old.
    time.sleep(max(0.0, 2.2 - (time.time() - os.stat(path).st_ctime)))
    # Several times: each serving loop keeps its own copy.
    bodies = {split_response(get(srv.port, "/kept.txt"))[2] for _ in range(6)}
    t.equal("kept file", bodies, {b"version one!"})
    st = os.stat(path)
    write(path, b"version TWO!")
    set_back(path, st)
    bodies = {split_response(get(srv.port, "/kept.txt"))[2] for _ in range(6)}
    t.equal("same size, time set back: the new bytes", bodies, {b"version TWO!"})
    line, headers, body = split_response(get(srv.port, "/kept.txt", headers=("Range: bytes=8-",)))
    t.equal("kept file: a range", (line, headers.get("content-range"), body),
            ("HTTP/1.1 206 Partial Content", "bytes 8-11/12", b"TWO!"))
    line, headers, body = split_response(get(srv.port, "/kept.txt", "HEAD"))
    t.equal("kept file: HEAD", (line, headers.get("content-length"), body),
            ("HTTP/1.1 200 OK", "12", b""))
    os.remove(path)
    t.equal("kept file removed", {split_response(get(srv.port, "/kept.txt"))[0] for _ in range(4)},
            {"HTTP/1.1 404 Not Found"})


def kept_files_on_a_kept_open_connection():
    """A kept small file answers a kept-open connection from memory; what
    changes on disk between two of its requests shows in the next answer,
    however quickly it is asked: a password file appearing in the directory,
    new bytes of the same size and time, the directory swapped for another,
    and requests sent in one write right after a change."""
    def populate(tmp, root):
        write(os.path.join(root, "site", "page.txt"), b"page, first")

    srv = Server({"keep_alive": "yes"}, populate)
    try:
        page = os.path.join(srv.root, "site", "page.txt")
        time.sleep(max(0.0, 2.2 - (time.time() - os.stat(page).st_ctime)))
        ask = b"GET /site/page.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        with connect(srv.port) as s:
            def answer():
                s.sendall(ask)
                return read_response(s)
            t.equal("kept-open: kept file", [answer() for _ in range(3)],
                    [(b"HTTP/1.1 200 OK", b"page, first")] * 3)
            passwords = os.path.join(srv.root, "site", ".htpasswd")
            write(passwords, b"")
            t.equal("password file appears", answer()[0], b"HTTP/1.1 401 Unauthorized")
            os.remove(passwords)
            t.equal("password file gone", answer(), (b"HTTP/1.1 200 OK", b"page, first"))
            st = os.stat(page)
            write(page, b"page, secnd")
            set_back(page, st)
            t.equal("same size and time", answer(), (b"HTTP/1.1 200 OK", b"page, secnd"))
            t.equal("served again", answer(), (b"HTTP/1.1 200 OK", b"page, secnd"))
            st = os.stat(page)
            os.rename(os.path.join(srv.root, "site"), os.path.join(srv.root, "site-old"))
            write(page, b"page, third")
            set_back(page, st)
            t.equal("directory swapped", answer(), (b"HTTP/1.1 200 OK", b"page, third"))
            write(page, b"page, forth")
            set_back(page, st)
            s.sendall(ask + ask.replace(b"\r\n\r\n", b"\r\nConnection: close\r\n\r\n"))
            both = read_all(s)
            t.equal("pipelined after a change", both.count(b"page, forth"), 2)
    finally:
        srv.stop()
        srv.remove()


def main():
    kept_files_on_a_kept_open_connection()
    srv = None
    try:
        srv = Server({"admin_uri": "/admin", "admin_open": "yes"}, populate)
        mime(srv)
        dates = whole_file(srv)
        if dates:
            if_none_match(srv, *dates)
            if_modified_since(srv, *dates)
        browser_cache(srv)
        ranges(srv)
        large_file(srv)
        kept_small_files(srv)
        srv.stop_and_check(t)
    finally:
        if srv is not None:
            srv.stop()
            srv.remove()
    t.finish()


main()
