#!/usr/bin/python3
"""Start-up configuration and language-file messages, seen from outside through qirvotool-cli.

Each run gets a program folder of its own (--program-dir) holding VeloraCfg.ini and a Language
folder, and a virtual player whose vendor/product pair is set in its player.ini. The expected
values are worked out here from the rules of the files, not from the program's headers:
- DEVICE_ID VID/PID: hexadecimal, optional 0x/0X, digits up to the first other character; the low
  16 bits, and 0 means the default pair 0x1209/0x0001;
- SYSTEM LANGUAGE selects the language file whose [Setting] Language equals it byte for byte;
  empty means "English";
- a message value has \\r \\n \\t \\" \\' expanded (no escape for the backslash) and is cut to 511
  bytes; a message whose placeholders are not those of its key is shown as it stands.

Usage: check_config_and_messages.py QIRVOTOOL_CLI
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

CLI = sys.argv[1]
ENV = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
ENV.pop("QIRVO_VIRTUAL_PLAYER", None)
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what)


def run(args, program):
    return subprocess.run([CLI, "--program-dir", program] + args, env=ENV, capture_output=True,
                          timeout=120)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data.encode("utf-8") if isinstance(data, str) else data)


def set_player_ids(player, vid, pid):
    ini = os.path.join(player, "player.ini")
    text = open(ini, encoding="utf-8").read()
    text = re.sub(r"(?m)^VID=.*$", "VID=0x%04X" % vid, text, count=1)
    text = re.sub(r"(?m)^PID=.*$", "PID=0x%04X" % pid, text, count=1)
    text = re.sub(r"(?m)^REENUMERATE_MS=.*$", "REENUMERATE_MS=5", text, count=1)
    write(ini, text)


def parse_hex(text):
    if text[:2] in ("0x", "0X"):
        text = text[2:]
    value = 0
    for c in text:
        if c not in "0123456789abcdefABCDEF":
            break
        value = (value << 4 | int(c, 16)) & 0xFFFFFFFF
    return value


def configured_id(value, default):
    low = parse_hex(value) & 0xFFFF
    return low if low else default


def main():
    work = tempfile.mkdtemp(prefix="qirvo-config-check-")
    try:
        player = os.path.join(work, "player")
        subprocess.run([CLI, "virtual", "create", player], env=ENV, check=True,
                       capture_output=True)
        check_ids(work, player)
        check_messages(work, player)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        return 1
    print("ok")
    return 0


def check_ids(work, player):
    # (VID value, PID value); None leaves the key out.
    cases = [("1a2b", "0X00c3"), ("0x1A2B", "32g6"), ("0x10000", ""), ("zz", None),
             (None, "0x0x12"), ("123456789ABCDEF", "0001")]
    for n, (vid, pid) in enumerate(cases):
        program = os.path.join(work, "ids%d" % n)
        lines = ["[device_id]"]
        if vid is not None:
            lines.append("Vid = %s" % vid)
        if pid is not None:
            lines.append("PID=%s" % pid)
        write(os.path.join(program, "VeloraCfg.ini"), "\r\n".join(lines) + "\r\n")
        want = (configured_id(vid or "", 0x1209), configured_id(pid or "", 0x0001))
        # The player answers to the configured pair only.
        for ids, found in ((want, True), ((want[0], want[1] ^ 0x4000), False)):
            set_player_ids(player, *ids)
            result = run(["--virtual", player, "devices", "--json"], program)
            out = result.stdout.decode("utf-8", "replace")
            check(result.returncode == 0, "devices exit code for %r" % (cases[n],))
            listed = re.search(r'"productId"\s*:\s*%d\b' % ids[1], out) is not None
            check(listed == found, "VID=%r PID=%r: player %04x:%04x %s, got %s" %
                  (vid, pid, ids[0], ids[1], "listed" if found else "not listed", out.strip()))


def check_messages(work, player):
    set_player_ids(player, 0x1209, 0x0001)
    image = os.path.join(work, "bad.bin")
    write(image, b"\0" * 16384)

    def language_file(name, messages):
        return "[Setting]\nLanguage=%s\n[String]\n" % name + "".join(
            "IDS_%d=%s\n" % kv for kv in messages.items())

    # IDS_18 through the refusal of a file that is no image.
    cases = [
        # (LANGUAGE value or None, shown IDS_18 or None for "no language file")
        ("Test", "Test"),
        ("test", None),
        ("", "English"),
        (None, "English"),
        ("\"Test\"", "Test"),
    ]
    for n, (language, chosen) in enumerate(cases):
        program = os.path.join(work, "lang%d" % n)
        write(os.path.join(program, "Language", "a.ini"), language_file("English", {18: "E18"}))
        write(os.path.join(program, "Language", "b.ini"),
              language_file("Test", {18: "T\\t18 \\\"q\\\" \\'s\\' C:\\new \\\\x"}))
        write(os.path.join(program, "Language", "c.ini"), language_file("", {18: "none"}))
        config = "[SYSTEM]\nLANGUAGE=%s\n" % language if language is not None else ""
        write(os.path.join(program, "VeloraCfg.ini"), config)
        result = run(["upgrade", image], program)
        err = result.stderr.decode("utf-8", "replace")
        expected = {"Test": "T\t18 \"q\" 's' C:\new \\\\x", "English": "E18", None: None}[chosen]
        check(result.returncode != 0, "LANGUAGE=%r: refused" % language)
        if expected is None:
            check("E18" not in err and "T\t18" not in err and "none" not in err,
                  "LANGUAGE=%r selects no file: %r" % (language, err))
        else:
            check(expected in err, "LANGUAGE=%r shows %r: %r" % (language, expected, err))

    # A whole upgrade with hostile placeholders and a closing line longer than the buffer.
    program = os.path.join(work, "upgrade")
    closing = "\u00e9" * 300  # 600 bytes of two-byte sequences: 255 of them fit 511 bytes
    write(os.path.join(program, "Language", "t.ini"), language_file("Test", {
        1: closing, 19: "start", 25: "%s%s%s%n", 28: "%s%s%s%n", 29: "%d%%", 30: "V %d/%d %x"}))
    write(os.path.join(program, "VeloraCfg.ini"), "[SYSTEM]\nLANGUAGE=Test\n")
    good = os.path.join(work, "Firmware.bin")
    samples = os.path.join(os.path.dirname(CLI), "samples")
    subprocess.run([CLI, "build", "--syscode", os.path.join(samples, "SysCode.bin"),
                    "--menu", os.path.join(samples, "Menu.res"),
                    "--ui", os.path.join(samples, "Ui1.uis"), "--version", "1.2.3",
                    "--out", good], env=ENV, check=True, capture_output=True)
    result = run(["--virtual", player, "upgrade", good], program)
    out = result.stdout.decode("utf-8", "replace").split("\n")
    check(result.returncode == 0, "upgrade succeeds: %r" % result.stderr)
    check(out[:1] == ["start"], "first line IDS_19: %r" % out[:1])
    check("%s%s%s%n" in out, "IDS_28 shown as it stands: %r" % out)
    check("%d%%" in out, "IDS_29 has no placeholders to fill: %r" % out)
    check("V %d/%d %x" in out, "IDS_30 with a third conversion shown as it stands: %r" % out)
    check(out[-2:] == ["\u00e9" * 255, ""], "closing line cut to 511 bytes: %r" % out[-2:])


if __name__ == "__main__":
    sys.exit(main())
