#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What quavix-play sends to the sound device, recorded by SDL's disk audio driver and
compared byte for byte with quavix-render's output.

Keys are pressed at exact frames through the player's test key script (QUAVIX_PLAY_TEST_KEYS),
so the recording must be a known sequence of slices of renders. The device is opened paused
and SDL writes silence to the file until the player starts it, and a device buffer is always
written whole, so the recording may begin and end with silence; a pause shows up as
silence between two slices. Anything else must match exactly.

Usage: disk_test.py QUAVIX-PLAY QUAVIX-RENDER MAKE-TEST-MODULES DEMO-MODULE [unittest arguments]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

PLAY = RENDER = MAKE_MODULES = DEMO = None  # from the command line
RATE = 44100
SEEK = 10 * RATE
FRAME = 4  # bytes per stereo frame


def first_nonzero_frame(data, start=0):
    for i in range(start, len(data), FRAME):
        if data[i:i + FRAME] != b"\0\0\0\0":
            return i
    return None


class Differs:
    """A stretch of the recording that must differ from a slice of the same length."""

    def __init__(self, data):
        self.data = data


class Recording:
    """Checks a recording against slices; `None` in the list stands for a pause and a Differs
    for a stretch of known length whose content is not known."""

    def __init__(self, test, data):
        self.test = test
        self.data = data

    def matches(self, parts):
        data = self.data
        pos = 0
        gap_allowed = True  # before the first slice: the device ran paused
        gaps = []
        for part in parts:
            if part is None:
                gap_allowed = True
                continue
            if isinstance(part, Differs):
                self.test.assertFalse(gap_allowed, "a changed stretch cannot follow a gap")
                got = data[pos:pos + len(part.data)]
                self.test.assertEqual(len(got), len(part.data), "recording too short")
                self.test.assertTrue(got != part.data, f"no change at byte {pos}")
                pos += len(part.data)
                continue
            self.test.assertTrue(part, "empty slice in the expectation")
            at = pos
            if gap_allowed:
                lead = first_nonzero_frame(part)
                self.test.assertIsNotNone(lead, "a slice after a gap must hold sound")
                found = first_nonzero_frame(data, pos)
                self.test.assertIsNotNone(found, f"recording ends at byte {pos}; sound expected")
                at = found - lead
                self.test.assertGreaterEqual(at, pos, f"sound at byte {found} comes too early")
                gaps.append((at - pos) // FRAME)
            got = data[at:at + len(part)]
            if got != part:
                diff = next((i for i in range(min(len(got), len(part))) if got[i] != part[i]), min(len(got), len(part)))
                self.test.fail(f"recording differs from the expectation at byte {at + diff} "
                               f"(slice offset {diff}, slice length {len(part)}, recording length {len(data)})")
            pos = at + len(part)
            gap_allowed = False
        tail = data[pos:]
        self.test.assertEqual(tail.count(0), len(tail), f"non-silent audio after the expected end (byte {pos})")
        return gaps


class PlayerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="quavix-play-disk-")
        subprocess.run([MAKE_MODULES, cls.dir], check=True)
        with open(os.path.join(cls.dir, "demo.hvl"), "wb") as f:
            f.write(DEMO)
        cls.renders = {}

    def module(self, name):
        return os.path.join(self.dir, name)

    def render(self, name, loops=1, subsong=0, separation=2, extra=()):
        key = (name, loops, subsong, separation, tuple(extra))
        if key not in self.renders:
            out = os.path.join(self.dir, f"render-{len(self.renders)}.raw")
            # --loops only when asked for: given, it changes what --max-seconds cuts.
            args = [RENDER, "--rate", str(RATE), "--subsong", str(subsong), "--separation", str(separation),
                    "-o", out] + (["--loops", str(loops)] if loops != 1 else []) + list(extra)
            if name is not None:
                args.insert(1, self.module(name))
            subprocess.run(args, check=True, capture_output=True)
            with open(out, "rb") as f:
                self.renders[key] = f.read()
        return self.renders[key]

    def slice(self, name, start, end=None, loops=1, subsong=0):
        data = self.render(name, loops, subsong)
        self.assertLessEqual(start * FRAME, len(data))
        return data[start * FRAME: None if end is None else end * FRAME]

    def play(self, args, script="", status=0, stdin=None, timeout=300):
        out = os.path.join(self.dir, "device.raw")
        path = os.path.join(self.dir, "keys.txt")
        with open(path, "w") as f:
            f.write(script)
        env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=out, QUAVIX_PLAY_TEST_KEYS=path)
        # No session bus: the player under test stays off the desktop's (media keys, hand-off).
        for name in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"):
            env.pop(name, None)
        # First at about six times real time (a 4 ms wait per 23 ms buffer). The ring ahead of
        # the device then lasts only a tenth of a second of real time, which a loaded machine
        # may not always refill in time; the player reports such an underrun, and the run is
        # repeated at real time, where an underrun is a failure.
        for delay in ("4", None):
            if delay:
                env["SDL_DISKAUDIODELAY"] = delay
            else:
                env.pop("SDL_DISKAUDIODELAY", None)
            # A device buffer of 25 ms: the disk driver writes one a callback.
            r = subprocess.run([PLAY, "--rate", str(RATE), "--buffer", "25"] + args, env=env,
                               stdin=subprocess.DEVNULL if stdin is None else None, input=stdin,
                               capture_output=True, timeout=timeout)
            # SDL announces its disk driver on standard error; those lines are not the player's.
            errors = [l for l in r.stderr.decode().splitlines() if not l.startswith("CRITICAL: ")]
            underrun = [l for l in errors if l.endswith("frames of underrun")]
            if not underrun:
                break
            print(f"\n  {underrun[0]} at {delay} ms per buffer", file=sys.stderr)
        self.assertEqual(r.returncode, status, errors)
        with open(out, "rb") as f:
            data = f.read()
        return Recording(self, data), r.stdout.decode().splitlines(), errors


