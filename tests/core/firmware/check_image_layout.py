#!/usr/bin/env python3
"""Builds firmware images with the CLI from a program folder and components made here, and reads
every byte of the result with its own parser of the image layout (not the tool's headers).

  check_image_layout.py QIRVOTOOL_CLI

Checked: the section offsets and sizes of a reference build, each section a byte copy of its
input, the zero fill, L and the file length, the trailer block repeating the header, the packed
BCD date and version bytes, the fixed code and tag, the vendor and model fields, the empty slots,
and what `info` prints for the image.
"""
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

BLOCK = 16384
HEADER = 512
MAGIC = b"VeloraFW"
# (name, position of the count, slots)
GROUPS = [("boot", 0x050, 4), ("font", 0x074, 10), ("charset", 0x0C8, 5), ("menu", 0x0F4, 10),
          ("ui", 0x148, 10)]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def data(size, seed):
    rng = random.Random(seed)
    return bytes(rng.randrange(256) for _ in range(size))


def bcd16(value):
    """Last four decimal digits, two per byte, as 16-bit little-endian bytes."""
    v = value % 10000
    high, low = v // 100, v % 100
    return bytes([(low // 10) * 16 + low % 10, (high // 10) * 16 + high % 10])


def package(entries):
    """Three entries behind a 36-byte header: count 3, three offset/size pairs, two zero words."""
    words = [3]
    offset = 36
    for e in entries:
        words += [offset, len(e)]
        offset += len(e)
    words += [0, 0]
    return struct.pack("<9I", *words) + b"".join(entries)


def run(cli, *args):
    env = dict(os.environ)
    env.pop("SOURCE_DATE_EPOCH", None)
    return subprocess.run([cli] + list(args), capture_output=True, text=True, env=env)


def parse_groups(header):
    groups = {}
    for name, at, slots in GROUPS:
        count = struct.unpack_from("<I", header, at)[0]
        entries = [struct.unpack_from("<II", header, at + 4 + 8 * i) for i in range(slots)]
        groups[name] = (count, entries)
    return groups


class Setup:
    """A program folder with a package and fonts, and components, of the given sizes."""

    def __init__(self, root, cli, boot, fonts, gbk, syscode, menu, uis):
        self.root = root
        self.prog = os.path.join(root, "prog")
        os.makedirs(self.prog)
        language = os.path.join(os.path.dirname(cli), "Language")
        if os.path.isdir(language):
            shutil.copytree(language, os.path.join(self.prog, "Language"))
        self.boot = [data(n, 10 + i) for i, n in enumerate(boot)]
        self.fonts = [data(n, 20 + i) for i, n in enumerate(fonts)]
        self.gbk = data(gbk, 30)
        self.syscode = data(syscode, 40)
        self.menu = data(menu, 50)
        self.uis = [data(n, 60 + i) for i, n in enumerate(uis)]
        self.write(os.path.join(self.prog, "KestMedia.res"), package(self.boot))
        self.write(os.path.join(self.prog, "Font12.bin"), self.fonts[0])
        self.write(os.path.join(self.prog, "Font16.bin"), self.fonts[1])
        self.write(os.path.join(self.prog, "GBK.bin"), self.gbk)
        self.write(os.path.join(root, "SysCode.bin"), self.syscode)
        self.write(os.path.join(root, "Menu.res"), self.menu)
        for i, ui in enumerate(self.uis):
            self.write(os.path.join(root, "Ui%d.uis" % i), ui)

    @staticmethod
    def write(path, content):
        with open(path, "wb") as f:
            f.write(content)

    def build_args(self, out, extra):
        args = ["--program-dir", self.prog, "build", "--syscode", os.path.join(self.root, "SysCode.bin"),
                "--menu", os.path.join(self.root, "Menu.res")]
        for i in range(len(self.uis)):
            args += ["--ui", os.path.join(self.root, "Ui%d.uis" % i)]
        return args + ["--out", out] + extra

    def sections(self):
        """The inputs in file order, by group."""
        return {"boot": self.boot + [self.syscode], "font": self.fonts, "charset": [self.gbk],
                "menu": [self.menu], "ui": self.uis}


def check_image(label, image, setup, expected_offsets=None):
    """Everything the layout fixes about an image built from `setup`."""
    header = image[:HEADER]
    L = struct.unpack_from("<I", header, 0x1F4)[0]
    check(header[0x1F8:0x200] == MAGIC, label + ": magic at 0x1F8")
    check(header[0x00A:0x00C] == b"\x60\x46", label + ": code 4660 stored as 60 46")
    check(header[0x00C:0x010] == b"\x10\x32\x54\x76", label + ": tag 0x76543210")
    check(header[0x19C:0x1F4] == bytes(0x1F4 - 0x19C), label + ": 0x19C to 0x1F3 zero")

    groups = parse_groups(header)
    inputs = setup.sections()
    position = HEADER
    offsets = []
    for name, _, slots in GROUPS:
        count, entries = groups[name]
        check(count == len(inputs[name]), "%s: %s count %d, expected %d" % (label, name, count, len(inputs[name])))
        for i in range(slots):
            offset, size = entries[i]
            if i >= len(inputs[name]):
                check((offset, size) == (0, 0), "%s: %s slot %d not zero" % (label, name, i))
                continue
            expected = inputs[name][i]
            check(offset == position, "%s: %s %d at %d, expected %d" % (label, name, i, offset, position))
            check(size == len(expected), "%s: %s %d size %d" % (label, name, i, size))
            check(image[offset:offset + size] == expected, "%s: %s %d is not a copy of its input" % (label, name, i))
            offsets.append(offset)
            position += len(expected)
    if expected_offsets is not None:
        check(offsets == expected_offsets, "%s: offsets %s" % (label, offsets))
    data_end = position
    expected_l = (data_end + BLOCK - 1) // BLOCK * BLOCK
    check(L == expected_l, "%s: L %d, expected %d" % (label, L, expected_l))
    check(len(image) == L + BLOCK, "%s: file length %d, expected %d" % (label, len(image), L + BLOCK))
    check(image[data_end:L] == bytes(L - data_end), label + ": zero fill up to L")
    check(image[L:L + HEADER] == header, label + ": the trailer block repeats the header")
    check(image[L + HEADER:] == bytes(BLOCK - HEADER), label + ": the rest of the trailer block is zero")
    return L


def main():
    cli = os.path.abspath(sys.argv[1])
    root = tempfile.mkdtemp(prefix="qirvo-layout-")
    try:
        # The reference build.
        ref = Setup(os.path.join(root, "ref"), cli, [16384, 4096, 32768], [50000, 70000], 200000,
                    100000, 30000, [40000])
        out = os.path.join(ref.root, "fw.bin")
        r = run(cli, *ref.build_args(out, ["--version", "1.2.30", "--date", "2009-03-07",
                                           "--vendor", "V" * 31, "--model", "Box 7"]))
        check(r.returncode == 0, "reference build: " + r.stderr)
        if r.returncode == 0:
            image = open(out, "rb").read()
            L = check_image("reference", image, ref,
                            [512, 16896, 20992, 53760, 153760, 203760, 273760, 473760, 503760])
            check(L == 557056 and len(image) == 573440, "reference: L %d, length %d" % (L, len(image)))
            check(image[0:4] == bytes([0x09, 0x20, 0x07, 0x03]), "date bytes %s" % image[0:4].hex())
            check(image[4:10] == bytes([0x01, 0x00, 0x02, 0x00, 0x30, 0x00]), "version bytes %s" % image[4:10].hex())
            check(image[0x10:0x30] == b"V" * 31 + b"\0", "a 31-character vendor fills its field up to the NUL")
            check(image[0x30:0x50] == b"Box 7" + bytes(27), "model field")

            r = run(cli, "--program-dir", ref.prog, "info", out)
            check(r.returncode == 0, "info: " + r.stderr)
            check(r.stdout.splitlines()[:4] == ["date: 2009-3-7", "version: 1.2.30", "vendor: " + "V" * 31,
                                                "model: Box 7"], "info lines: %r" % r.stdout[:200])
            r = run(cli, "--program-dir", ref.prog, "info", out, "--json")
            j = json.loads(r.stdout)
            check(sorted(j) == ["code", "date", "groups", "length", "model", "tag", "trailer", "vendor", "version"],
                  "info --json keys %s" % sorted(j))
            check(j["length"] == 573440 and j["trailer"] == 557056 and j["tag"] == 0x76543210 and j["code"] == 4660,
                  "info --json numbers")
            header = image[:HEADER]
            for name, _, _ in GROUPS:
                count, entries = parse_groups(header)[name]
                check(j["groups"][name] == [{"offset": o, "size": s} for o, s in entries[:count]],
                      "info --json group " + name)

        # Dates and versions in packed BCD, and data that ends exactly on a block (no fill) or
        # one byte past it.
        cases = [
            # (ui size, version, date, expected L)
            (53296, (0, 0, 0), (2026, 12, 31), 557056),
            (53297, (85, 9999, 10), (2000, 1, 9), 573440),
        ]
        for n, (ui, version, date, expected_l) in enumerate(cases):
            s = Setup(os.path.join(root, "case%d" % n), cli, [16384, 4096, 32768], [50000, 70000], 200000,
                      100000, 30000, [ui])
            out = os.path.join(s.root, "fw.bin")
            r = run(cli, *s.build_args(out, ["--version", "%d.%d.%d" % version,
                                             "--date", "%04d-%02d-%02d" % date]))
            label = "case %d" % n
            check(r.returncode == 0, label + ": " + r.stderr)
            if r.returncode != 0:
                continue
            image = open(out, "rb").read()
            L = check_image(label, image, s)
            check(L == expected_l, "%s: L %d, expected %d" % (label, L, expected_l))
            year, month, day = date
            expected = bcd16(year) + bcd16(day)[:1] + bcd16(month)[:1] + b"".join(bcd16(v) for v in version)
            check(image[0:10] == expected, "%s: header starts %s, expected %s" % (label, image[0:10].hex(), expected.hex()))
            r = run(cli, "--program-dir", s.prog, "info", out)
            check(r.stdout.splitlines()[:2] == ["date: %d-%d-%d" % date, "version: %d.%d.%d" % version],
                  "%s: info %r" % (label, r.stdout[:80]))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures), file=sys.stderr)
        return 1
    print("image layout: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
