#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""End-to-end tests of the built quavix-defaults on a free desktop.

Every run happens in a sandbox of temporary HOME and XDG directories with its own MIME types
(*.hvl, *.ahx and a few more) and desktop entries; nothing of the machine's own settings is
read or changed. The desktop's own tools (gio mime, xdg-mime) look at the same sandbox.

Usage: end_to_end.py PATH-TO-quavix-defaults PATH-TO-fault-shim [unittest arguments]
"""

import fcntl
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

TOOL = None  # set from the command line
SHIM = None  # the fault-injection library (see fault_shim.c)

PLAYER = "org.example.Player.desktop"
TRACKER = "acme-tracker.desktop"  # applications/acme/tracker.desktop
HVL = "audio/x-quavix-hvl"
AHX = "audio/x-quavix-ahx"
AHX_ALIAS = "audio/x-quavix-thx"
EXTRA = [f"qx{i}" for i in range(1, 7)]  # more types, for concurrent runs

# Besides the module types: *.qmod claimed by two types of different weight (as the stock
# database does with *.mod), *.qtie by two of the same weight, and *.qz refined by *.t.qz.
MIME_PACKAGE = """<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="audio/x-quavix-hvl"><comment>HVL module</comment><glob pattern="*.hvl"/></mime-type>
  <mime-type type="audio/x-quavix-ahx"><comment>AHX module</comment><glob pattern="*.ahx"/>
    <alias type="audio/x-quavix-thx"/></mime-type>
  <mime-type type="audio/x-quavix-mod"><comment>m</comment><glob pattern="*.qmod"/></mime-type>
  <mime-type type="application/x-quavix-object"><comment>o</comment>
    <glob pattern="*.qmod" weight="40"/></mime-type>
  <mime-type type="text/x-quavix-tie-a"><comment>a</comment><glob pattern="*.qtie"/></mime-type>
  <mime-type type="text/x-quavix-tie-b"><comment>b</comment><glob pattern="*.qtie"/></mime-type>
  <mime-type type="application/x-quavix-qz"><comment>z</comment><glob pattern="*.qz"/></mime-type>
  <mime-type type="application/x-quavix-tqz"><comment>t</comment><glob pattern="*.t.qz"/></mime-type>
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

    def run(self, *args, timeout=60, **kw):
        return subprocess.run(list(args), env=self.env, capture_output=True, timeout=timeout, **kw)

    def check(self, *args):
        r = self.run(*args)
        if r.returncode != 0:
            raise AssertionError(f"{args} failed: {r.stderr.decode()}")
        return r.stdout.decode()

    def tool(self, *args, **kw):
        r = self.run(TOOL, *args, **kw)
        return r.stdout.decode(), r.stderr.decode(), r.returncode

    def gio_type(self, file_name):
        """The type gio gives a file of that name whose content tells nothing."""
        path = self.write("home/" + file_name, "\x01\x02\x03 not sniffable\n")
        out = self.check(need("gio"), "info", "-a", "standard::content-type", path)
        return re.search(r"standard::content-type: (\S+)", out).group(1)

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
        # The same entry reached through paths with doubled solidi, "." and "..".
        for step in ("//acme/", "/acme/../acme/", "/./acme/./", "/acme/../../applications/acme/"):
            with self.subTest(path=entry.replace("/acme/", step)):
                self.sb.write("config/mimeapps.list", "")
                self.assertTool(["set", entry.replace("/acme/", step), "ahx", "hvl"],
                                "ahx\tOK\nhvl\tOK\n", 0)
                self.assertEqual(self.sb.read_list(), f"[Default Applications]\n{AHX}={TRACKER}\n"
                                                      f"{HVL}={TRACKER}\n")

    def test_a_default_set_with_gio_is_reported(self):
        self.sb.check(need("gio"), "mime", AHX, TRACKER)
        self.assertTool(["status", "ahx"], f"ahx\t{TRACKER}\n", 0)

    def test_unknown_extension(self):
        self.assertTool(["status", "zzqq"], "zzqq\tnone\n", 0)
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
             "not a group, a key or a comment"),
            (f"{HVL}=old.desktop\n[Default Applications]\n", 1, "a key before the first group"),
            ("[Default Applications]\n[Other\n", 2, "not a valid group header"),
            ("[Default Applications]\nk]=v\n", 2, "not a valid key"),
            ("[Default Applications]\nEncoding=latin1\n", 2, "an encoding other than UTF-8"),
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


