"""crvntray's resources as built into the .exe, read without a display:
strings, icon groups, menu, accelerators, About box and manifest.
Windows build only (Linux has no tray program)."""

import struct
import subprocess
import sys

from crvn_testlib import IS_WINE, case, check, check_equal, main, program_path

UK, US = 2057, 1033
RT_ICON, RT_MENU, RT_DIALOG, RT_STRING, RT_ACCELERATOR, RT_GROUP_ICON, RT_MANIFEST = \
    3, 4, 5, 6, 9, 14, 24


def resource(kind, name, language=UK):
    """Raw bytes of one resource, or b"" when there is none."""
    r = subprocess.run(["wrestool", "-x", "--raw", "--type=%d" % kind, "--name=%d" % name,
                        "--language=%d" % language, program_path("crvntray")],
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30)
    return r.stdout


def listing():
    """(type, name, language) of every resource."""
    out = subprocess.run(["wrestool", "-l", program_path("crvntray")], stdout=subprocess.PIPE,
                         timeout=30, check=True).stdout.decode()
    rows = []
    for line in out.splitlines():
        fields = dict(f.split("=", 1) for f in line.split()[:3])
        rows.append((int(fields["--type"]), int(fields["--name"]), int(fields["--language"])))
    return rows


class Reader:
    """Little-endian fields of a resource, read in order."""

    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.data, self.at)
        self.at += struct.calcsize("<" + fmt)
        return values if len(values) > 1 else values[0]

    def text(self):
        """A zero-ended UTF-16 text."""
        end = self.at
        while self.data[end:end + 2] != b"\0\0":
            end += 2
        value = self.data[self.at:end].decode("utf-16-le")
        self.at = end + 2
        return value

    def text_or_ordinal(self):
        """A text, or an ordinal after 0xFFFF (returned as int)."""
        if self.take("H") == 0xFFFF:
            return self.take("H")
        self.at -= 2
        return self.text()

    def align(self, n):
        self.at = (self.at + n - 1) // n * n


@case
def languages_and_kinds():
    rows = listing()
    kinds = sorted({(t, n) for t, n, _ in rows if t != RT_ICON})
    check_equal(kinds, [(RT_MENU, 109), (RT_DIALOG, 103), (RT_STRING, 7), (RT_ACCELERATOR, 109),
                        (RT_GROUP_ICON, 107), (RT_GROUP_ICON, 108), (RT_MANIFEST, 1)],
                "resources")
    for kind, name, language in rows:
        check_equal(language, US if kind == RT_MANIFEST else UK, "language of %d/%d" % (kind, name))


@case
def string_table():
    # Block 7 holds strings 96 to 111, each a counted UTF-16 text.
    r = Reader(resource(RT_STRING, 7))
    strings = {}
    for ident in range(96, 112):
        count = r.take("H")
        if count:
            strings[ident] = r.data[r.at:r.at + 2 * count].decode("utf-16-le")
            r.at += 2 * count
    check_equal(strings, {103: "Corvane Configurator", 104: "Corvane Configurator",
                          109: "Corvane"}, "strings")


@case
def icon_groups_hold_four_32_bit_images():
    images = []
    for group in (107, 108):
        r = Reader(resource(RT_GROUP_ICON, group))
        check_equal(r.take("3H"), (0, 1, 4), "group %d header" % group)
        entries = [r.take("4B2HIH") for _ in range(4)]
        check_equal([(e[0], e[1], e[5]) for e in entries],
                    [(48, 48, 32), (32, 32, 32), (24, 24, 32), (16, 16, 32)],
                    "group %d sizes and depths" % group)
        pictures = []
        for e in entries:
            data = resource(RT_ICON, e[7])
            check_equal(len(data), e[6], "image %d size" % e[7])
            # Bitmap image: header size, width, height (colour and mask), planes, bits.
            check_equal(struct.unpack_from("<IiiHH", data), (40, e[0], 2 * e[1], 1, 32),
                        "image %d header" % e[7])
            alpha = data[40 + 3:40 + 4 * e[0] * e[1]:4]
            check(0 < alpha.count(0) < len(alpha), "image %d has transparent corners" % e[7])
            pictures.append(data)
        images.append(pictures)
    check_equal(images[0], images[1], "the two groups' images")