class Playlists(PlayerTest):
    def test_files_follow_each_other_without_a_gap_and_a_bad_file_is_skipped(self):
        rec, lines, errors = self.play(["--loops", "2", self.module("tune.ahx"), self.module("bad.hvl"),
                                        self.module("tune.hvl")], status=1)
        rec.matches([self.render("tune.ahx", loops=2) + self.render("tune.hvl", loops=2)])
        self.assertEqual(lines, ["ahx tune (0:07)", "Test Tune (0:13)"])
        self.assertEqual(errors, [f"quavix-play: {self.module('bad.hvl')}: damaged or cut-short module"])

    def test_the_demo_at_another_rate(self):
        rec, lines, errors = self.play([], script="441000 q\n")
        rec.matches([self.slice(None, 0, 441000)])
        self.assertEqual((lines, errors), (["Lanternfish (1:39)"], []))

    def test_shuffle_and_separation(self):
        rec, lines, errors = self.play(["--shuffle", "--separation", "0", self.module("tune.ahx"),
                                        self.module("tune.hvl")])
        ahx, hvl = self.render("tune.ahx", separation=0), self.render("tune.hvl")
        self.assertIn(lines, (["ahx tune (0:03)", "Test Tune (0:07)"], ["Test Tune (0:07)", "ahx tune (0:03)"]))
        rec.matches([ahx + hvl if lines[0].startswith("ahx") else hvl + ahx])
        self.assertEqual(errors, [])

    def test_a_missing_subsong_skips_the_file(self):
        rec, lines, errors = self.play(["--subsong", "2", self.module("tune.ahx"), self.module("tune.hvl")], status=1)
        rec.matches([self.render("tune.hvl", subsong=2)])
        self.assertEqual(errors, [f"quavix-play: {self.module('tune.ahx')}: there is no subsong 2 "
                                  "(it has only the main song, 0)"])


    def test_explicit_loops_play_whole_past_the_cap(self):
        # Three plays of a 3.8-second song against a cap of 5 seconds: the cap is for a play
        # that does not end, so all three are played, and the line gives their length.
        rec, lines, errors = self.play(["--loops", "3", "--max-seconds", "5", self.module("tune.ahx")])
        rec.matches([self.render("tune.ahx", loops=3)])
        self.assertEqual((lines, errors), (["ahx tune (0:11)"], []))
        # A 7.7-second play against the same cap: cut there (faded) without --loops; with
        # --loops given, played whole, both times as quavix-render does.
        rec, lines, errors = self.play(["--max-seconds", "5", self.module("tune.hvl")])
        rec.matches([self.render("tune.hvl", extra=["--max-seconds", "5", "--fade", "10"])])
        self.assertEqual((lines, errors), (["Test Tune (0:05, cut short with a fade)"], []))
        rec, lines, errors = self.play(["--loops", "2", "--max-seconds", "5", self.module("tune.hvl")])
        rec.matches([self.render("tune.hvl", loops=2, extra=["--max-seconds", "5"])])
        self.assertEqual((lines, errors), (["Test Tune (0:13)"], []))

    def test_a_song_cut_at_the_cap_fades_out_as_a_render_does(self):
        cases = [
            # The demo does not end within 12 seconds: it fades over the last ten by default.
            (["--max-seconds", "12"], None, ["--max-seconds", "12", "--fade", "10"], "Lanternfish (0:12, cut short with a fade)"),
            (["--max-seconds", "12", "--fade", "0"], None, ["--max-seconds", "12"], "Lanternfish (0:12, cut short)"),
            # --fade fades a song that ends, too.
            (["--fade", "2.5"], "tune.ahx", ["--fade", "2.5"], "ahx tune (0:03)"),
        ]
        for args, name, render_args, line in cases:
            with self.subTest(args=args):
                rec, lines, errors = self.play(args + ([self.module(name)] if name else []))
                rec.matches([self.render(name, extra=render_args)])
                self.assertEqual((lines, errors), ([line], []))

    def test_pipes_and_devices_are_skipped_without_waiting(self):
        fifo = os.path.join(self.dir, "fifo.hvl")
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        # As the first file (it used to hang there, silent) and between two others.
        rec, lines, errors = self.play([fifo, self.module("tune.ahx"), "/dev/null", self.module("tune.hvl")],
                                       status=1, timeout=60)
        rec.matches([self.render("tune.ahx") + self.render("tune.hvl")])
        self.assertEqual(errors, [f"quavix-play: {fifo}: not a regular file (a named pipe)",
                                  "quavix-play: /dev/null: not a regular file (a character device)"])

    def test_standard_input_and_an_empty_name(self):
        with open(self.module("tune.ahx"), "rb") as f:
            module = f.read()
        rec, lines, errors = self.play(["", "-", self.module("tune.hvl")], stdin=module, status=1)
        rec.matches([self.render("tune.ahx") + self.render("tune.hvl")])
        self.assertEqual(lines, ["ahx tune (0:03)", "Test Tune (0:07)"])
        self.assertEqual(errors, ["quavix-play: '': No such file or directory"])

    def test_playlists(self):
        lists = os.path.join(self.dir, "lists")
        os.makedirs(lists, exist_ok=True)
        inner = os.path.join(lists, "inner.m3u8")
        with open(inner, "w") as f:
            f.write("#EXTM3U\n../tune.hvl\n")
        outer = os.path.join(lists, "outer.m3u")
        with open(outer, "w") as f:
            f.write(f"#EXTM3U\n#EXTINF:3,ahx tune\nfile://{self.dir}/tune.ahx\nmissing.hvl\n"
                    "http://example.org/x.hvl\ninner.m3u8\n")
        rec, lines, errors = self.play([outer], status=1)
        rec.matches([self.render("tune.ahx") + self.render("tune.hvl")])
        self.assertEqual(lines, ["ahx tune (0:03)", "Test Tune (0:07)"])
        self.assertEqual(errors, [f"quavix-play: {lists}/missing.hvl: No such file or directory",
                                  "quavix-play: http://example.org/x.hvl: not a local file"])

    def test_names_are_printed_escaped(self):
        # A terminal would take these for commands (a new window title, a cleared screen).
        evil = os.path.join(self.dir, "\x1b]0;owned\x07\x1b[2J")
        os.makedirs(evil, exist_ok=True)
        shutil.copy(self.module("bad.hvl"), os.path.join(evil, "bad.hvl"))
        shutil.copy(self.module("untitled.ahx"), os.path.join(evil, "\x9b31mtune.ahx"))
        rec, lines, errors = self.play([os.path.join(evil, "bad.hvl"), os.path.join(evil, "\x9b31mtune.ahx")],
                                       status=1)
        shown = self.dir + "/\\x1B]0;owned\\x07\\x1B[2J"
        self.assertEqual(errors, [f"quavix-play: {shown}/bad.hvl: damaged or cut-short module"])
        self.assertEqual(lines, ["\\xC2\\x9B31mtune.ahx (0:03)"])