class Typing(SandboxTest):
    """An extension stands for the type a client gives a file of that name."""

    def test_best_glob_decides_and_a_true_tie_does_not(self):
        self.assertTool(["set", PLAYER, "qmod", "t.qz", "qz", "qtie"],
                        "qmod\tOK\nt.qz\tOK\nqz\tOK\nqtie\tERR no-uti\n", 1)
        self.assertTool(["status", "qmod", "QMOD", "t.qz", "qtie"],
                        f"qmod\t{PLAYER}\nQMOD\t{PLAYER}\nt.qz\t{PLAYER}\nqtie\tnone\n", 0)
        for name, mime_type in (("song.qmod", "audio/x-quavix-mod"),
                                ("pack.t.qz", "application/x-quavix-tqz"),
                                ("pack.qz", "application/x-quavix-qz")):
            with self.subTest(name=name):
                self.assertEqual(self.sb.gio_type(name), mime_type)
                self.assertDesktopSees(mime_type, PLAYER)
        self.assertNotIn("quavix-object", self.sb.read_list())
        self.assertNotIn("tie", self.sb.read_list())

    def test_tracker_modules_with_the_stock_database(self):
        if not os.path.exists("/usr/share/mime/globs2"):
            self.skipTest("no stock MIME database")
        self.sb.env["XDG_DATA_DIRS"] = "/usr/share"
        self.assertEqual(self.sb.gio_type("song.mod"), "audio/x-mod")
        self.assertTool(["set", PLAYER, "mod"], "mod\tOK\n", 0)
        self.assertTool(["status", "mod"], f"mod\t{PLAYER}\n", 0)
        self.assertDesktopSees("audio/x-mod", PLAYER)


class DesktopSpecificLists(SandboxTest):
    """A user's <desktop>-mimeapps.list comes before mimeapps.list for every client."""

    BEFORE = ("# foo's own\r\n[Default Applications]\r\n"
              f"{AHX_ALIAS}={TRACKER}\r\ntext/plain=editor.desktop\r\n")

    def setUp(self):
        super().setUp()
        self.sb.env["XDG_CURRENT_DESKTOP"] = "Bar:Foo"
        self.foo = self.sb.write("config/foo-mimeapps.list", self.BEFORE, 0o640)
        self.sb.write("config/bar-mimeapps.list", "[Default Applications]\ntext/plain=x.desktop\n")
        self.assertTool(["status", "ahx"], f"ahx\t{TRACKER}\n", 0)

    def test_an_overriding_key_is_changed_too(self):
        bar_stamp = os.stat(self.sb.path("config/bar-mimeapps.list")).st_mtime_ns
        self.assertTool(["set", PLAYER, "ahx", "hvl"], "ahx\tOK\nhvl\tOK\n", 0)
        with open(self.foo, "rb") as f:
            self.assertEqual(f.read().decode(), self.BEFORE.replace(f"{AHX_ALIAS}={TRACKER}",
                                                                    f"{AHX}={PLAYER}"))
        self.assertEqual(stat.S_IMODE(os.stat(self.foo).st_mode), 0o640)
        # A list that names no default for the type is not touched.
        self.assertEqual(os.stat(self.sb.path("config/bar-mimeapps.list")).st_mtime_ns, bar_stamp)
        self.assertEqual(self.sb.read_list(),
                         f"[Default Applications]\n{AHX}={PLAYER}\n{HVL}={PLAYER}\n")
        self.assertTool(["status", "ahx", "hvl"], f"ahx\t{PLAYER}\nhvl\t{PLAYER}\n", 0)
        self.assertDesktopSees(AHX, PLAYER)

    def test_an_overriding_list_that_cannot_be_written(self):
        os.chmod(self.foo, 0o444)
        self.assertTool(["set", PLAYER, "ahx"],
                        f"ahx\tERR {self.foo} names another default for {AHX} "
                        "and cannot be changed\n", 1)
        self.assertFalse(os.path.exists(self.sb.list_path))
        with open(self.foo, "rb") as f:
            self.assertEqual(f.read().decode(), self.BEFORE)
        self.assertTool(["status", "ahx"], f"ahx\t{TRACKER}\n", 0)


