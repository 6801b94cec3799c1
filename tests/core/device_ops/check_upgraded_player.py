#!/usr/bin/python3
"""Upgrades virtual players with qirvotool-cli and reads their files byte by byte.

Usage: check_upgraded_player.py QIRVOTOOL_CLI PRINT_DEFAULT_BOOT_KEY

Two runs on one player:
  A. a blank player in boot-ROM mode with bad blocks 1 and 3 gets a new boot area;
  B. the same player, now in loader mode with that boot area, gets a second image: the layout,
     the larger recorded reserved size and sectors 2 and 3 of the first copy are kept, and no
     other block is erased.
After each run data.bin must start with the image, and flash.bin must hold the five ID block
copies exactly as the player's boot ROM expects them. Nothing here uses the tool's own headers:
every offset is written out below.
"""

import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

RAW = 528          # one raw sector in flash.bin: 512 data bytes, then 16 spare bytes
SPP = 4            # sectors per page of the player made below
SPB = 256          # sectors per block
PAGE_UNITS = 4     # the boot area moves four raw sectors at a time
MARKER = 0x69

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def le16(b, o):
    return b[o] | (b[o + 1] << 8)


def le32(b, o):
    return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (b[o + 3] << 24)


def rc4(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) % 256
        s[i], s[j] = s[j], s[i]
    out = bytearray(data)
    i = j = 0
    for k in range(len(out)):
        i = (i + 1) % 256
        j = (j + s[i]) % 256
        s[i], s[j] = s[j], s[i]
        out[k] ^= s[(s[i] + s[j]) % 256]
    return bytes(out)


def crc16_ccitt_false(data):
    reg = 0xFFFF
    for byte in data:
        for bit in range(7, -1, -1):
            data_bit = (byte >> bit) & 1
            top = (reg >> 15) & 1
            reg = (reg << 1) & 0xFFFF
            if top != data_bit:
                reg ^= 0x1021
    return reg


class Flash:
    """flash.bin as raw sectors; bytes past the end of the file are erased (0xFF)."""

    def __init__(self, path):
        self.bytes = path.read_bytes()

    def unit(self, sector):
        chunk = self.bytes[sector * RAW:(sector + 1) * RAW]
        return chunk + b"\xff" * (RAW - len(chunk))

    def page(self, block, j):
        """Page j of a block as the boot area sees it: 2048 data bytes, then 64 spare bytes."""
        units = [self.unit(block * SPB + PAGE_UNITS * j + k) for k in range(PAGE_UNITS)]
        return b"".join(u[:512] for u in units), b"".join(u[512:] for u in units)

    def block_erased(self, block):
        start = block * SPB * RAW
        chunk = self.bytes[start:start + SPB * RAW]
        return chunk.count(0xFF) == len(chunk)


def run(cli, *args, ok=True):
    p = subprocess.run([cli, *map(str, args)], capture_output=True, text=True, timeout=120)
    if ok and p.returncode != 0:
        sys.exit(f"{' '.join(map(str, args))} failed ({p.returncode}):\n{p.stdout}{p.stderr}")
    return p


def wait_for_loader(cli, player):
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        listing = json.loads(run(cli, "--virtual", player, "devices", "--json").stdout)
        if len(listing) == 1 and listing[0]["mode"] == "loader":
            return
        time.sleep(0.2)
    sys.exit("the player did not come back in loader mode")


def set_ini(ini, section, key, value):
    """Replaces one key of the player's profile file (the key must exist in the section)."""
    lines = ini.read_text().splitlines()
    current = None
    for i, line in enumerate(lines):
        t = line.strip()
        if t.startswith("["):
            current = t[1:-1].upper()
        elif current == section and t.split("=", 1)[0].strip().upper() == key:
            lines[i] = f"{key}={value}"
            ini.write_text("\n".join(lines) + "\n")
            return
    sys.exit(f"no {section}/{key} in {ini}")


def poke_flash(path, offset, data):
    """Sets bytes of flash.bin directly, as if the flash had held them before."""
    content = bytearray(path.read_bytes())
    if len(content) < offset + len(data):
        content += b"\xff" * (offset + len(data) - len(content))
    content[offset:offset + len(data)] = data
    path.write_bytes(bytes(content))


