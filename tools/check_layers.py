#!/usr/bin/env python3
"""Checks that the folders of src/ form a one-way stack.

Three trees, each with its include root: the Qt-free core (src/core: "common/bytes.h"), the
command-line tool (src/cli, included from src/ as "cli/..."), and the desktop program (src/gui:
"kit/...", "pages/...", "app/..."). A source file may include headers of its own folder and of
the folders its row in LAYERS names, nothing else; only the desktop program includes Qt.

Usage: check_layers.py [SRC_DIR] [--graph]
Exit 0 when every include is allowed; otherwise lists each offending include and exits 1.
--graph prints the folder dependency edges found.
"""
import re
import sys
from pathlib import Path

CORE_FOLDERS = ["common", "config", "firmware", "usb", "virtual_player", "device_ops", "editors"]

# Folder -> the folders it may include. The core from the bottom: each folder sits on the ones
# before it. The CLI and the desktop program sit side by side on the whole core.
LAYERS = {
    "core/common": [],
    "core/config": ["core/common"],
    "core/firmware": ["core/common", "core/config"],
    "core/usb": ["core/common", "core/config", "core/firmware"],
    "core/virtual_player": ["core/common", "core/config", "core/firmware", "core/usb"],
    "core/device_ops": ["core/common", "core/config", "core/firmware", "core/usb",
                        "core/virtual_player"],
    "core/editors": ["core/common", "core/config", "core/firmware", "core/usb",
                     "core/virtual_player", "core/device_ops"],
    "cli": ["core/" + f for f in CORE_FOLDERS],
    "gui/kit": ["core/" + f for f in CORE_FOLDERS],
    "gui/pages": ["gui/kit"] + ["core/" + f for f in CORE_FOLDERS],
    "gui/app": ["gui/pages", "gui/kit"] + ["core/" + f for f in CORE_FOLDERS],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.M)
# Qt belongs to the desktop program alone.
QT_INCLUDE = re.compile(r'^\s*#\s*include\s+<(Q[A-Za-z]+|Qt[A-Za-z]+/[^>]+)>', re.M)


def folder_of(path: Path, src: Path) -> str:
    """The row of LAYERS a source file belongs to."""
    parts = path.relative_to(src).parts
    if parts[0] == "cli":
        return "cli"
    return "/".join(parts[:2])


def target_of(first: str, source: str) -> str:
    """The folder an include names, from the first component of its path."""
    if first in CORE_FOLDERS:
        return "core/" + first
    if first == "cli":
        return "cli"
    if source.startswith("gui/") and first in ("kit", "pages", "app"):
        return "gui/" + first
    return "?" + first


def main() -> int:
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    src = Path(args[0]) if args else Path(__file__).resolve().parent.parent / "src"
    edges = {}
    bad = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        source = folder_of(path, src)
        if source not in LAYERS:
            bad.append(f"{path.relative_to(src)}: folder '{source}' has no place in the stack")
            continue
        text = path.read_text(encoding="utf-8")
        if not source.startswith("gui/"):
            for match in QT_INCLUDE.finditer(text):
                bad.append(f"{path.relative_to(src)} ({source}) includes Qt's <{match.group(1)}>")
        for match in INCLUDE.finditer(text):
            target = target_of(match.group(1), source)
            header = match.group(0).split('"')[1]
            edges[(source, target)] = edges.get((source, target), 0) + 1
            if target != source and target not in LAYERS[source]:
                bad.append(f"{path.relative_to(src)} ({source}) includes {header} ({target})")
    if "--graph" in sys.argv:
        for (a, b), n in sorted(edges.items()):
            if a != b:
                print(f"{a} -> {b} ({n})")
    for line in bad:
        print(line)
    if bad:
        print(f"{len(bad)} include(s) run up the stack", file=sys.stderr)
        return 1
    print("layers: every include runs down the stack")
    return 0


if __name__ == "__main__":
    sys.exit(main())