def menu_items(r):
    """Items of a standard menu template up to the item marked last."""
    items = []
    while True:
        flags = r.take("H")
        if flags & 0x10:  # popup
            items.append((r.text(), menu_items(r)))
        else:
            ident = r.take("H")
            items.append((ident, r.text(), flags & ~0x80))
        if flags & 0x80:
            return items


@case
def class_menu():
    r = Reader(resource(RT_MENU, 109))
    check_equal(r.take("2H"), (0, 0), "menu header")
    check_equal(menu_items(r),
                [("Corvane Configurator",
                  [(104, "&About ...", 0), (32781, "Corvane Configuration", 0), (0, "", 0),
                   (105, "E&xit", 0), (32783, "SEP", 0)])], "menu")
    check_equal(r.at, len(r.data), "menu length")


@case
def accelerators():
    data = resource(RT_ACCELERATOR, 109)
    entries = [struct.unpack_from("<4H", data, i) for i in range(0, len(data), 8)]
    # Alt (0x10) with a character (no virtual-key flag); 0x80 marks the last entry.
    check_equal(entries, [(0x10, ord("?"), 104, 0), (0x90, ord("/"), 104, 0)], "accelerators")


@case
def about_box_layout():
    r = Reader(resource(RT_DIALOG, 103))
    version, signature, _help, _ex, style, count, x, y, cx, cy = r.take("2H3IH4h")
    check_equal((version, signature), (1, 0xFFFF), "extended dialog template")
    WS_POPUP, WS_CAPTION, WS_SYSMENU, DS_SETFONT = 0x80000000, 0x00C00000, 0x00080000, 0x40
    check_equal(style & (WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT),
                WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT, "dialog style %#x" % style)
    check_equal((x, y, cx, cy), (22, 17, 230, 75), "dialog position and size")
    check_equal((r.text_or_ordinal(), r.text_or_ordinal(), r.text()), ("", "", ""),
                "menu, class, caption")
    points, _weight, _italic, _charset = r.take("2H2B")
    check_equal((points, r.text()), (10, "Verdana"), "font")
    controls = []
    for _ in range(count):
        r.align(4)
        _help, _ex, cstyle, cx_, cy_, cw, ch, ident = r.take("3I4hi")
        cls = r.text_or_ordinal()
        title = r.text_or_ordinal()
        extra = r.take("H")
        r.at += extra
        cls = {0x80: "button", 0x82: "static"}.get(cls, cls.lower() if isinstance(cls, str) else cls)
        controls.append((ident, cls, (cx_, cy_, cw, ch), cstyle, title))
    WS_GROUP, WS_TABSTOP, SS_ICON, SS_NOPREFIX, BS_DEFPUSHBUTTON = 0x20000, 0x10000, 3, 0x80, 1
    visible_child = 0x50000000
    check_equal([c[:3] for c in controls],
                [(2, "static", (14, 9, 20, 20)), (-1, "static", (49, 10, 119, 8)),
                 (1, "button", (187, 5, 30, 11)), (-1, "static", (47, 25, 165, 8))], "controls")
    check_equal([c[3] for c in controls],
                [visible_child | SS_ICON, visible_child | WS_GROUP | SS_NOPREFIX,
                 visible_child | WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON,
                 visible_child | WS_GROUP], "control styles")
    check_equal([c[4] for c in controls[:3]], [107, "Corvane Configurator Version 1.0.2", "OK"],
                "control texts")
    copyright_line = controls[3][4]
    check(copyright_line.startswith("Copyright") and "Corvane" in copyright_line,
          "copyright line %r" % copyright_line)


@case
def manifest_runs_as_invoker():
    text = resource(RT_MANIFEST, 1, US).decode("utf-8")
    check('<requestedExecutionLevel level="asInvoker" uiAccess="false"/>' in text, text)


@case
def gui_program():
    with open(program_path("crvntray"), "rb") as f:
        head = f.read(4096)
    pe = struct.unpack_from("<I", head, 0x3C)[0]
    check_equal(head[pe:pe + 4], b"PE\0\0", "PE signature")
    # Subsystem field of the optional header (after the 20-byte file header).
    check_equal(struct.unpack_from("<H", head, pe + 24 + 68)[0], 2, "Windows GUI subsystem")


if __name__ == "__main__":
    if not IS_WINE:
        print("crvntray is a Windows program: nothing to run in this build")
        sys.exit(77)
    main()