class ApplicationIdentity(SandboxTest):
    """What is written must name, for every client, the application the user named."""

    def test_an_entry_shadowed_by_one_of_the_same_id(self):
        os.makedirs(self.sb.path("system-data/applications"))
        later = self.sb.write("system-data/applications/acme-tracker.desktop",
                              ENTRY.format(name="Shadowed", mime=""))
        winner = self.sb.path("data/applications/acme/tracker.desktop")
        self.assertTool(["set", later, "ahx"],
                        f"ahx\tERR {winner} has the same desktop file ID {TRACKER} "
                        "and would open instead\n", 1)
        self.assertFalse(os.path.exists(self.sb.list_path))
        self.assertTool(["set", winner, "ahx"], "ahx\tOK\n", 0)
        self.assertDesktopSees(AHX, TRACKER)

    def test_ids_that_clients_would_read_differently(self):
        for file_name, shown in ((b"back\\slash.desktop", "back\\slash.desktop"),
                                 (b"bad\xff.desktop", "bad\\xFF.desktop")):
            entry = os.path.join(self.sb.data.encode(), b"applications", file_name)
            with open(entry, "w") as f:
                f.write(ENTRY.format(name="Odd", mime=""))
            for app in (entry, file_name[:-len(b".desktop")]):
                with self.subTest(app=app):
                    r = subprocess.run([TOOL.encode(), b"set", app, b"hvl"], env=self.sb.env,
                                       capture_output=True, timeout=60)
                    self.assertEqual(
                        (r.stdout.decode(), r.returncode),
                        (f"hvl\tERR the desktop file ID {shown} cannot be written to "
                         "mimeapps.list\n", 1))
        self.assertFalse(os.path.exists(self.sb.list_path))


