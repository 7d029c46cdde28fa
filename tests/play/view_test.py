#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The full-screen view of quavix-play in a real terminal: tmux runs the player, keys go
in with send-keys and the screen comes back with capture-pane. The sound goes to SDL's disk
driver at real-time pace, so the time on the screen moves as it would on a sound card.

Each case runs in a fresh tmux server of its own (a private socket, no configuration); a
bash script in the pane notes the terminal modes before and after the player and its exit
status, so that the terminal being given back can be checked.

Usage: view_test.py QUAVIX-PLAY MAKE-TEST-MODULES [unittest arguments]
"""

import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PLAY = MAKE_MODULES = None  # from the command line


def seconds(text):
    m, s = text.split(":")
    return int(m) * 60 + int(s)


class Pane:
    def __init__(self, test, args, width=100, height=32, shell=False, env=None, stdin=None):
        self.test = test
        self.dir = tempfile.mkdtemp(prefix="quavix-play-view-")
        self.socket = os.path.join(self.dir, "tmux")
        term_env = dict(os.environ, LANG="C.UTF-8", TERM="xterm-256color")
        # No session bus: the player under test stays off the desktop's (media keys, hand-off).
        for name in ("TMUX", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"):
            term_env.pop(name, None)
        test.addCleanup(self.close)
        if shell:
            self.tmux("-f", "/dev/null", "new-session", "-d", "-x", str(width), "-y", str(height),
                      "bash --norc --noprofile -i", env=term_env)
            return
        exports = "".join(f"export {k}={shlex.quote(v)}\n" for k, v in (env or {}).items())
        feed = f"cat {shlex.quote(stdin)} | " if stdin else ""
        self.script = os.path.join(self.dir, "run.sh")
        with open(self.script, "w") as f:
            f.write(f"""trap ':' INT
