"""Digest helpers shared by the authentication and upload tests."""

import hashlib
import re
import socket


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def password_line(user, realm, password):
    """One line of a password file, as the server's editor writes it."""
    return "%s:%s:%s\n" % (user, realm, md5("%s:%s:%s" % (user, realm, password)))


def server_nonce(port):
    """A nonce the server on port has just made: DELETE without credentials
    is always challenged."""
    with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
        s.sendall(b"DELETE / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        raw = b""
        while b"\r\n\r\n" not in raw:
            chunk = s.recv(4096)
            if not chunk:
                break
            raw += chunk
    m = re.search(rb'WWW-Authenticate: Digest [^\r]*nonce="([^"]+)"', raw)
    if m is None:
        raise AssertionError("no challenge from port %d: %r" % (port, raw[:200]))
    return m.group(1).decode()


def digest_header(user, realm, password, method, uri, port=None, nonce=None, nc="00000001",
                  cnonce="0a4f113b", qop="auth", response=None):
    """An Authorization header value with qop=auth, over a nonce fresh from
    the server on port unless one is given; response overrides the digest."""
    if nonce is None:
        nonce = server_nonce(port)
    if response is None:
        ha1 = md5("%s:%s:%s" % (user, realm, password))
        ha2 = md5("%s:%s" % (method, uri))
        response = md5(":".join([ha1, nonce, nc, cnonce, qop, ha2]))
    return ('Digest username="%s", realm="%s", nonce="%s", uri="%s", qop=%s, nc=%s, '
            'cnonce="%s", response="%s"' % (user, realm, nonce, uri, qop, nc, cnonce, response))


def request(method, uri, headers=(), body=b""):
    """Raw request bytes; headers is a list of (name, value)."""
    text = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\n" % (method, uri)
    for name, value in headers:
        text += "%s: %s\r\n" % (name, value)
    return text.encode() + b"\r\n" + body