class TemporaryFiles(SandboxTest):
    TEMP = ".mimeapps.list.quavix-defaults-"

    def config_files(self):
        return sorted(os.listdir(self.sb.config))

    def test_stale_files_of_dead_runs_go_and_others_stay(self):
        stale = [self.TEMP + "Ab12Cd", ".foo-mimeapps.list.quavix-defaults-x9Y8z7"]
        kept = [
            ".mimeapps.list.backup", ".mimeapps.list.Ab12Cd",  # the user's, whatever the name
            self.TEMP + "Ab12Cd7", "mimeapps.list.quavix-defaults-Ab12Cd",  # not our pattern
            self.TEMP + "Future",  # changed after the lock was taken: another run's
        ]
        for name in stale + kept:
            self.sb.write("config/" + name, "[Default Applications]\n")
            os.utime(self.sb.path("config/" + name), (1, 1))
        os.utime(self.sb.path("config/" + self.TEMP + "Future"), (4e9, 4e9))
        os.symlink("mimeapps.list", self.sb.path("config/" + self.TEMP + "Zz99zZ"))
        os.mkdir(self.sb.path("config/" + self.TEMP + "Dir999"))
        kept += [self.TEMP + "Zz99zZ", self.TEMP + "Dir999"]
        if os.geteuid() == 0:
            self.sb.write("config/" + self.TEMP + "Other1", "[Default Applications]\n")
            os.chown(self.sb.path("config/" + self.TEMP + "Other1"), 65534, 65534)
            os.utime(self.sb.path("config/" + self.TEMP + "Other1"), (1, 1))
            kept.append(self.TEMP + "Other1")  # another user's
        self.sb.env["XDG_CURRENT_DESKTOP"] = "Foo"
        self.assertTool(["set", PLAYER, "hvl"], "hvl\tOK\n", 0)
        self.assertEqual(self.config_files(), sorted(kept + ["mimeapps.list"]))

    def test_a_killed_run_is_cleaned_up_by_the_next(self):
        env = dict(self.sb.env, LD_PRELOAD=SHIM, QUAVIX_TEST_FSYNC="slow-temp=30",
                   ASAN_OPTIONS="verify_asan_link_order=0")
        p = subprocess.Popen([TOOL, "set", PLAYER, "hvl"], env=env, stdout=subprocess.PIPE)
        self.addCleanup(p.stdout.close)
        for _ in range(200):
            if any(n.startswith(self.TEMP) for n in self.config_files()):
                break
            time.sleep(0.05)
        p.kill()
        p.wait()
        left = [n for n in self.config_files() if n.startswith(self.TEMP)]
        self.assertEqual(len(left), 1)
        os.utime(self.sb.path("config/" + left[0]), (1, 1))
        self.assertTool(["set", PLAYER, "hvl"], "hvl\tOK\n", 0)
        self.assertEqual(self.config_files(), ["mimeapps.list"])

    def test_the_program_never_exits_while_its_worker_holds_a_file(self):
        # The temporary file's sync outlasts the ten seconds: the answer is a timeout, the
        # list stays as it was, and the process ends only once its file is gone.
        env = dict(self.sb.env, LD_PRELOAD=SHIM, QUAVIX_TEST_FSYNC="slow-temp=12",
                   ASAN_OPTIONS="verify_asan_link_order=0")
        r = subprocess.run([TOOL, "set", PLAYER, "hvl"], env=env, capture_output=True, timeout=60)
        self.assertEqual((r.stdout, r.returncode), (b"hvl\tERR timeout\n", 1))
        self.assertEqual(self.config_files(), [])

    def test_a_failed_directory_sync_is_no_ok(self):
        env = dict(self.sb.env, LD_PRELOAD=SHIM, QUAVIX_TEST_FSYNC="dir-eio",
                   ASAN_OPTIONS="verify_asan_link_order=0")
        r = subprocess.run([TOOL, "set", PLAYER, "hvl"], env=env, capture_output=True, timeout=60)
        self.assertEqual((r.stdout.decode(), r.returncode),
                         (f"hvl\tERR {self.sb.config}: the change is in place but may not "
                          "survive a crash (Input/output error)\n", 1))
        self.assertEqual(self.sb.read_list(), f"[Default Applications]\n{HVL}={PLAYER}\n")


