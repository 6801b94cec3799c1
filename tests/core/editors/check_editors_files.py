#!/usr/bin/env python3
"""Runs `ui replace`, `ui export` and `params set` of the CLI on a firmware image whose UI
resources and system code are made here, and checks the files byte by byte with its own parser
of the image and UI resource layouts and Pillow's decoding of the BMP files.

  check_editors_files.py QIRVOTOOL_CLI

The program folder of the CLI must hold the sample data (KestMedia.res, the fonts, GBK.bin and
samples/Ui1.uis, whose trailer gives the resource signature).
"""
import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

from PIL import Image

BLOCK = 16384
UI_GROUP = 0x148

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def run(cli, *args):
    return subprocess.run([cli, "--yes"] + list(args), capture_output=True, text=True)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, content):
    with open(path, "wb") as f:
        f.write(content)


def pack565(r, g, b):
    return bytes([(r & 0xF8) | (g >> 5), ((g & 0xFC) << 3 & 0xFF) | (b >> 3)])


def unpack565(b0, b1):
    return (b0 & 0xF8, ((b0 << 5) | (b1 >> 3)) & 0xFC, (b1 << 3) & 0xFF)


def pillow_565(path):
    with Image.open(path) as image:
        return b"".join(pack565(*p) for p in image.convert("RGB").getdata())


def ui_resource(images, gap, tail, signature, seed):
    """32-byte header (count at 16), 16-byte entries, `gap` bytes, the pixels, `tail` bytes and the
    22-byte trailer carrying the signature at its bytes 6 to 21. images: (w, h, p1, p2)."""
    rng = random.Random(seed)
    head = bytearray(rng.randrange(256) for _ in range(32))
    struct.pack_into("<I", head, 16, len(images))
    position = 32 + 16 * len(images) + gap
    table = b""
    pixels = b""
    for w, h, p1, p2 in images:
        table += struct.pack("<HHHHII", w, h, p1, p2, w * h * 2, position)
        pixels += bytes(rng.randrange(256) for _ in range(w * h * 2))
        position += w * h * 2
    trailer = bytes(rng.randrange(256) for _ in range(6)) + signature
    return (bytes(head) + table + bytes(rng.randrange(256) for _ in range(gap)) + pixels +
            bytes(rng.randrange(256) for _ in range(tail)) + trailer)


def ui_entries(image):
    """The UI group of an image: [(offset, size)]."""
    count = struct.unpack_from("<I", image, UI_GROUP)[0]
    return [struct.unpack_from("<II", image, UI_GROUP + 4 + 8 * r) for r in range(count)]


def image_table(resource):
    count = struct.unpack_from("<I", resource, 16)[0]
    return [struct.unpack_from("<HHHHII", resource, 32 + 16 * i) for i in range(count)]