class Keys(PlayerTest):
    def test_seeks_pause_and_file_changes(self):
        script = """
            30000 right
            60000 space
            60000 space
            90000 left
            120000 n
            150000 p
            200000 q
        """
        rec, lines, errors = self.play([self.module("demo.hvl"), self.module("tune.hvl")], script=script)
        demo = lambda a, b: self.slice("demo.hvl", a, b)
        gaps = rec.matches([
            demo(0, 30000),
            demo(30000 + SEEK, 60000 + SEEK),  # heard from 30000 on, ten seconds later
            None,  # paused at stream frame 60000
            demo(60000 + SEEK, 90000 + SEEK),
            demo(90000, 120000),  # ten seconds back from 90000 + SEEK
            self.slice("tune.hvl", 0, 30000),
            demo(0, 50000),  # the previous file again, from its start
        ])
        self.assertGreater(gaps[1], 0, "the pause left no silence")
        self.assertEqual(lines, ["Lanternfish (1:39)", "Test Tune (0:07)", "Lanternfish (1:39)"])
        self.assertEqual(errors, [])

    def test_subsongs_and_loop_forever(self):
        sub1_play = len(self.render("tune.hvl", subsong=1)) // FRAME
        quit_at = 80000 + sub1_play + 30000  # past the end of subsong 1's first play
        script = f"""
            20000 s
            40000 s
            60000 S
            80000 l
            {quit_at} q
        """
        rec, lines, errors = self.play([self.module("tune.hvl")], script=script)
        rec.matches([
            self.slice("tune.hvl", 0, 20000),
            self.slice("tune.hvl", 0, 20000, subsong=1),
            self.slice("tune.hvl", 0, 20000, subsong=2),
            self.slice("tune.hvl", 0, 20000 + quit_at - 80000, subsong=1, loops=2),
        ])
        self.assertEqual((lines, errors), (["Test Tune (0:07)"], []))

    def test_seeks_stop_at_the_start_and_go_on_to_the_next_file_past_the_end(self):
        script = """
            10000 left
            20000 right
            40000 q
        """
        rec, lines, errors = self.play([self.module("tune.ahx"), self.module("tune.hvl")], script=script)
        rec.matches([self.slice("tune.ahx", 0, 10000), self.slice("tune.ahx", 0, 10000),
                     self.slice("tune.hvl", 0, 20000)])
        self.assertEqual((lines, errors), (["ahx tune (0:03)", "Test Tune (0:07)"], []))

    def test_loops_forever(self):
        play = len(self.render("tune.ahx")) // FRAME
        quit_at = play * 5 // 2
        rec, lines, errors = self.play(["--loops", "0", self.module("tune.ahx")], script=f"{quit_at} q\n")
        rec.matches([self.slice("tune.ahx", 0, quit_at, loops=3)])
        self.assertEqual((lines, errors), (["ahx tune (0:03, looping)"], []))

    def test_muting_channels(self):
        # Only the first channel of solo.hvl sounds: muting it leaves silence, muting a silent
        # one changes nothing, and unmuting goes on exactly as if nothing had happened.
        script = """
            20000 m
            40000 m
            60000 down
            60000 down
            60000 m
            80000 q
        """
        rec, _, errors = self.play([self.module("solo.hvl")], script=script)
        rec.matches([self.slice("solo.hvl", 0, 20000) + bytes(20000 * FRAME) + self.slice("solo.hvl", 40000, 80000)])
        self.assertEqual(errors, [])
        # In the demo, muting the first channel (the drums) changes what is heard while it lasts.
        rec, _, errors = self.play([], script="300000 m\n340000 m\n360000 q\n")
        rec.matches([self.slice(None, 0, 300000), Differs(self.slice(None, 300000, 340000)),
                     self.slice(None, 340000, 360000)])

    def test_short_and_long_seeks(self):
        script = """
            10000 shift-right
            20000 pgup
            30000 shift-left
            40000 pgdn
            50000 q
        """
        rec, lines, errors = self.play([self.module("demo.hvl")], script=script)
        demo = lambda a, b: self.slice("demo.hvl", a, b)
        second, minute = RATE, 60 * RATE
        rec.matches([
            demo(0, 10000),
            demo(10000 + second, 20000 + second),
            demo(20000 + second + minute, 30000 + second + minute),
            demo(30000 + minute, 40000 + minute),
            demo(40000, 50000),
        ])
        self.assertEqual(errors, [])

    def test_stereo_separation_of_ahx_modules(self):
        # ] and [ take the separation from 2 up to 3, then down to 1, heard at once and exact;
        # an HVL module carries its own, and the AHX module after it plays with the new one.
        script = """
            20000 ]
            40000 [
            40000 [
            60000 n
            80000 ]
            100000 n
            120000 q
        """
        rec, lines, errors = self.play([self.module("tune.ahx"), self.module("tune.hvl"), self.module("untitled.ahx")],
                                       script=script)
        ahx = lambda sep, a, b: self.render("tune.ahx", separation=sep)[a * FRAME:b * FRAME]
        rec.matches([ahx(2, 0, 20000), ahx(3, 20000, 40000), ahx(1, 40000, 60000), self.slice("tune.hvl", 0, 40000),
                     self.render("untitled.ahx", separation=2)[:20000 * FRAME]])
        self.assertEqual(errors, [])

    def test_turning_looping_off_finishes_the_play_heard(self):
        play = len(self.render("tune.ahx")) // FRAME
        rec, lines, errors = self.play(["--loops", "0", self.module("tune.ahx"), self.module("tune.hvl")],
                                       script=f"{play * 5 // 2} l\n")
        # Looping for ever until the third play; it plays to its end, and the next file once.
        rec.matches([self.render("tune.ahx", loops=3) + self.render("tune.hvl")])
        self.assertEqual((lines, errors), (["ahx tune (0:03, looping)", "Test Tune (0:07)"], []))

    def test_gain_and_normalize_as_quavix_render(self):
        # Each file measured and scaled on its own, the change of level at the join exact; a
        # song cut at the cap measured with its fade, and one looped over both plays.
        two = ["tune.ahx", "tune.hvl"]
        cases = [
            (["--gain", "-6"], two, [], 1),
            (["--normalize"], two, [], 1),
            (["--normalize", "--max-seconds", "5"], ["tune.hvl"], ["--fade", "10"], 1),
            (["--normalize", "--loops", "2"], ["tune.ahx"], [], 2),
        ]
        for args, names, render_args, loops in cases:
            with self.subTest(args=args):
                rec, _, errors = self.play(args + [self.module(n) for n in names])
                options = [a for a in args if a not in ("--loops", "2")]
                rec.matches([b"".join(self.render(n, loops=loops, extra=options + render_args) for n in names)])
                self.assertEqual(errors, [])
        # Another subsong, or another stereo separation, is measured and scaled on its own from
        # where it is heard.
        rec, _, errors = self.play(["--normalize", self.module("tune.hvl")], script="20000 s\n60000 q\n")
        rec.matches([self.render("tune.hvl", extra=["--normalize"])[:20000 * FRAME],
                     self.render("tune.hvl", subsong=1, extra=["--normalize"])[:40000 * FRAME]])
        self.assertEqual(errors, [])
        rec, _, errors = self.play(["--normalize", self.module("tune.ahx")], script="20000 ]\n40000 q\n")
        rec.matches([self.render("tune.ahx", extra=["--normalize"])[:20000 * FRAME],
                     self.render("tune.ahx", separation=3, extra=["--normalize"])[20000 * FRAME:40000 * FRAME]])
        self.assertEqual(errors, [])


def main():
    global PLAY, RENDER, MAKE_MODULES, DEMO
    if len(sys.argv) < 5:
        raise SystemExit(__doc__)
    PLAY, RENDER, MAKE_MODULES, demo = (os.path.abspath(a) for a in sys.argv[1:5])
    with open(demo, "rb") as f:
        DEMO = f.read()
    del sys.argv[1:5]
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