def check_boot_area(tag, image, flash, key, copies, entry5, entry11, reserved_mb, kept,
                    info7, info8):
    header = image[:512]
    s1_off, s1_size = le32(header, 0x05C), le32(header, 0x060)
    s2_off, s2_size = le32(header, 0x064), le32(header, 0x068)
    n = (s2_size + 511) // 512
    pages = (n + 24) // 4

    # The blocks 0..49 whose first page carries the marker are exactly the five copies.
    marked = [b for b in range(50) if flash.page(b, 0)[1][2] == MARKER]
    check(marked == sorted(copies), f"{tag}: ID blocks {marked}, expected {sorted(copies)}")

    stage1 = image[s1_off:s1_off + s1_size] + bytes(4096 - s1_size)
    stage2 = image[s2_off:s2_off + s2_size] + bytes(n * 512 - s2_size)
    check(rc4(key, stage1[:512])[:4] == b"QVN1", f"{tag}: stage 1 does not decode to QVN1")

    expected = bytearray(pages * 2048)
    # Sector 0: the table, encoded as one 512-byte block.
    table = bytearray(512)
    table[0:4] = bytes([0x55, 0xAA, 0xF0, 0x0F])
    for offset, value in ((0x038, 20), (0x03C, n), (0x040, 4), (0x044, 8), (0x048, 12),
                          (0x04C, 8)):
        table[offset:offset + 4] = value.to_bytes(4, "little")
    for k in range(8):
        crc = crc16_ccitt_false(stage1[k * 512:(k + 1) * 512])
        table[0x050 + 2 * k:0x052 + 2 * k] = crc.to_bytes(2, "little")
    expected[0:512] = rc4(key, bytes(table))
    # Sector 1: the description of the flash and the firmware, plain.
    info = bytearray(512)
    info[0x000:0x002] = (entry11 + 1).to_bytes(2, "little")
    info[0x002:0x004] = reserved_mb.to_bytes(2, "little")
    info[0x00A:0x00E] = b"VELA"
    info[0x00E:0x012] = header[0x00C:0x010]
    info[0x012:0x014] = header[0x000:0x002]
    info[0x014:0x016] = header[0x002:0x004]
    info[0x016:0x018] = header[0x00A:0x00C]
    info[0x018:0x01A] = header[0x004:0x006]
    info[0x01A:0x01C] = header[0x006:0x008]
    info[0x01C:0x01E] = header[0x008:0x00A]
    info[0x1E8:0x1EA] = SPB.to_bytes(2, "little")
    info[0x1EA] = SPP
    info[0x1EB] = info7
    info[0x1EC] = info8
    info[0x1F2:0x1F4] = entry5.to_bytes(2, "little")
    info[0x1F4:0x1F6] = entry11.to_bytes(2, "little")
    for c, block in enumerate(copies):
        info[0x1F6 + 2 * c:0x1F8 + 2 * c] = block.to_bytes(2, "little")
    expected[512:1024] = info
    expected[1024:2048] = kept
    expected[2048:6144] = stage1
    expected[6144:10240] = stage1
    expected[10240:10240 + n * 512] = stage2

    for block in copies:
        for j in range(pages):
            data, spare = flash.page(block, j)
            want = expected[j * 2048:(j + 1) * 2048]
            if data != want:
                first = next(i for i in range(2048) if data[i] != want[i])
                if j == 0 and first < 512:
                    got = rc4(key, data[:512])
                    failures.append(f"{tag}: block {block} sector 0 decodes to "
                                    f"{got[:0x60].hex()}, expected {bytes(table[:0x60]).hex()}")
                elif j == 0 and first < 1024:
                    diff = [hex(i - 512) for i in range(512, 1024) if data[i] != want[i]]
                    failures.append(f"{tag}: block {block} sector 1 differs at {diff[:12]}")
                else:
                    failures.append(f"{tag}: block {block} page {j} differs from byte {first}")
            want_spare = bytearray(b"\xff" * 64)
            if j == 0:
                want_spare[2] = MARKER
            check(spare == want_spare, f"{tag}: block {block} page {j} spare {spare.hex()}")
        # Exactly P pages are written; the rest of the block stays erased.
        for j in range(pages, SPB // PAGE_UNITS):
            data, spare = flash.page(block, j)
            if (data + spare).count(0xFF) != 2112:
                failures.append(f"{tag}: block {block} page {j} is written; P = {pages}")
                break


def main():
    cli, key_tool = sys.argv[1], sys.argv[2]
    samples = pathlib.Path(cli).resolve().parent / "samples"
    key = bytes.fromhex(subprocess.run([key_tool], capture_output=True, text=True,
                                       check=True).stdout.strip())
    check(len(key) == 16, "the boot key is not 16 bytes")

    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        images = []
        for name, version, date in (("a", "1.2.30", "2009-03-07"), ("b", "12.0.7", "2026-11-30")):
            out = tmp / name
            out.mkdir()
            run(cli, "build", "--syscode", samples / "SysCode.bin", "--menu", samples / "Menu.res",
                "--ui", samples / "Ui1.uis", "--version", version, "--date", date,
                "--vendor", "Check", "--model", "M" + name, "--out", out)
            images.append((out / "Firmware.bin").read_bytes())
        image_a, image_b = images
        check(image_a[0:4] == bytes([0x09, 0x20, 0x07, 0x03]), "image A date bytes")
        check(image_a[4:10] == bytes([1, 0, 2, 0, 0x30, 0]), "image A version bytes")

        player = tmp / "player"
        run(cli, "virtual", "create", player, "--mode", "boot-rom", "--sectors-per-page", SPP,
            "--sectors-per-block", SPB, "--bad-blocks", "1,3")
        ini = player / "player.ini"
        # The two uninterpreted flash information bytes travel into sector 1 unchanged.
        set_ini(ini, "FLASH", "INFO_BYTE7", "0x5A")
        set_ini(ini, "FLASH", "INFO_BYTE8", "0xC3")

        # A: blank player in boot-ROM mode. Usable blocks 0,2,4,5,...: copies in the first five,
        # entry 5 is block 7, entry 11 block 13; reserved size 1 MiB + 2.
        p = run(cli, "--virtual", player, "upgrade", tmp / "a" / "Firmware.bin", ok=False)
        check(p.returncode == 0, f"A: upgrade exit {p.returncode}: {p.stdout}{p.stderr}")
        data = (player / "data.bin").read_bytes()
        check(data[:len(image_a)] == image_a, "A: data.bin does not start with the image")
        flash = Flash(player / "flash.bin")
        copies = [0, 2, 4, 5, 6]
        check_boot_area("A", image_a, flash, key, copies, 7, 13, 3, b"\xff" * 1024, 0x5A, 0xC3)
        for b in range(50):
            if b not in copies:
                check(flash.block_erased(b), f"A: block {b} is not erased")

        # B: the same player back in loader mode from its boot area. Before the run: block 8 is
        # bad too (a new selection would differ), sector 1 of the first copy records 9 MiB,
        # sectors 2 and 3 of its first page hold data, and block 7 holds data that no erase may
        # touch.
        wait_for_loader(cli, player)
        set_ini(ini, "FLASH", "BAD_BLOCKS", "1,3,8")
        fl = player / "flash.bin"
        first_page = 0 * SPB * RAW
        kept = bytes((i * 7 + 3) & 0xFF for i in range(1024))
        poke_flash(fl, first_page + 1 * RAW + 0x002, (9).to_bytes(2, "little"))
        poke_flash(fl, first_page + 2 * RAW, kept[:512])
        poke_flash(fl, first_page + 3 * RAW, kept[512:])
        block7 = 7 * SPB * RAW
        poke_flash(fl, block7, b"\x11" * 512)
        before = Flash(fl)

        p = run(cli, "--virtual", player, "upgrade", tmp / "b" / "Firmware.bin", ok=False)
        check(p.returncode == 0, f"B: upgrade exit {p.returncode}: {p.stdout}{p.stderr}")
        data = (player / "data.bin").read_bytes()
        check(data[:len(image_b)] == image_b, "B: data.bin does not start with the image")
        flash = Flash(fl)
        check_boot_area("B", image_b, flash, key, copies, 7, 13, 9, kept, 0x5A, 0xC3)
        for b in range(50):
            if b not in copies:
                same = all(flash.unit(s) == before.unit(s) for s in range(b * SPB, (b + 1) * SPB))
                check(same, f"B: block {b} changed although the layout was kept")

    if failures:
        print("\n".join(failures))
        return 1
    print("both upgrades left the expected boot area and firmware")
    return 0


if __name__ == "__main__":
    sys.exit(main())
