"""Directory listings end to end: page layout, order and sort links, size and
date texts, hidden password files, escaped names, and what a browser shows
(headless Chromium) for a listing and for the administration page."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from html.parser import HTMLParser
from urllib.parse import quote

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from site_lib import WINE, Checks, Server, curl, host_path, raw, run_program, without_date
from site_lib import get as get_with_date

t = Checks()


def get(port, path, method="GET", headers=()):
    """The answer, its Date line checked and taken out."""
    return without_date(get_with_date(port, path, method, headers))
GIB = 1 << 30
HEAD = b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
AUTH = ["--digest", "-u", "alice:wonder"]
# Windows file names cannot hold < > " : keep those names to the native run.
MARKUP_NAME = "<img src=x onerror=document.title=1>'&.txt"
SAFE_MARKUP_NAME = "a&b'c.txt"


def write(path, data=b"", mtime=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if mtime is not None:
        os.utime(path, (mtime, mtime))


BASE = 1700000000  # a fixed past moment for the date column


def populate(tmp, root):
    lst = os.path.join(root, "list")
    write(os.path.join(lst, "b.txt"), b"b" * 1023, BASE + 300)
    write(os.path.join(lst, "A.txt"), b"a" * 1024, BASE + 100)
    write(os.path.join(lst, "m.txt"), b"m" * 1536, BASE + 200)
    write(os.path.join(lst, "sp ace.txt"), b"s" * 1048575, BASE + 50)
    with open(os.path.join(lst, "huge.bin"), "wb") as f:
        f.truncate(5 * GIB)
    os.utime(os.path.join(lst, "huge.bin"), (BASE + 400, BASE + 400))
    os.makedirs(os.path.join(lst, "zz"))
    os.makedirs(os.path.join(lst, "Yy"))
    for d in ("zz", "Yy"):
        os.utime(os.path.join(lst, d), (BASE + 500, BASE + 500))
    run_program(["-A", host_path(os.path.join(lst, ".htpasswd")), "site", "alice", "wonder"])
    # After the password file: a case-insensitive file system would edit this one.
    write(os.path.join(lst, ".HTPASSWD"), b"x", BASE)
    os.makedirs(os.path.join(root, "empty"))
    br = os.path.join(root, "browse")
    write(os.path.join(br, "one.txt"), b"1")
    write(os.path.join(br, SAFE_MARKUP_NAME), b"2")
    if not WINE:
        write(os.path.join(br, MARKUP_NAME), b"3")
    os.makedirs(os.path.join(br, "sub dir"))


def listing(srv, query=""):
    out = curl("-i", *AUTH, srv.url("/list/" + query))
    idx = out.rfind(b"HTTP/1.1 200 OK")
    return without_date(out[idx:]) if idx >= 0 else out


ROW = re.compile(rb"<tr><td><a href=\"/list/([^\"]*)\">([^<]*)</a></td><td>&nbsp;([^<]*)</td>"
                 rb"<td>&nbsp;&nbsp;([^<]*)</td></tr>\n")


def rows(page):
    """The rows after the parent row."""
    return [(m.group(1).decode(), m.group(2).decode(), m.group(3).decode(), m.group(4).decode())
            for m in ROW.finditer(page)][1:]


def date_text(t_):
    return time.strftime("%d-%b-%Y %H:%M", time.localtime(t_))


def page_head(uri, letter):
    return HEAD + (
        "<html><head><title>Index of %s</title><style>th {text-align: left;}</style></head>"
        "<body><h1>Index of %s</h1><pre><table cellpadding=\"0\"><tr><th><a href=\"?n%s\">Name"
        "</a></th><th><a href=\"?d%s\">Modified</a></th><th><a href=\"?s%s\">Size</a></th></tr>"
        "<tr><td colspan=\"3\"><hr></td></tr><tr><td><a href=\"%s..\">Parent directory</a></td>"
        "<td>&nbsp;-</td><td>&nbsp;&nbsp;-</td></tr>\n" % (uri, uri, letter, letter, letter, uri)
    ).encode()


def layout(srv):
    empty = get(srv.port, "/empty/")
    t.equal("empty directory page", empty, page_head("/empty/", "d") + b"</table></body></html>")
    t.equal("empty directory ?nd", get(srv.port, "/empty/?nd"),
            page_head("/empty/", "a") + b"</table></body></html>")

    page = listing(srv)
    t.check("listing head", page.startswith(page_head("/list/", "d")), page[:600])
    t.check("listing end", page.endswith(b"</table></body></html>"), page[-100:])
    got = rows(page)
    dirs = [("Yy", "Yy/"), ("zz", "zz/")]
    # Windows reads .HTPASSWD as the password file, which is never listed.
    files = ([] if WINE else [(".HTPASSWD", 1, "1")]) + [
        ("A.txt", 1024, "1.0k"), ("b.txt", 1023, "1023"), ("huge.bin", 5 * GIB, "5.0G"),
        ("m.txt", 1536, "1.5k"), ("sp ace.txt", 1048575, "1024.0k")]
    mt = {".HTPASSWD": BASE, "A.txt": BASE + 100, "b.txt": BASE + 300, "huge.bin": BASE + 400,
          "m.txt": BASE + 200, "sp ace.txt": BASE + 50}
    want = ([(d, shown, date_text(BASE + 500), "[DIRECTORY]") for d, shown in dirs] +
            [(n, n, date_text(mt[n]), s) for n, _, s in files])
    t.equal("default order, sizes, dates, hidden .htpasswd", got, want)

    def names(query):
        return [r[0] for r in rows(listing(srv, query))]

    fnames = [n for n, _, _ in files]
    t.equal("?nd", names("?nd"), ["zz", "Yy"] + fnames[::-1])
    t.check("?nd links ascending", listing(srv, "?nd").startswith(page_head("/list/", "a")))
    t.check("?na links descending", listing(srv, "?na").startswith(page_head("/list/", "d")))
    by_size = [n for n, _, _ in sorted(files, key=lambda f: f[1])]
    t.equal("?s", names("?s")[2:], by_size)
    t.equal("?sd", names("?sd")[2:], by_size[::-1])
    by_date = sorted(fnames, key=lambda n: mt[n])
    t.equal("?d", names("?d")[2:], by_date)
    t.equal("?dd", names("?dd")[2:], by_date[::-1])
    t.equal("directories first", sorted(names("?dd")[:2]), ["Yy", "zz"])

    status = get(srv.port, "/list/")
    t.check("listing of a protected directory challenges",
            status.startswith(b"HTTP/1.1 401 Unauthorized\r\n"), status[:100])


def escaping(srv):
    page = get(srv.port, "/browse/")
    t.check("space kept in link and text",
            b"<a href=\"/browse/sub dir\">sub dir/</a>" in page, page)
    t.check("& and ' escaped", b"<a href=\"/browse/a&amp;b&#39;c.txt\">a&amp;b&#39;c.txt</a>"
            in page, page)
    if not WINE:
        esc = b"&lt;img src=x onerror=document.title=1&gt;&#39;&amp;.txt"
        t.check("markup name escaped", b"<a href=\"/browse/" + esc + b"\">" + esc + b"</a>"
                in page, page)
        t.check("no raw markup", b"<img" not in page)
    # The request URI is shown twice in the page head.
    page = get(srv.port, "/browse/?x")
    t.check("title from the URI", b"<title>Index of /browse/</title>" in page)


class Dom(HTMLParser):
    def __init__(self):
        super().__init__()
        self.tags = []
        self.links = []
        self.inputs = []
        self.forms = []  # input names inside each form, as the browser nested them
        self.tables = []  # attributes of each table
        self._in_form = False
        self.title = ""
        self._in_title = False
        self._href = None

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        a = dict(attrs)
        if tag == "a":
            self._href = a.get("href")
            self.links.append([self._href, ""])
        if tag == "input":
            self.inputs.append(a)
            if self._in_form:
                self.forms[-1].append(a.get("name") or a.get("type"))
        if tag == "form":
            self.forms.append([])
            self._in_form = True
        if tag == "table":
            self.tables.append(a)
        if tag == "title":
            self._in_title = True

    def handle_endtag(self, tag):
        if tag == "form":
            self._in_form = False
        if tag == "title":
            self._in_title = False
        if tag == "a":
            self._href = None

    def handle_data(self, data):
        if self._in_title:
            self.title += data
        if self._href is not None and self.links:
            self.links[-1][1] += data


def browser_dom(url):
    exe = shutil.which("chromium") or shutil.which("chromium-browser")
    if exe is None:
        return None
    profile = tempfile.mkdtemp(prefix="crvn-chromium-")
    try:
        r = subprocess.run([exe, "--headless", "--no-sandbox", "--disable-gpu",
                            "--disable-background-networking", "--user-data-dir=" + profile,
                            "--virtual-time-budget=2000", "--dump-dom", url],
                           capture_output=True, timeout=120)
        return r.stdout.decode("utf-8", "replace")
    finally:
        shutil.rmtree(profile, ignore_errors=True)


def browser(srv):
    text = browser_dom(srv.url("/browse/"))
    if not t.check("chromium available", text is not None):
        return
    dom = Dom()
    dom.feed(text)
    t.equal("browser: title", dom.title, "Index of /browse/")
    want = [["?nd", "Name"], ["?dd", "Modified"], ["?sd", "Size"], ["/browse/..",
                                                                      "Parent directory"],
            ["/browse/sub dir", "sub dir/"]]
    if not WINE:
        want.append(["/browse/" + MARKUP_NAME, MARKUP_NAME])
    want += [["/browse/" + SAFE_MARKUP_NAME, SAFE_MARKUP_NAME], ["/browse/one.txt", "one.txt"]]
    t.equal("browser: links as a person sees them", dom.links, want)
    t.check("browser: no injected element", "img" not in dom.tags, dom.tags)

    evil = "<img src=x onerror=document.title='PWNED'>\"'&"
    body = ("o=auth_realm&v=" + quote(evil)).encode()
    raw(srv.port, b"POST /admin HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    text = browser_dom(srv.url("/admin"))
    dom = Dom()
    dom.feed(text or "")
    t.check("browser: admin page heading", "<h1>Webserver v. 1.0.1.2</h1>" in (text or ""),
            (text or "")[:300])
    values = [(i.get("name"), i.get("value")) for i in dom.inputs if i.get("type") == "hidden"
              or i.get("type") == "text"]
    pairs = dict(zip([v for n, v in values if n == "o"], [v for n, v in values if n == "v"]))
    t.equal("browser: admin shows 26 options", len(pairs), 26)
    # Markup the browser had to repair shows as a mangled table attribute or
    # forms that the parser emptied out of table rows.
    t.equal("browser: admin table markup", dom.tables, [{"border": "1"}])
    t.equal("browser: each admin form holds its fields", dom.forms, [["o", "v", "submit"]] * 26)
    t.equal("browser: realm shown as typed", pairs.get("auth_realm"), evil)
    t.equal("browser: ports shown", pairs.get("ports"), "127.0.0.1:%d" % srv.port)
    t.check("browser: no injected element", "img" not in dom.tags and "PWNED" != dom.title,
            dom.tags)


def main():
    srv = None
    try:
        srv = Server({"admin_uri": "/admin", "admin_open": "yes", "auth_realm": "site"}, populate)
        layout(srv)
        escaping(srv)
        browser(srv)
        srv.stop_and_check(t)
    finally:
        if srv is not None:
            srv.stop()
            srv.remove()
    t.finish()


main()
