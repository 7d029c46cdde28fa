#!/usr/bin/env python3
"""End-to-end tests of the built quavix-defaults on a free desktop.

Every run happens in a sandbox of temporary HOME and XDG directories with its own MIME types
(*.hvl, *.ahx and a few more) and desktop entries; nothing of the machine's own settings is
read or changed. The desktop's own tools (gio mime, xdg-mime) look at the same sandbox.

Usage: end_to_end.py PATH-TO-quavix-defaults [unittest arguments]
"""

import fcntl
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

TOOL = None  # set from the command line

PLAYER = "org.example.Player.desktop"
TRACKER = "acme-tracker.desktop"  # applications/acme/tracker.desktop
HVL = "audio/x-quavix-hvl"
AHX = "audio/x-quavix-ahx"
AHX_ALIAS = "audio/x-quavix-thx"
EXTRA = [f"qx{i}" for i in range(1, 7)]  # more types, for concurrent runs

MIME_PACKAGE = """<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="audio/x-quavix-hvl"><comment>HVL module</comment><glob pattern="*.hvl"/></mime-type>
  <mime-type type="audio/x-quavix-ahx"><comment>AHX module</comment><glob pattern="*.ahx"/>
    <alias type="audio/x-quavix-thx"/></mime-type>
{extra}
</mime-info>
""".format(extra="\n".join(
    f'  <mime-type type="application/x-quavix-{e}"><comment>{e}</comment>'
    f'<glob pattern="*.{e}"/></mime-type>' for e in EXTRA))

ENTRY = "[Desktop Entry]\nType=Application\nName={name}\nExec=true %f\n{mime}"


def need(program):
    path = shutil.which(program, path="/usr/local/bin:/usr/bin:/bin")
    if not path:
        raise SystemExit(f"end_to_end.py: {program} is missing (install libglib2.0-bin, "
                         "shared-mime-info, xdg-utils, desktop-file-utils)")
    return path


class Sandbox:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="quavix-defaults-")
        self.home = self.path("home")
        self.config = self.path("config")
        self.data = self.path("data")
        for d in ("home", "config", "config-dirs", "data/mime/packages",
                  "data/applications/acme", "system-data"):
            os.makedirs(self.path(d), exist_ok=True)
        self.env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config,
            "XDG_CONFIG_DIRS": self.path("config-dirs"),
            "XDG_DATA_HOME": self.data,
            "XDG_DATA_DIRS": self.path("system-data"),
            "GIO_USE_VFS": "local",
            "LANG": "C.UTF-8",
        }
        self.write("data/mime/packages/quavix-test.xml", MIME_PACKAGE)
        self.check(need("update-mime-database"), self.path("data/mime"))
        self.write("data/applications/" + PLAYER,
                   ENTRY.format(name="Player", mime=f"MimeType={HVL};\n"))
        self.write("data/applications/acme/tracker.desktop", ENTRY.format(name="Tracker", mime=""))
        self.check(need("update-desktop-database"), self.path("data/applications"))

    def path(self, relative):
        return os.path.join(self.root, relative)

    @property
    def list_path(self):
        return os.path.join(self.config, "mimeapps.list")

    def write(self, relative, text, mode=None):
        p = self.path(relative)
        with open(p, "wb") as f:
            f.write(text.encode() if isinstance(text, str) else text)
        if mode is not None:
            os.chmod(p, mode)
        return p

    def read_list(self):
        with open(self.list_path, "rb") as f:
            return f.read().decode()

    def run(self, *args, **kw):
        return subprocess.run(list(args), env=self.env, capture_output=True, timeout=60, **kw)

    def check(self, *args):
        r = self.run(*args)
        if r.returncode != 0:
            raise AssertionError(f"{args} failed: {r.stderr.decode()}")
        return r.stdout.decode()

    def tool(self, *args, **kw):
        r = self.run(TOOL, *args, **kw)
        return r.stdout.decode(), r.stderr.decode(), r.returncode

    def gio_default(self, mime_type):
        out = self.check(need("gio"), "mime", mime_type)
        m = re.match(r"Default application for .*: (\S+)", out)
        return m.group(1) if m else None

    def xdg_default(self, mime_type):
        return self.check(need("xdg-mime"), "query", "default", mime_type).strip() or None

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


class SandboxTest(unittest.TestCase):
    def setUp(self):
        self.sb = Sandbox()
        self.addCleanup(self.sb.close)

    def assertTool(self, args, out, status, err=""):
        got = self.sb.tool(*args)
        self.assertEqual(got, (out, err, status), args)

    def assertDesktopSees(self, mime_type, app):
        self.assertEqual(self.sb.gio_default(mime_type), app, "gio mime")
        self.assertEqual(self.sb.xdg_default(mime_type), app, "xdg-mime query default")


