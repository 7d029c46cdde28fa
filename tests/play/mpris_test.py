#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""quavix-play on a desktop session's bus: MPRIS2 as playerctl (what media keys and sound
menus use) sees it, and a second player handing its files to the first.

Run inside a private session bus: dbus-run-session -- mpris_test.py ... (CTest does). The
players play through SDL's disk driver at real-time pace into a file of the test's own.

Usage: mpris_test.py QUAVIX-PLAY MAKE-TEST-MODULES [unittest arguments]
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

PLAY = MAKE_MODULES = None  # from the command line


def playerctl(player, *args, check=True):
    r = subprocess.run(["playerctl", "-p", player] + list(args), capture_output=True, text=True, timeout=30)
    if check and r.returncode != 0:
        raise AssertionError(f"playerctl {' '.join(args)}: {r.stderr.strip()}")
    return r.stdout.strip()


def players():
    return subprocess.run(["playerctl", "-l"], capture_output=True, text=True, timeout=30).stdout.split()


def wait_until(predicate, what, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"gave up waiting for {what}")


class OnTheSessionBus(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            raise SystemExit("mpris_test.py: run it inside dbus-run-session")
        cls.dir = tempfile.mkdtemp(prefix="quavix-play-mpris-")
        subprocess.run([MAKE_MODULES, cls.dir], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def module(self, name):
        return os.path.join(self.dir, name)

    def start(self, *args, env=None):
        """A player in the background; it is stopped at the end of the test."""
        env = dict(os.environ if env is None else env, SDL_AUDIODRIVER="disk",
                   SDL_DISKAUDIOFILE=os.path.join(self.dir, f"device-{time.monotonic_ns()}.raw"))
        p = subprocess.Popen([PLAY] + list(args), env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)

        def stop():
            if p.poll() is None:
                p.terminate()
            p.communicate(timeout=30)
        self.addCleanup(stop)
        return p

    def test_media_keys_and_what_the_desktop_shows(self):
        p = self.start("--loops", "0", self.module("tune.hvl"), self.module("tune.ahx"))
        wait_until(lambda: "quavix" in players(), "the player on the bus")
        wait_until(lambda: playerctl("quavix", "status") == "Playing", "playing")
        meta = playerctl("quavix", "metadata", "--format",
                         "{{mpris:trackid}}|{{xesam:title}}|{{xesam:url}}|{{mpris:length}}|{{xesam:trackNumber}}")
        # (playerctl quotes an object path.)
        self.assertEqual(meta.replace("'", ""), f"/org/quavix/track/1|Test Tune|file://{self.dir}/tune.hvl|7680000|1")
        self.assertEqual(playerctl("quavix", "loop"), "Track")  # --loops 0

        playerctl("quavix", "pause")
        wait_until(lambda: playerctl("quavix", "status") == "Paused", "a pause")
        held = float(playerctl("quavix", "position"))
        time.sleep(0.5)
        self.assertEqual(float(playerctl("quavix", "position")), held)
        playerctl("quavix", "play-pause")
        wait_until(lambda: playerctl("quavix", "status") == "Playing", "playing again")

        playerctl("quavix", "next")
        wait_until(lambda: playerctl("quavix", "metadata", "xesam:title") == "ahx tune", "the next file")
        self.assertEqual(playerctl("quavix", "metadata", "xesam:trackNumber"), "2")
        playerctl("quavix", "position", "2.5")
        wait_until(lambda: 2.5 <= float(playerctl("quavix", "position")) < 3.5, "a seek to 2.5 s")
        playerctl("quavix", "previous")
        wait_until(lambda: playerctl("quavix", "metadata", "xesam:title") == "Test Tune", "the previous file")

        playerctl("quavix", "volume", "0.5")
        wait_until(lambda: abs(float(playerctl("quavix", "volume")) - 0.5) < 0.01, "the volume")
        playerctl("quavix", "loop", "None")
        wait_until(lambda: playerctl("quavix", "loop") == "None", "looping off")

        playerctl("quavix", "stop")
        wait_until(lambda: playerctl("quavix", "status") == "Paused", "a stop")
        wait_until(lambda: float(playerctl("quavix", "position")) < 0.1, "the file's start after a stop")
        # Quit, as a sound menu asks.
        subprocess.run(["dbus-send", "--session", "--type=method_call", "--dest=org.mpris.MediaPlayer2.quavix",
                        "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Quit"], check=True, timeout=30)
        out, err = p.communicate(timeout=30)
        self.assertEqual((p.returncode, [l for l in err.splitlines() if not l.startswith("CRITICAL")]), (0, []))
        self.assertEqual(out.splitlines(), ["Test Tune (0:07, looping)", "ahx tune (0:03, looping)",
                                            "Test Tune (0:07, looping)"])

    def test_a_second_player_is_an_instance_and_one_instance_hands_over(self):
        first = self.start("--loops", "0", self.module("tune.hvl"))
        wait_until(lambda: "quavix" in players(), "the first player")
        wait_until(lambda: playerctl("quavix", "metadata", "xesam:title", check=False) == "Test Tune", "its file")
        # Started on purpose beside it: a player of its own, under an instance name.
        second = self.start("--loops", "0", self.module("solo.hvl"))
        wait_until(lambda: f"quavix.instance{second.pid}" in players(), "the second player's instance name")
        wait_until(lambda: playerctl(f"quavix.instance{second.pid}", "metadata", "xesam:title", check=False) == "solo",
                   "the second player's file")

        # From the desktop: the file goes to the first player, which plays it at once.
        r = subprocess.run([PLAY, "--one-instance", self.module("tune.ahx")], capture_output=True, text=True, timeout=30)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))
        wait_until(lambda: playerctl("quavix", "metadata", "xesam:title") == "ahx tune", "the handed file playing")
        self.assertEqual(playerctl("quavix", "metadata", "xesam:trackNumber"), "2")
        # --enqueue: to the end of the list; the file playing goes on.
        r = subprocess.run([PLAY, "--enqueue", self.module("solo.hvl")], capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        time.sleep(0.5)
        self.assertEqual(playerctl("quavix", "metadata", "xesam:title"), "ahx tune")
        playerctl("quavix", "next")
        wait_until(lambda: playerctl("quavix", "metadata", "xesam:trackNumber") == "3", "the enqueued file")
        self.assertEqual(playerctl("quavix", "metadata", "xesam:title"), "solo")
        self.assertIsNone(first.poll())

    def test_without_a_session_bus_nothing_is_said(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")}
        keys = os.path.join(self.dir, "quit")
        with open(keys, "w") as f:
            f.write("24000 q\n")
        env["QUAVIX_PLAY_TEST_KEYS"] = keys
        for args in ([self.module("tune.ahx")], ["--one-instance", self.module("tune.ahx")]):
            with self.subTest(args=args):
                p = self.start(*args, env=env)
                out, err = p.communicate(timeout=60)
                self.assertEqual((p.returncode, out, [l for l in err.splitlines() if not l.startswith("CRITICAL")]),
                                 (0, "ahx tune (0:03)\n", []))


def main():
    global PLAY, MAKE_MODULES
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    if not shutil.which("playerctl"):
        raise SystemExit("mpris_test.py: playerctl is missing (Debian: playerctl)")
    PLAY, MAKE_MODULES = (os.path.abspath(a) for a in sys.argv[1:3])
    del sys.argv[1:3]
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
