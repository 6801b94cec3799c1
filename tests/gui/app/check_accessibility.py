#!/usr/bin/env python3
"""The desktop program as a screen reader sees it, in each language.

Starts the real qirvotool under Xvfb with a session D-Bus and the accessibility bus, walks the
whole accessible tree of its main window over AT-SPI (plain D-Bus calls, no client library) and
checks that every input (edit, list, combo box, slider, spin box) of every page has a name, that
a label which is an input's caption names that input with its own text, and that every input can
take the keyboard focus.

Usage: check_accessibility.py PROGRAM_FOLDER
Exit 0 when every input passes; 77 (skipped) when Xvfb or the accessibility bus is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

try:
    from gi.repository import Gio, GLib
except ImportError:
    print("python3-gi is missing", file=sys.stderr)
    sys.exit(77)

SKIP = 77
INPUT_ROLES = {"text", "entry", "password text", "combo box", "list", "list box", "slider",
               "spin button", "table", "tree"}
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
LANGUAGES = ["English", "Русский", "简体中文"]
PROGRAM_FILES = ["qirvotool", "KestMedia.res", "Font12.bin", "Font16.bin", "GBK.bin"]


def call(conn, bus, path, iface, method, args=None, reply="(v)"):
    return conn.call_sync(bus, path, iface, method, args, GLib.VariantType(reply),
                          Gio.DBusCallFlags.NONE, 5000, None).unpack()


class Node:
    def __init__(self, conn, bus, path):
        self.conn, self.bus, self.path = conn, bus, path

    def _get(self, prop):
        return call(self.conn, self.bus, self.path, "org.freedesktop.DBus.Properties", "Get",
                    GLib.Variant("(ss)", ("org.a11y.atspi.Accessible", prop)))[0]

    def name(self):
        return self._get("Name")

    def role(self):
        return call(self.conn, self.bus, self.path, "org.a11y.atspi.Accessible", "GetRoleName",
                    None, "(s)")[0]

    def states(self):
        words = call(self.conn, self.bus, self.path, "org.a11y.atspi.Accessible", "GetState",
                     None, "(au)")[0]
        bits = set()
        for i, w in enumerate(words):
            for b in range(32):
                if w & (1 << b):
                    bits.add(i * 32 + b)
        return bits

    def children(self):
        kids = call(self.conn, self.bus, self.path, "org.a11y.atspi.Accessible", "GetChildren",
                    None, "(a(so))")[0]
        return [Node(self.conn, b, p) for b, p in kids]

    def relations(self):
        rels = call(self.conn, self.bus, self.path, "org.a11y.atspi.Accessible", "GetRelationSet",
                    None, "(a(ua(so)))")[0]
        return [(kind, [(b, p) for b, p in targets]) for kind, targets in rels]


STATE_FOCUSABLE = 11   # ATSPI_STATE_FOCUSABLE
STATE_VISIBLE = 30     # ATSPI_STATE_VISIBLE: not hidden on purpose (a page's spare controls are)
RELATION_LABEL_FOR = 1  # ATSPI_RELATION_LABEL_FOR


def walk(node, depth=0, out=None, parent_role="", page=""):
    """Every node below node, each with its parent's role and the page (tab) it lies on."""
    out = [] if out is None else out
    role = node.role()
    node.parent_role, node.page, node.cached_role = parent_role, page, role
    if os.environ.get("A11Y_DEBUG"):
        print("  " * depth + role + " " + repr(node.name()))
    if parent_role == "layered pane":  # the pages of the tab control, in order
        page = str(len([c for c in out if c.parent_role == "layered pane"]) + 1)
    out.append(node)
    if depth < 40:
        for child in node.children():
            walk(child, depth + 1, out, role, page)
    return out


def start(cmd, log, env):
    return subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT, env=env)