class LineProtocolSafety(SandboxTest):
    def test_extensions_that_would_fake_result_lines_are_refused(self):
        # One line each, that no other extension's line can be taken for; nothing changes
        # for them, and the others are made as usual.
        self.assertTool(["set", PLAYER, "zz\nhvl\tOK\nmp3", "", "ahx", "a/b", "\x7f"],
                        "zz\\x0Ahvl\\x09OK\\x0Amp3\tERR invalid-extension\n"
                        '""\tERR invalid-extension\nahx\tOK\na/b\tERR invalid-extension\n'
                        "\\x7F\tERR invalid-extension\n", 1)
        self.assertEqual(self.sb.read_list(), f"[Default Applications]\n{AHX}={PLAYER}\n")
        self.assertTool(["status", "hvl\n", "", "ahx", "\thvl"],
                        'hvl\\x0A\tERR invalid-extension\n""\tERR invalid-extension\n'
                        f"ahx\t{PLAYER}\n\\x09hvl\tERR invalid-extension\n", 0)

    def test_a_huge_malformed_line_is_not_quoted(self):
        self.sb.write("config/mimeapps.list",
                      "[Default Applications]\n" + "x\t" * 500_000 + "\n")
        out, err, status = self.sb.tool("set", PLAYER, "hvl")
        self.assertEqual((out, err, status),
                         (f"hvl\tERR {self.sb.list_path}: line 2: "
                          "not a group, a key or a comment\n", "", 1))

    def test_control_characters_in_file_names_stay_on_one_line(self):
        odd = self.sb.path("home/a\tb\nc.txt")
        self.sb.write("home/a\tb\nc.txt", "x")
        out, _, status = self.sb.tool("set", odd, "hvl")
        shown = odd.replace("\t", "\\x09").replace("\n", "\\x0A")
        self.assertEqual((out, status), (f"hvl\tERR not a desktop entry file: {shown}\n", 1))

    def test_crlf_lists_get_crlf_lines(self):
        before = "# mine\r\n[Default Applications]\r\ntext/plain=editor.desktop\r\n"
        self.sb.write("config/mimeapps.list", before)
        self.assertTool(["set", PLAYER, "hvl", "ahx"], "hvl\tOK\nahx\tOK\n", 0)
        self.assertEqual(self.sb.read_list(),
                         before + f"{HVL}={PLAYER}\r\n{AHX}={PLAYER}\r\n")
        self.assertDesktopSees(HVL, PLAYER)