def check_closing(label, image):
    """L, the zero fill and the trailer block of an image whose UI group is last."""
    L = struct.unpack_from("<I", image, 0x1F4)[0]
    offset, size = ui_entries(image)[-1]
    end = offset + size
    check(L == (end + BLOCK - 1) // BLOCK * BLOCK, "%s: L %d after data ending at %d" % (label, L, end))
    check(len(image) == L + BLOCK, "%s: length %d, L %d" % (label, len(image), L))
    check(image[end:L] == bytes(L - end), label + ": zero fill")
    check(image[L:L + 512] == image[:512], label + ": the trailer repeats the header")
    check(image[L + 512:] == bytes(BLOCK - 512), label + ": rest of the trailer block zero")


def differing(a, b):
    """Positions where two equally long byte strings differ."""
    return [i for i in range(len(a)) if a[i] != b[i]]


def main():
    cli = os.path.abspath(sys.argv[1])
    prog = os.path.dirname(cli)
    signature = read(os.path.join(prog, "samples", "Ui1.uis"))[-16:]
    root = tempfile.mkdtemp(prefix="qirvo-editors-")
    try:
        # An image with three UI resources: eight images with a gap and a tail, the sample
        # resource with five, and three more; system code with X = 5 and words 0, 1, 8 set.
        eight = [(16, 16, 0, 0), (12, 7, 1, 2), (9, 9, 10, 0xFFFF), (20, 10, 3, 4), (6, 5, 0, 0),
                 (8, 8, 5, 6), (11, 3, 12, 40), (4, 9, 7, 8)]
        write(os.path.join(root, "A.uis"), ui_resource(eight, 6, 10, signature, 1))
        shutil.copy(os.path.join(prog, "samples", "Ui2.uis"), os.path.join(root, "B.uis"))
        write(os.path.join(root, "C.uis"), ui_resource([(3, 3, 1, 1), (5, 2, 2, 2), (1, 1, 3, 3)], 0, 0, signature, 2))
        rng = random.Random(3)
        syscode = bytearray(rng.randrange(256) for _ in range(4096))
        struct.pack_into("<I", syscode, 4, 5)
        # Words 0, 1 and 8 hold values of the image; the fields hold items of their lists.
        old_words = [0x11223344, 0xA5A5A5A5, 3, 7, 1, 4, 0, 2, 0xDEADBEEF, 1, 1, 7, 1, 0, 1, 4, 0, 0]
        struct.pack_into("<18I", syscode, 8 + 32 * 5, *old_words)
        write(os.path.join(root, "SysCode.bin"), bytes(syscode))
        write(os.path.join(root, "Menu.res"), bytes(range(256)) * 10)
        fw = os.path.join(root, "fw.bin")
        r = run(cli, "build", "--syscode", os.path.join(root, "SysCode.bin"), "--menu", os.path.join(root, "Menu.res"),
                "--ui", os.path.join(root, "A.uis"), "--ui", os.path.join(root, "B.uis"),
                "--ui", os.path.join(root, "C.uis"), "--version", "1.2.9", "--date", "2010-05-06", "--out", fw)
        if r.returncode != 0:
            print("build failed:", r.stderr, file=sys.stderr)
            return 1
        old = read(fw)
        old_hash = hashlib.sha256(old).hexdigest()
        check_closing("built image", old)

        # Images 3 to 5 of resource 1 replaced by BMPs of other sizes made with Pillow; the
        # largest is exactly as wide and as high as the screen.
        bmps = []
        for n, (name, w, h) in enumerate([("new3(3,-2).bmp", 5, 3), ("new4(0,7).bmp", 10, 7), ("new5.bmp", 3, 9)]):
            pic = Image.new("RGB", (w, h))
            prng = random.Random(40 + n)
            pic.putdata([(prng.randrange(256), prng.randrange(256), prng.randrange(256)) for _ in range(w * h)])
            path = os.path.join(root, name)
            pic.save(path)
            bmps.append((path, w, h))
        new_entries = [(5, 3, 3, 0xFFFE), (10, 7, 0, 7), (3, 9, 0, 0)]
        new = os.path.join(root, "new.bin")
        r = run(cli, "ui", "replace", fw, "--resource", "1", "--screen", "10x9", "--start", "3", "--end", "5",
                *[b[0] for b in bmps], "--out", new)
        check(r.returncode == 0, "replace 3 to 5: " + r.stderr)
        check(hashlib.sha256(read(fw)).hexdigest() == old_hash, "replace changed the old image")
        if r.returncode == 0:
            image = read(new)
            check_closing("replaced image", image)
            (o1, s1), (o2, s2), (o3, s3) = ui_entries(old)
            entries = ui_entries(image)
            check(entries[0][0] == o1, "resource 1 stays where it was")
            old_res = old[o1:o1 + s1]
            res = image[entries[0][0]:entries[0][0] + entries[0][1]]
            old_table = image_table(old_res)
            table = image_table(res)
            delta = sum(w * h * 2 for w, h, _, _ in new_entries) - sum(w * h * 2 for w, h, _, _ in eight[2:5])
            check(entries[0][1] == s1 + delta, "resource 1 size %d, expected %d" % (entries[0][1], s1 + delta))
            check(entries[1:] == [(o2 + delta, s2), (o3 + delta, s3)], "resources 2 and 3 move by %d" % delta)
            check(image[entries[1][0]:entries[1][0] + s2] == old[o2:o2 + s2], "resource 2 keeps its bytes")
            check(image[entries[2][0]:entries[2][0] + s3] == old[o3:o3 + s3], "resource 3 keeps its bytes")
            check(image[:UI_GROUP + 4] == old[:UI_GROUP + 4] and image[UI_GROUP + 4 + 80:0x1F4] == old[UI_GROUP + 4 + 80:0x1F4]
                  and image[0x1F8:512] == old[0x1F8:512], "header outside the UI entries and L unchanged")
            check(image[512:o1] == old[512:o1], "every section in front of resource 1 unchanged")
            check(res[:32] == old_res[:32], "resource header unchanged")
            check(table[:2] == old_table[:2], "entries of images 1 and 2 unchanged")
            v = old_table[2][5]
            for k, (w, h, p1, p2) in enumerate(new_entries):
                check(table[2 + k] == (w, h, p1, p2, w * h * 2, v), "entry of image %d: %s" % (3 + k, table[2 + k]))
                check(res[v:v + w * h * 2] == pillow_565(bmps[k][0]), "pixels of image %d against Pillow" % (3 + k))
                v += w * h * 2
            for j in range(5, 8):
                check(table[j][:5] == old_table[j][:5] and table[j][5] == old_table[j][5] + delta,
                      "image %d: only dataOffset moves (%s / %s)" % (j + 1, table[j], old_table[j]))
                ow, oh = old_table[j][0], old_table[j][1]
                check(res[table[j][5]:table[j][5] + ow * oh * 2] == old_res[old_table[j][5]:old_table[j][5] + ow * oh * 2],
                      "pixels of image %d moved unchanged" % (j + 1))
            table_end = 32 + 16 * 8
            check(res[table_end:old_table[2][5]] == old_res[table_end:old_table[2][5]], "gap and images 1, 2 unchanged")
            old_pix_end = old_table[7][5] + old_table[7][2]
            check(res[old_pix_end + delta:] == old_res[old_pix_end:], "tail and trailer of the resource unchanged")

        # Export every image and replace the whole range with the exported files: the same image.
        for number, (o, s) in enumerate(ui_entries(old), start=1):
            out_dir = os.path.join(root, "export%d" % number)
            r = run(cli, "ui", "export", fw, "--resource", str(number), "--out", out_dir)
            check(r.returncode == 0, "export %d: %s" % (number, r.stderr))
            if r.returncode != 0:
                continue
            res = old[o:o + s]
            listed = [line.strip() for line in open(os.path.join(out_dir, "images.CFG")).read().splitlines() if line.strip()]
            table = image_table(res)
            names = ["img%03d(%d,%d).bmp" % (i + 1, struct.unpack("<h", struct.pack("<H", e[2]))[0],
                                              struct.unpack("<h", struct.pack("<H", e[3]))[0]) for i, e in enumerate(table)]
            check(listed == names, "export %d lists %s" % (number, listed))
            for name, (w, h, _, _, size, offset) in zip(names, table):
                path = os.path.join(out_dir, name)
                if not os.path.exists(path):
                    check(False, "export %d: %s missing" % (number, name))
                    continue
                with Image.open(path) as picture:
                    got = list(picture.convert("RGB").getdata())
                    check(picture.size == (w, h), "%s size %s" % (name, picture.size))
                stored = res[offset:offset + size]
                check(got == [unpack565(stored[2 * i], stored[2 * i + 1]) for i in range(w * h)],
                      "export %d: %s pixels against the stored RGB565" % (number, name))
            again = os.path.join(root, "again%d.bin" % number)
            r = run(cli, "ui", "replace", fw, "--resource", str(number), "--screen", "4096x4096",
                    "--list", os.path.join(out_dir, "images.CFG"), "--out", again)
            check(r.returncode == 0, "replace all of %d: %s" % (number, r.stderr))
            if r.returncode == 0:
                check(read(again) == old, "export and replace of resource %d is not byte-identical" % number)

        # Bad requests: a message, the old image unchanged, no new file.
        refused = [
            ["ui", "replace", fw, "--resource", "1", "--screen", "10x9", "--start", "0", "--end", "1", bmps[0][0], "--out"],
            ["ui", "replace", fw, "--resource", "1", "--screen", "10x9", "--start", "7", "--end", "9",
             bmps[0][0], bmps[1][0], bmps[2][0], "--out"],
            ["ui", "replace", fw, "--resource", "1", "--screen", "9x9", "--start", "4", "--end", "4", bmps[1][0], "--out"],
            ["ui", "replace", fw, "--resource", "4", "--screen", "10x9", "--start", "1", "--end", "1", bmps[0][0], "--out"],
            ["params", "set", fw, "--set", "Volume=33", "--out"],
            ["params", "set", fw, "--set", "UISetInex=3", "--out"],
        ]
        for n, args in enumerate(refused):
            target = os.path.join(root, "refused%d.bin" % n)
            r = run(cli, *(args + [target]))
            check(r.returncode != 0 and r.stderr.strip() != "", "refusal %d: status %d, %r" % (n, r.returncode, r.stderr))
            check(not os.path.exists(target), "refusal %d wrote %s" % (n, target))
        for args in (["ui", "replace", fw, "--resource", "1", "--screen", "10x9", "--start", "3", "--end", "3", bmps[0][0]],
                     ["params", "set", fw]):
            r = run(cli, *(args + ["--out", os.path.join(root, ".", "fw.bin")]))
            check(r.returncode != 0, "same file as old and new accepted: %s" % args[:2])
        check(read(fw) == old, "a refused request changed the old image")

        # params set on sub version 9: 10 in both header copies of both files; the new image
        # differs from the old only there and in the 72 bytes of the block.
        new = os.path.join(root, "params.bin")
        r = run(cli, "params", "set", fw, "--out", new, "--set", "Volume=20", "--set", "FMArea=Japan",
                "--set", "UISetInex=2")
        check(r.returncode == 0, "params set: " + r.stderr)
        if r.returncode == 0:
            L = struct.unpack_from("<I", old, 0x1F4)[0]
            code_offset, code_size = struct.unpack_from("<II", old, 0x06C)
            block = code_offset + 8 + 32 * 5
            check(old[8:10] == b"\x09\x00", "the test image has sub version 9")
            after = read(fw)
            image = read(new)
            check(len(after) == len(old) and len(image) == len(old), "lengths unchanged")
            check(differing(old, after) == [8, L + 8], "old image differs at %s" % differing(old, after)[:8])
            check(after[8:10] == b"\x0a\x00" and after[L + 8:L + 10] == b"\x0a\x00", "old image sub version 10")
            diff = differing(old, image)
            allowed = {8, 9, L + 8, L + 9} | set(range(block, block + 72))
            check(set(diff) <= allowed, "new image differs outside: %s" % sorted(set(diff) - allowed)[:8])
            check(image[8:10] == b"\x0a\x00" and image[L + 8:L + 10] == b"\x0a\x00", "new image sub version 10")
            words = list(struct.unpack_from("<18I", image, block))
            expected = list(old_words)
            expected[3], expected[13], expected[17] = 20, 2, 2
            check(words == expected, "block words %s, expected %s" % (words, expected))
            r = run(cli, "info", new)
            check(r.stdout.splitlines()[1:2] == ["version: 1.2.10"], "info of the new image: %r" % r.stdout[:80])
    finally:
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures), file=sys.stderr)
        return 1
    print("editor files: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