def check_language(program_dir, language, env, work):
    # The program and the files it reads, not the whole build folder: tests running beside this
    # one write into it (a saved configuration comes and goes as a temporary file).
    folder = os.path.join(work, "prog-" + str(LANGUAGES.index(language)))
    os.makedirs(folder)
    shutil.copytree(os.path.join(program_dir, "Language"), os.path.join(folder, "Language"))
    for name in PROGRAM_FILES:
        shutil.copy2(os.path.join(program_dir, name), folder)
    with open(os.path.join(folder, "VeloraCfg.ini"), "w", encoding="utf-8") as f:
        f.write("[SYSTEM]\nLANGUAGE=%s\n" % language)
    app_env = dict(env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QIRVO_VIRTUAL_PLAYER="")
    log = open(os.path.join(work, "app.log"), "ab")
    app = start([os.path.join(folder, "qirvotool")], log, app_env)
    problems = []
    try:
        address = None
        session = Gio.DBusConnection.new_for_address_sync(
            env["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        for _ in range(100):
            try:
                address = call(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                               "GetAddress", None, "(s)")[0]
                break
            except GLib.Error:
                time.sleep(0.1)
        if not address:
            return None
        a11y = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        root = Node(a11y, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")
        apps = []
        for _ in range(150):
            apps = [a for a in root.children() if a.name().lower().startswith("qirvo")]
            if apps and any(n.cached_role in INPUT_ROLES for n in walk(apps[0])):
                break
            time.sleep(0.2)
        if not apps:
            problems.append("the program never appeared on the accessibility bus")
            return problems
        inputs = 0
        checked = set()
        tabs = [n for n in walk(apps[0]) if n.cached_role == "page tab"]
        if len(tabs) != 5:
            problems.append("%s: %d page tabs instead of 5" % (language, len(tabs)))
        for tab in tabs:
            # Show the page as a keyboard or screen reader user would, then look at what shows.
            page = tab.name()
            call(a11y, tab.bus, tab.path, "org.a11y.atspi.Action", "DoAction",
                 GLib.Variant("(i)", (0,)), "(b)")
            time.sleep(0.5)
            nodes = walk(apps[0])
            labels = {}
            for n in nodes:
                if n.cached_role != "label":
                    continue
                for kind, targets in n.relations():
                    if kind == RELATION_LABEL_FOR:
                        for t in targets:
                            labels[t] = n.name()
            seen = set()
            for n in nodes:
                role = n.cached_role
                # A combo box's drop-down list is part of the combo box.
                if role not in INPUT_ROLES or n.parent_role == "combo box":
                    continue
                states = n.states()
                if os.environ.get("A11Y_STATES"):
                    print(role, repr(n.name()), sorted(states))
                # Controls that are hidden on purpose, and those of the other pages, do not show.
                if STATE_VISIBLE not in states or (n.bus, n.path) in checked:
                    continue
                checked.add((n.bus, n.path))
                inputs += 1
                name = n.name()
                where = "%s %r on page %r" % (role, name, page)
                caption = labels.get((n.bus, n.path))
                if role == "combo box":
                    # A combo box is named after its current item; its caption must be related.
                    if caption is None:
                        problems.append("%s: %s has no caption label" % (language, where))
                elif not name.strip():
                    problems.append("%s: %s has no name" % (language, where))
                elif caption is not None and name != caption:
                    problems.append("%s: %s, its caption says %r" % (language, where, caption))
                elif name in seen:
                    problems.append("%s: %s shares its name with another input of the page" %
                                    (language, where))
                seen.add(name)
                if STATE_FOCUSABLE not in states:
                    problems.append("%s: %s cannot take the keyboard focus" % (language, where))
        if inputs < 20:
            problems.append("%s: only %d inputs found; the pages were not all reached" %
                            (language, inputs))
        print("%s: %d inputs on %d pages" % (language, inputs, len(tabs)))
        return problems
    finally:
        app.terminate()
        try:
            app.wait(10)
        except subprocess.TimeoutExpired:
            app.kill()
        log.close()


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    program_dir = os.path.abspath(sys.argv[1])
    for tool in ("Xvfb", "dbus-daemon"):
        if shutil.which(tool) is None:
            print("%s is missing; skipped" % tool)
            return SKIP
    if not os.path.exists(BUS_LAUNCHER):
        print("the accessibility bus launcher is missing; skipped")
        return SKIP
    work = tempfile.mkdtemp(prefix="qirvo-a11y-")
    procs = []
    try:
        display = None
        for n in range(140, 190):
            if not os.path.exists("/tmp/.X%d-lock" % n):
                display = n
                break
        log = open(os.path.join(work, "services.log"), "ab")
        env = dict(os.environ, DISPLAY=":%d" % display, XDG_RUNTIME_DIR=work,
                   QT_QPA_PLATFORM="xcb", HOME=work)
        env.pop("QT_ACCESSIBILITY", None)
        procs.append(start(["Xvfb", ":%d" % display, "-screen", "0", "1024x768x24",
                            "-nolisten", "tcp"], log, env))
        for _ in range(50):
            if os.path.exists("/tmp/.X11-unix/X%d" % display):
                break
            time.sleep(0.1)
        dbus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                stdout=subprocess.PIPE, stderr=log, env=env)
        procs.append(dbus)
        env["DBUS_SESSION_BUS_ADDRESS"] = dbus.stdout.readline().decode().strip()
        procs.append(start([BUS_LAUNCHER, "--launch-immediately", "--a11y=1"], log, env))
        problems = []
        for language in LANGUAGES:
            found = check_language(program_dir, language, env, work)
            if found is None:
                print("the accessibility bus did not start; skipped")
                return SKIP
            problems += found
        for p in problems:
            print(p)
        if problems:
            print("%d accessibility problem(s)" % len(problems))
            return 1
        print("every input is named and reachable by keyboard")
        return 0
    finally:
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