class OneTransactionPerRun(SandboxTest):
    """`set` takes the lock once, writes each list once and checks every change with one
    fresh lookup, whatever the number of extensions; its ten seconds are for the whole run."""

    COUNT = 200

    def setUp(self):
        super().setUp()
        many = "".join(f'<mime-type type="application/x-quavix-many{i}"><comment>m</comment>'
                       f'<glob pattern="*.qm{i}"/></mime-type>\n' for i in range(self.COUNT))
        self.sb.write("data/mime/packages/quavix-many.xml",
                      '<?xml version="1.0" encoding="UTF-8"?>\n<mime-info xmlns='
                      '"http://www.freedesktop.org/standards/shared-mime-info">\n'
                      f"{many}</mime-info>\n")
        self.sb.check(need("update-mime-database"), self.sb.path("data/mime"))
        self.log = self.sb.path("events.log")
        self.sb.env.update(LD_PRELOAD=SHIM, QUAVIX_TEST_LOG=self.log,
                           ASAN_OPTIONS="verify_asan_link_order=0")

    def events(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()

    def test_many_extensions(self):
        self.sb.env["XDG_CURRENT_DESKTOP"] = "Foo"
        foo = self.sb.write("config/foo-mimeapps.list",
                            f"[Default Applications]\napplication/x-quavix-many7={TRACKER}\n")
        exts = [f"qm{i}" for i in range(self.COUNT)]
        out, err, status = self.sb.tool("set", PLAYER, *exts, timeout=120)
        self.assertEqual((out, err, status), ("".join(f"{e}\tOK\n" for e in exts), "", 0))
        self.assertEqual(self.events(),
                         ["flock", "rename mimeapps.list", "rename foo-mimeapps.list", "spawn"])
        self.assertEqual(self.sb.read_list(), "[Default Applications]\n" + "".join(
            f"application/x-quavix-many{i}={PLAYER}\n" for i in range(self.COUNT)))
        with open(foo) as f:
            self.assertEqual(f.read(), f"[Default Applications]\napplication/x-quavix-many7={PLAYER}\n")
        for i in (0, 7, self.COUNT - 1):
            self.assertDesktopSees(f"application/x-quavix-many{i}", PLAYER)

    def test_one_refused_change_leaves_the_others(self):
        # A desktop list that cannot be written names another default for ahx: that change
        # alone is refused, in the same run as the ones that are made.
        self.sb.env["XDG_CURRENT_DESKTOP"] = "Foo"
        self.sb.write("config/foo-mimeapps.list",
                      f"[Default Applications]\n{AHX}={TRACKER}\n", 0o444)
        foo = self.sb.path("config/foo-mimeapps.list")
        self.assertTool(["set", PLAYER, "hvl", "ahx", "qm1"],
                        f"hvl\tOK\nahx\tERR {foo} names another default for {AHX} and cannot "
                        "be changed\nqm1\tOK\n", 1)
        self.assertEqual(self.sb.read_list(), f"[Default Applications]\n{HVL}={PLAYER}\n"
                                              f"application/x-quavix-many1={PLAYER}\n")
        self.assertTool(["status", "ahx", "hvl"], f"ahx\t{TRACKER}\nhvl\t{PLAYER}\n", 0)

    def test_a_held_lock_is_waited_for_once(self):
        before = f"[Default Applications]\n{HVL}={TRACKER}\n"
        self.sb.write("config/mimeapps.list", before)
        held = os.open(self.sb.config, os.O_RDONLY)
        try:
            fcntl.flock(held, fcntl.LOCK_EX)
            start = time.monotonic()
            out, _, status = self.sb.tool("set", PLAYER, "hvl", "qm1", "zzqq", "ahx")
            elapsed = time.monotonic() - start
        finally:
            os.close(held)
        self.assertEqual((out, status), ("hvl\tERR timeout\nqm1\tERR timeout\n"
                                         "zzqq\tERR no-uti\nahx\tERR timeout\n", 1))
        self.assertEqual(self.events(), ["flock"])
        # Ten seconds for the run, where three changes made one by one would wait thirty.
        self.assertLess(elapsed, 30)
        self.assertEqual(self.sb.read_list(), before)
        self.assertEqual(os.listdir(self.sb.config), ["mimeapps.list"])


class NothingWaitsForever(SandboxTest):
    """A FIFO where a list or an entry should be is unreadable, not a reason to wait."""

    def assertFinishes(self, args, out, status):
        start = time.monotonic()
        r = self.sb.run(TOOL, *args, timeout=30)
        self.assertEqual((r.stdout.decode(), r.returncode), (out, status), args)
        self.assertLess(time.monotonic() - start, 11)

    def test_fifo_as_the_users_list(self):
        os.mkfifo(self.sb.list_path)
        self.assertFinishes(["status", "hvl"], f"hvl\t{PLAYER}\n", 0)
        self.assertFinishes(["set", PLAYER, "hvl"],
                            f"hvl\tERR {self.sb.list_path} is not a regular file\n", 1)

    def test_fifo_as_a_desktop_list_or_an_entry(self):
        self.sb.env["XDG_CURRENT_DESKTOP"] = "Foo"
        os.mkfifo(self.sb.path("config/foo-mimeapps.list"))
        fifo_entry = self.sb.path("data/applications/fifo.desktop")
        os.mkfifo(fifo_entry)
        os.mkfifo(self.sb.path("data/applications/acme/other.desktop"))
        self.assertFinishes(["status", "hvl"], f"hvl\t{PLAYER}\n", 0)
        self.assertFinishes(["set", TRACKER, "hvl"], "hvl\tOK\n", 0)
        self.assertFinishes(["set", "fifo", "hvl"], "hvl\tERR app-not-found\n", 1)
        self.assertFinishes(["set", fifo_entry, "hvl"],
                            f"hvl\tERR not a desktop entry file: {fifo_entry}\n", 1)
        self.assertFinishes(["status", "hvl"], f"hvl\t{TRACKER}\n", 0)


def main():
    global TOOL, SHIM
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    TOOL = os.path.abspath(sys.argv.pop(1))
    SHIM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