echo before-the-player
stty -g > {self.dir}/modes-before
{exports}{feed}SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null {PLAY} {' '.join(map(shlex.quote, args))} 2> {self.dir}/stderr
status=$?
stty -g > {self.dir}/modes-after
echo "exit-status=$status"
sleep 600
""")
        self.tmux("-f", "/dev/null", "new-session", "-d", "-x", str(width), "-y", str(height),
                  f"bash {self.script}", env=term_env)

    def tmux(self, *args, env=None):
        return subprocess.run(["tmux", "-S", self.socket] + list(args), env=env, check=True,
                              capture_output=True, timeout=30).stdout.decode()

    def screen(self):
        return self.tmux("capture-pane", "-p")

    def keys(self, *keys):
        for k in keys:
            self.tmux("send-keys", k)
            time.sleep(0.15)  # one key per read, as a person types

    def flag(self, name):
        return self.tmux("display-message", "-p", "#{" + name + "}").strip()

    def wait_for(self, predicate, what, timeout=15):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            text = self.screen()
            if predicate(text):
                return text
            time.sleep(0.1)
        self.test.fail(f"no {what} on the screen:\n{self.screen()!r}")

    def wait_text(self, text, timeout=15):
        return self.wait_for(lambda s: text in s, repr(text), timeout)

    def elapsed(self):
        m = re.search(r"^Time +(\d+:\d\d) / (\d+:\d\d)", self.screen(), re.M)
        self.test.assertIsNotNone(m, self.screen())
        return seconds(m.group(1))

    def player_pid(self):
        shell = self.flag("pane_pid")
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/stat") as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                except OSError:
                    continue
                if fields[1] == shell and os.path.basename(os.readlink(f"/proc/{entry}/exe")) == "quavix-play":
                    return int(entry)
        self.test.fail("the player is not running")

    @staticmethod
    def wake_ups(pid):
        """How often the process's threads have gone to sleep and woken up so far (their
        voluntary context switches; a loaded machine adds only involuntary ones)."""
        total = 0
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/status") as f:
                    total += sum(int(l.split()[1]) for l in f if l.startswith("voluntary_ctxt_switches:"))
            except OSError:
                continue
        return total

    def errors(self):
        try:
            with open(os.path.join(self.dir, "stderr")) as f:
                return f.read()
        except OSError:
            return ""

    def finished(self):
        """Waits for the player to end; returns its exit status and standard error."""
        text = self.wait_text("exit-status=")
        status = int(re.search(r"exit-status=(\d+)", text).group(1))
        with open(os.path.join(self.dir, "stderr")) as f:
            errors = [l for l in f.read().splitlines() if not l.startswith("CRITICAL: ")]
        return status, errors, text

    def assertRestored(self, text):
        t = self.test
        t.assertIn("before-the-player", text, "the normal screen is not back")
        t.assertEqual(self.flag("alternate_on"), "0", "still on the alternate screen")
        t.assertEqual(self.flag("cursor_flag"), "1", "the cursor is still hidden")
        with open(os.path.join(self.dir, "modes-before")) as a, open(os.path.join(self.dir, "modes-after")) as b:
            t.assertEqual(a.read(), b.read(), "terminal modes differ after the player")

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)


class ViewTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.modules = tempfile.mkdtemp(prefix="quavix-play-modules-")
        subprocess.run([MAKE_MODULES, cls.modules], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.modules, ignore_errors=True)

    def test_what_the_view_shows_and_the_keys(self):
        pane = Pane(self, [])
        text = pane.wait_text("Lanternfish")
        self.assertEqual(pane.flag("alternate_on"), "1")
        for part in ("file 1/1", "(built-in demo lanternfish.hvl)", "HVL version 1", "10 channels",
                     "Position ", "Row ", "/ 1:39", "space pause", "q quit"):
            self.assertIn(part, text)
        meters = re.findall(r"^(?:▶| ) +(\d+) \[", text, re.M)
        self.assertEqual(meters, [str(c) for c in range(1, 11)])
        # The loudness, once measured beside the playing (the demo is about -11 LUFS; a
        # sanitizer build measures slowly).
        pane.wait_for(lambda s: re.search(r"^Loudness  -1\d\.\d LUFS · true peak -\d+\.\d dBTP · "
                                          r"ReplayGain -\d+\.\d dB *$", s, re.M), "the loudness", timeout=180)
        # Meters move: some channel sounds within a few seconds, and silent ones are empty.
        pane.wait_for(lambda s: "█" in "".join(re.findall(r"^.. *\d+ \[.*$", s, re.M)), "a moving meter")
        for line in re.findall(r"^.. *\d+ \[.*\] +0$", pane.screen(), re.M):
            self.assertNotIn("█", line)

        # Pause: the time stands still, and goes on after the second press.
        pane.keys("Space")
        pane.wait_text("PAUSED")
        paused_at = pane.elapsed()
        time.sleep(1.5)
        self.assertEqual(pane.elapsed(), paused_at)
        pane.keys("Space")
        pane.wait_for(lambda s: "PAUSED" not in s, "end of the pause")
        # Seeking ten seconds on, and back.
        before = pane.elapsed()
        pane.keys("Right")
        pane.wait_for(lambda s: pane.elapsed() >= before + 10, "a seek forward")
        pane.keys("Left")
        pane.wait_for(lambda s: pane.elapsed() < before + 5, "a seek back")
        # The cursor moves to channel 2, which is muted: its meter stays empty.
        pane.keys("Down", "m")
        text = pane.wait_for(lambda s: re.search(r"^▶ +2 \[ *\] muted$", s, re.M), "channel 2 muted")
        pane.keys("+", "+")
        pane.wait_text("Gain +2 dB")
        pane.keys("l")
        pane.wait_text("Loop forever")
        pane.keys("q")
        status, errors, text = pane.finished()
        self.assertEqual((status, errors), (0, []))
        pane.assertRestored(text)

    def test_the_view_follows_the_terminal_size(self):
        pane = Pane(self, [], width=100, height=32)
        pane.wait_text("Lanternfish")
        # Each size has its own layout; the player redraws within a moment of the change.
        sizes = {
            (44, 10): lambda t: "Title" in t and "q quit" in t and meters(t) == 4,
            (24, 4): lambda t: "Time" in t and "Title" in t,
            (120, 40): lambda t: "Lanternfish" in t and "q quit" in t and meters(t) == 10,
        }
        meters = lambda t: len(re.findall(r"^.. *\d+ \[", t, re.M))
        for (width, height), looks_right in sizes.items():
            pane.tmux("resize-window", "-x", str(width), "-y", str(height))

            def fits(text, width=width, height=height, looks_right=looks_right):
                lines = text.rstrip("\n").splitlines()
                return len(lines) <= height and max(len(l) for l in lines) <= width and looks_right(text)
            pane.wait_for(fits, f"a view that fits {width}x{height}")
        pane.keys("Escape")
        status, _, text = pane.finished()
        self.assertEqual(status, 0)
        pane.assertRestored(text)

    def test_signals_give_the_terminal_back(self):
        for how, expected in (("C-c", 128 + signal.SIGINT), (signal.SIGTERM, 128 + signal.SIGTERM),
                              (signal.SIGHUP, 128 + signal.SIGHUP)):
            with self.subTest(how=how):
                pane = Pane(self, [])
                pane.wait_text("Lanternfish")
                if isinstance(how, str):
                    pane.keys(how)
                else:
                    os.kill(pane.player_pid(), how)
                status, errors, text = pane.finished()
                self.assertEqual((status, errors), (expected, []))
                pane.assertRestored(text)

    def test_suspend_and_continue(self):
        # An interactive shell with job control: Ctrl-Z gives the terminal back to it, fg
        # brings the view back.
        pane = Pane(self, [], shell=True)
        pane.tmux("send-keys", f"SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null {PLAY} 2>/dev/null", "Enter")
        pane.wait_text("Lanternfish")
        pane.keys("C-z")
        text = pane.wait_text("Stopped")
        self.assertEqual((pane.flag("alternate_on"), pane.flag("cursor_flag")), ("0", "1"), text)
        pane.tmux("send-keys", "fg; echo exit-status=$?", "Enter")
        pane.wait_for(lambda s: pane.flag("alternate_on") == "1" and "Lanternfish" in s, "the view again")
        pane.keys("q")
        text = pane.wait_text("exit-status=0")
        self.assertEqual(pane.flag("alternate_on"), "0")
        self.assertNotIn("space pause", text, "the view was drawn on the normal screen")
        pane.tmux("send-keys", "stty -a | tr ' ' '\\n' | grep -x -e -icanon -e -echo -e icanon -e echo", "Enter")
        pane.wait_for(lambda s: "\nicanon\necho\n" in s, "canonical mode and echo back on")

    def test_a_bad_file_is_reported_after_the_view(self):
        bad = os.path.join(self.modules, "bad.hvl")
        pane = Pane(self, [bad, os.path.join(self.modules, "tune.ahx")])
        text = pane.wait_text("ahx tune")
        self.assertIn(f"{bad}: damaged or cut-short module", text)  # on the status line, while playing
        self.assertIn("file 2/2", text)
        pane.keys("n")  # past the last file: the end
        status, errors, text = pane.finished()
        self.assertEqual((status, errors), (1, [f"quavix-play: {bad}: damaged or cut-short module"]))
        pane.assertRestored(text)

    def test_ctrl_backslash_gives_the_terminal_back(self):
        pane = Pane(self, [])
        pane.wait_text("Lanternfish")
        pane.keys("C-\\")
        status, errors, text = pane.finished()
        self.assertEqual((status, errors), (128 + signal.SIGQUIT, []))
        pane.assertRestored(text)

    def test_a_dumb_terminal_gets_lines_and_keys(self):
        pane = Pane(self, [os.path.join(self.modules, "tune.ahx")], env={"TERM": "dumb"})
        text = pane.wait_text("ahx tune (0:03)")
        self.assertEqual(pane.flag("alternate_on"), "0")
        self.assertNotIn("space pause", text)
        pane.keys("q")
        status, errors, text = pane.finished()
        self.assertEqual((status, errors), (0, []))
        pane.assertRestored(text)

    def test_a_named_pipe_neither_freezes_nor_hangs_the_player(self):
        fifo = os.path.join(self.modules, "fifo.hvl")
        os.mkfifo(fifo)
        self.addCleanup(os.remove, fifo)
        error = f"{fifo}: not a regular file (a named pipe)"
        pane = Pane(self, [fifo, os.path.join(self.modules, "tune.ahx")])
        text = pane.wait_text("ahx tune")
        self.assertIn(error, text)
        pane.keys("q")  # keys work
        status, errors, text = pane.finished()
        self.assertEqual((status, errors), (1, ["quavix-play: " + error]))
        pane.assertRestored(text)
        pane = Pane(self, [fifo])
        status, errors, text = pane.finished()
        self.assertEqual((status, errors), (1, ["quavix-play: " + error]))

    def test_escape_sequences_in_names_stay_off_the_terminal(self):
        # OSC 2 would set the window title; it is shown as text instead.
        name = os.path.join(self.modules, "\x1b]2;owned\x07.ahx")
        shutil.copy(os.path.join(self.modules, "untitled.ahx"), name)
        self.addCleanup(os.remove, name)
        pane = Pane(self, [name])
        title = pane.flag("pane_title")
        text = pane.wait_text("\\x1B]2;owned\\x07.ahx")
        self.assertEqual(pane.flag("pane_title"), title)
        pane.keys("q")
        status, _, text = pane.finished()
        self.assertEqual(status, 0)
        self.assertNotEqual(pane.flag("pane_title"), "owned")

    def test_a_module_on_standard_input_takes_keys_from_the_terminal(self):
        pane = Pane(self, ["-"], stdin=os.path.join(self.modules, "tune.hvl"))
        text = pane.wait_text("Test Tune")
        self.assertIn("(standard input)", text)
        pane.keys("Space")
        pane.wait_text("PAUSED")
        pane.keys("q")
        status, errors, text = pane.finished()
        self.assertEqual((status, errors), (0, []))
        pane.assertRestored(text)

    def test_an_error_can_wait_for_a_key(self):
        missing = os.path.join(self.modules, "missing.hvl")
        pane = Pane(self, ["--wait-on-error", missing])
        pane.wait_for(lambda s: "press a key to close" in pane.errors(), "the question on standard error")
        time.sleep(0.5)
        self.assertNotIn("exit-status=", pane.screen())
        pane.keys("x")
        status, errors, text = pane.finished()
        self.assertEqual(status, 1)
        self.assertEqual(errors, [f"quavix-play: {missing}: No such file or directory",
                                  "quavix-play: press a key to close"])

    def test_a_paused_player_sleeps(self):
        pane = Pane(self, [])
        pane.wait_text("Lanternfish")
        pane.keys("Space")
        pane.wait_text("PAUSED")
        pid = pane.player_pid()
        time.sleep(0.5)
        before, start = pane.wake_ups(pid), time.monotonic()
        time.sleep(3)
        rate = (pane.wake_ups(pid) - before) / (time.monotonic() - start)
        # Only the sound device's thread wakes now, once a device buffer (200 ms), and the main
        # loop twice a second to watch the device.
        print(f"\n  {rate:.1f} wake-ups a second while paused", file=sys.stderr)
        self.assertLess(rate, 40, f"{rate:.0f} wake-ups a second while paused")
        pane.keys("q")
        self.assertEqual(pane.finished()[0], 0)

    def test_switching_to_an_endless_song_leaves_no_silence(self):
        # A song that never ends is measured to the cap (20 minutes of a dense 16-channel song)
        # before it is heard: that happens while the song before plays on. The player counts
        # the silence its device got for want of audio (an empty key script turns that on).
        keys = os.path.join(self.modules, "no-keys")
        open(keys, "w").close()
        pane = Pane(self, ["--rate", "48000", os.path.join(self.modules, "tune.hvl"),
                           os.path.join(self.modules, "endless.hvl")], env={"QUAVIX_PLAY_TEST_KEYS": keys})
        pane.wait_for(lambda s: "Test Tune" in s and pane.elapsed() >= 1, "a second of the first song")
        pane.keys("n")
        pane.wait_for(lambda s: "endless" in s and pane.elapsed() >= 1, "a second of the endless song")
        pane.keys("S")  # a subsong change measures too: back to the main song's start
        time.sleep(1)
        pane.keys("q")
        status, errors, _ = pane.finished()
        self.assertEqual(status, 0)
        underrun = [int(e.split()[2]) for e in errors if e.endswith("frames of underrun")]
        # The splice itself leaves no gap; 40 ms is room for a loaded machine. (Measuring in
        # the splice left 48 to 131 ms.) Under a sanitizer every step is several times slower,
        # so there the switch is only played through.
        if not os.environ.get("QUAVIX_TEST_INSTRUMENTED"):
            self.assertLess(sum(underrun), 1920, errors)

    def test_the_time_when_looping_is_turned_off(self):
        # Looping for ever, the second play shows the song's own time; turned off there, that
        # play is finished, and the time runs to the end of both plays, never past it.
        pane = Pane(self, ["--loops", "0", os.path.join(self.modules, "tune.ahx")])
        pane.wait_text("loop 1")
        pane.keys("l")
        text = pane.wait_text("play 2/2")
        self.assertIn("Loop 2x", text)
        m = re.search(r"^Time +(\d+:\d\d) / (\d+:\d\d)", text, re.M)
        self.assertEqual(m.group(2), "0:07", text)
        self.assertLessEqual(seconds(m.group(1)), 7)
        status, errors, _ = pane.finished()  # it ends by itself
        self.assertEqual((status, errors), (0, []))

    def test_only_bad_files(self):
        bad = os.path.join(self.modules, "bad.hvl")
        pane = Pane(self, [bad, os.path.join(self.modules, "missing.hvl")])
        status, errors, text = pane.finished()
        self.assertEqual((status, errors), (1, [f"quavix-play: {bad}: damaged or cut-short module",
                                                f"quavix-play: {self.modules}/missing.hvl: No such file or directory"]))
        pane.assertRestored(text)


def main():
    global PLAY, MAKE_MODULES
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    if not shutil.which("tmux"):
        raise SystemExit("view_test.py: tmux is missing (Debian: tmux)")
    PLAY, MAKE_MODULES = (os.path.abspath(a) for a in sys.argv[1:3])
    del sys.argv[1:3]
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
