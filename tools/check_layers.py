#!/usr/bin/env python3
"""Checks that the folders of src/ form a one-way stack.

A source file may include headers of its own folder and of the folders below it, never of a
folder above. The Qt-free core comes first, from the bottom; the desktop program sits on top of
it. Page files (*_page.*) live beside the logic they drive but belong to the desktop program: they
may use gui_kit/, and nothing in the core may include them.

Usage: check_layers.py [SRC_DIR] [--graph]
Exit 0 when every edge runs down the stack; otherwise lists each offending include and exits 1.
--graph prints the folder dependency edges found.
"""
import re
import sys
from pathlib import Path

# From the bottom. A folder may include folders earlier in this list.
CORE = ["common", "config", "firmware", "usb", "virtual_player", "device_ops", "editors", "cli"]
# The desktop program: gui_kit sits on the core (not on cli), pages on gui_kit, app on top.
GUI = ["gui_kit", "pages", "app"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/[^"]+"', re.M)


def layer_of(path: Path, src: Path) -> str:
    folder = path.relative_to(src).parts[0]
    if re.search(r"_page\.(h|cpp)$", path.name):
        return "pages"
    return folder


def allowed(source: str, target: str) -> bool:
    if source == target:
        return True
    if source in CORE:
        return target in CORE and CORE.index(target) < CORE.index(source)
    # GUI layers: every core folder but the CLI, and the GUI layers below them.
    if target in CORE:
        return target != "cli"
    if target in GUI:
        return GUI.index(target) < GUI.index(source)
    return False


def main() -> int:
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    src = Path(args[0]) if args else Path(__file__).resolve().parent.parent / "src"
    edges = {}
    bad = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        source = layer_of(path, src)
        if source not in CORE and source not in GUI:
            bad.append(f"{path.relative_to(src)}: folder '{source}' has no place in the stack")
            continue
        for match in INCLUDE.finditer(path.read_text(encoding="utf-8")):
            folder = match.group(1)
            header = match.group(0).split('"')[1]
            target = "pages" if re.search(r"_page\.h$", header) else folder
            edges.setdefault((source, target), 0)
            edges[(source, target)] += 1
            if not allowed(source, target):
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