class StatusAndSet(SandboxTest):
    def test_status_before_and_after_set_by_id(self):
        # The player claims *.hvl, so the desktop falls back to it; nobody claims *.ahx.
        self.assertTool(["status", "hvl", "ahx", "zzqq"],
                        f"hvl\t{PLAYER}\nahx\tnone\nzzqq\tnone\n", 0)
        self.assertEqual(self.sb.gio_default(HVL), PLAYER)
        self.assertTool(["set", PLAYER, "hvl", "ahx"], "hvl\tOK\nahx\tOK\n", 0)
        self.assertEqual(self.sb.read_list(),
                         f"[Default Applications]\n{HVL}={PLAYER}\n{AHX}={PLAYER}\n")
        self.assertEqual(stat.S_IMODE(os.stat(self.sb.list_path).st_mode), 0o644)
        self.assertTool(["status", "ahx", "hvl", "AHX"],
                        f"ahx\t{PLAYER}\nhvl\t{PLAYER}\nAHX\t{PLAYER}\n", 0)
        self.assertDesktopSees(AHX, PLAYER)
        self.assertDesktopSees(HVL, PLAYER)

    def test_set_by_path_in_a_subdirectory_and_by_bare_id(self):
        entry = self.sb.path("data/applications/acme/tracker.desktop")
        self.assertTool(["set", entry, "ahx"], "ahx\tOK\n", 0)
        self.assertTool(["set", "acme-tracker", "hvl"], "hvl\tOK\n", 0)
        self.assertTool(["status", "ahx", "hvl"], f"ahx\t{TRACKER}\nhvl\t{TRACKER}\n", 0)
        self.assertDesktopSees(AHX, TRACKER)
        self.assertDesktopSees(HVL, TRACKER)
        # The same entry reached through a path with doubled solidi.
        self.assertTool(["set", entry.replace("/acme/", "//acme/"), "ahx"], "ahx\tOK\n", 0)

    def test_a_default_set_with_gio_is_reported(self):
        self.sb.check(need("gio"), "mime", AHX, TRACKER)
        self.assertTool(["status", "ahx"], f"ahx\t{TRACKER}\n", 0)

    def test_unknown_extension(self):
        self.assertTool(["status", "zzqq", ""], "zzqq\tnone\n\tnone\n", 0)
        self.assertTool(["set", PLAYER, "zzqq", "hvl"], "zzqq\tERR no-uti\nhvl\tOK\n", 1)
        self.assertEqual(self.sb.read_list(), f"[Default Applications]\n{HVL}={PLAYER}\n")

    def test_usage_errors_through_the_program(self):
        out, err, status = self.sb.tool()
        self.assertEqual((out, err.encode(), status),
                         ("", b"usage: quavix-defaults status|set \xe2\x80\xa6\n", 2))
        out, err, status = self.sb.tool("set", PLAYER)
        self.assertEqual((out, len(err.encode()), status), ("", 55, 2))
        self.assertFalse(os.path.exists(self.sb.list_path))

    def test_lost_output_is_not_a_success(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        with open("/dev/full", "w") as full:
            r = subprocess.run([TOOL, "status", "hvl"], env=self.sb.env, stdout=full,
                               stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(r.returncode, 1)


class UnknownApplications(SandboxTest):
    BEFORE = f"# mine\n[Default Applications]\n{HVL}=old.desktop\n"

    def setUp(self):
        super().setUp()
        self.sb.write("config/mimeapps.list", self.BEFORE, 0o600)
        self.stamp = os.stat(self.sb.list_path).st_mtime_ns
        self.sb.write("home/notes.desktop", ENTRY.format(name="Stray", mime=""))
        self.sb.write("home/notes.txt", "not an application\n")

    def tearDown(self):
        self.assertEqual(self.sb.read_list(), self.BEFORE)
        self.assertEqual(os.stat(self.sb.list_path).st_mtime_ns, self.stamp)
        self.assertEqual(os.listdir(self.sb.config), ["mimeapps.list"])

    def test_unknown_id_or_missing_path(self):
        for app in ("org.example.Nothing", "org.example.Nothing.desktop",
                    self.sb.path("data/applications/nothing.desktop"),
                    "data/applications/" + PLAYER):  # relative: an ID, and no such ID
            with self.subTest(app=app):
                self.assertTool(["set", app, "hvl", "ahx"],
                                "hvl\tERR app-not-found\nahx\tERR app-not-found\n", 1)

    def test_existing_path_that_is_no_application_entry(self):
        cases = {
            self.sb.path("home/notes.txt"): "not a desktop entry file: ",
            self.sb.path("data/applications"): "not a desktop entry file: ",
            self.sb.path("home/notes.desktop"):
                "not inside an applications directory of the XDG data directories: ",
        }
        for app, reason in cases.items():
            with self.subTest(app=app):
                self.assertTool(["set", app, "hvl"], f"hvl\tERR {reason}{app}\n", 1)


class ListFileCare(SandboxTest):
    def test_comments_and_unrelated_entries_survive(self):
        before = (
            "# managed by hand\n"
            "[Added Associations]\n"
            f"{HVL}=keep.desktop;\n"
            "\n"
            "[Default Applications]\n"
            "text/plain=editor.desktop\n"
            # Another name of the ahx type: the desktop would let it win over a later key.
            f"{AHX_ALIAS} = {TRACKER}\n"
            f"{HVL} = old.desktop\n"
            "# trailing comment\n"
            "\n"
            "[Removed Associations]\n"
            "image/png=viewer.desktop;"
        )
        self.sb.write("config/mimeapps.list", before, 0o640)
        self.assertTool(["set", PLAYER, "hvl", "ahx"], "hvl\tOK\nahx\tOK\n", 0)
        self.assertEqual(self.sb.read_list(), (
            "# managed by hand\n"
            "[Added Associations]\n"
            f"{HVL}=keep.desktop;\n"
            "\n"
            "[Default Applications]\n"
            "text/plain=editor.desktop\n"
            f"{AHX}={PLAYER}\n"
            f"{HVL}={PLAYER}\n"
            "# trailing comment\n"
            "\n"
            "[Removed Associations]\n"
            "image/png=viewer.desktop;"
        ))
        self.assertEqual(stat.S_IMODE(os.stat(self.sb.list_path).st_mode), 0o640)
        self.assertDesktopSees(AHX, PLAYER)

    def test_symlinked_list_keeps_its_link(self):
        os.makedirs(self.sb.path("dotfiles"))
        target = self.sb.write("dotfiles/mimeapps.list", "# shared\n", 0o600)
        os.symlink("../dotfiles/mimeapps.list", self.sb.list_path)
        self.assertTool(["set", PLAYER, "ahx"], "ahx\tOK\n", 0)
        self.assertTrue(os.path.islink(self.sb.list_path))
        self.assertEqual(os.readlink(self.sb.list_path), "../dotfiles/mimeapps.list")
        with open(target) as f:
            self.assertEqual(f.read(), f"# shared\n\n[Default Applications]\n{AHX}={PLAYER}\n")
        self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o600)
        self.assertEqual(sorted(os.listdir(self.sb.path("dotfiles"))), ["mimeapps.list"])
        self.assertDesktopSees(AHX, PLAYER)

    def test_missing_directories_are_created(self):
        self.sb.env["XDG_CONFIG_HOME"] = self.sb.path("fresh/config")
        r = self.sb.run(TOOL, "set", PLAYER, "hvl", umask=0o027)
        self.assertEqual((r.stdout, r.returncode), (b"hvl\tOK\n", 0))
        made = self.sb.path("fresh/config/mimeapps.list")
        self.assertEqual(stat.S_IMODE(os.stat(made).st_mode), 0o640)
        self.assertEqual(self.sb.gio_default(HVL), PLAYER)

    def test_malformed_list_is_left_untouched(self):
        cases = [
            ("[Default Applications]\ntext/plain=editor.desktop\nthis is no entry\n", 3,
             "Key file contains line “this is no entry” which is not a key-value pair, "
             "group, or comment"),
            (f"{HVL}=old.desktop\n[Default Applications]\n", 1,
             "Key file does not start with a group"),
        ]
        for text, line, message in cases:
            with self.subTest(line=line):
                self.sb.write("config/mimeapps.list", text)
                self.assertTool(["set", PLAYER, "hvl"],
                                f"hvl\tERR {self.sb.list_path}: line {line}: {message}\n", 1)
                self.assertEqual(self.sb.read_list(), text)
                self.assertEqual(os.listdir(self.sb.config), ["mimeapps.list"])

    def test_no_answer_in_time_writes_nothing(self):
        # Another run holding the list's lock for longer than the tool waits.
        before = f"[Default Applications]\n{HVL}={TRACKER}\n"
        self.sb.write("config/mimeapps.list", before)
        held = os.open(self.sb.config, os.O_RDONLY)
        try:
            fcntl.flock(held, fcntl.LOCK_EX)
            self.assertTool(["set", PLAYER, "hvl"], "hvl\tERR timeout\n", 1)
        finally:
            os.close(held)
        self.assertEqual(self.sb.read_list(), before)
        self.assertEqual(os.listdir(self.sb.config), ["mimeapps.list"])

    def test_concurrent_runs_all_land(self):
        exts = ["hvl", "ahx"] + EXTRA
        for round_app in (PLAYER, TRACKER, PLAYER):
            runs = [subprocess.Popen([TOOL, "set", round_app, e], env=self.sb.env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    for e in exts]
            outs = [(p.communicate(timeout=60)[0], p.returncode) for p in runs]
            self.assertEqual(outs, [(f"{e}\tOK\n".encode(), 0) for e in exts])
            listed = self.sb.read_list()
            for e in EXTRA:
                self.assertIn(f"application/x-quavix-{e}={round_app}\n", listed)
            self.assertIn(f"{HVL}={round_app}\n", listed)
            self.assertIn(f"{AHX}={round_app}\n", listed)
            self.assertEqual(len(listed.splitlines()), 1 + len(exts))


def main():
    global TOOL
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    TOOL = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
