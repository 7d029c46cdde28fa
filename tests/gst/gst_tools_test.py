#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The zumbel GStreamer plugin as users meet it: through GStreamer's own tools.

Every run uses the build's plugin only (GST_PLUGIN_PATH) and a private registry file; the
system's plugins provide filesrc, decodebin, audioconvert and the sinks. What the plugin decodes
is compared byte for byte with quavix-render's output.

In a sanitizer build the plugin is instrumented but the GStreamer tools are not, so the
sanitizer's runtime is preloaded into them (--preload); leaks are not checked there, as GLib
and GStreamer keep their type system and registry until exit by design.
"""
import argparse
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from fractions import Fraction

OPTIONS = None
SECOND = 1_000_000_000


def frames_per_call(rate, speed_multiplier):
    return rate // 50 // speed_multiplier * speed_multiplier


class GstTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="quavix-gst-")
        cls.modules = os.path.join(cls.tmp, "modules")
        os.mkdir(cls.modules)
        subprocess.run([OPTIONS.writer, cls.modules], check=True)
        cls.env = dict(os.environ)
        cls.env.update(
            GST_PLUGIN_PATH=OPTIONS.plugin_dir,
            GST_REGISTRY=os.path.join(cls.tmp, "registry.bin"),
            GST_DEBUG_NO_COLOR="1",
        )
        cls.env.pop("GST_DEBUG", None)
        if OPTIONS.preload:
            cls.env["LD_PRELOAD"] = OPTIONS.preload
            cls.env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1"
            cls.env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def module(self, name):
        return os.path.join(self.modules, name)

    def gst(self, *args, timeout=300):
        """Runs a GStreamer tool; returns the completed process (text output). A run that does
        not finish in time fails the test with what it printed so far."""
        try:
            return subprocess.run(list(args), env=self.env, capture_output=True, text=True,
                                  errors="replace", timeout=timeout, stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired as e:
            said = "".join(x.decode(errors="replace") if isinstance(x, bytes) else x
                           for x in (e.stdout or "", e.stderr or ""))
            self.fail(f"hung: {' '.join(args)} did not finish in {timeout} s; it printed:\n{said[-4000:]}")

    def assert_no_sanitizer_report(self, proc):
        output = proc.stdout + proc.stderr
        for marker in ("AddressSanitizer", "runtime error:", "LeakSanitizer", "CRITICAL"):
            self.assertNotIn(marker, output, output[-3000:])

    def render(self, module, rate, *extra):
        out = os.path.join(self.tmp, "render.raw")
        subprocess.run([OPTIONS.render, module, "--rate", str(rate), "-q", "-o", out, *extra],
                       check=True, capture_output=True)
        with open(out, "rb") as f:
            data = f.read()
        os.unlink(out)
        return data

    def info(self, module):
        proc = subprocess.run([OPTIONS.render, module, "--info", "--json"], check=True,
                              capture_output=True, text=True)
        return json.loads(proc.stdout)

    def launch_to_bytes(self, source, rate):
        """gst-launch-1.0 from `source` (a pipeline head) to raw S16LE stereo at `rate`."""
        out = os.path.join(self.tmp, "gst.raw")
        proc = self.gst("gst-launch-1.0", "-q", *source, "!",
                        f"audio/x-raw,format=S16LE,rate={rate},channels=2", "!",
                        "filesink", f"location={out}")
        self.assert_no_sanitizer_report(proc)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        with open(out, "rb") as f:
            data = f.read()
        os.unlink(out)
        return data

    def assert_same_audio(self, got, expected, what):
        if got == expected:
            return
        first = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
        self.fail(f"{what}: {len(got)} bytes from GStreamer, {len(expected)} from quavix-render; "
                  f"first difference at byte {first} (stereo sample {first // 4})")


class Inspect(GstTestCase):
    def test_lists_both_typefinders_and_the_element_without_warnings(self):
        proc = self.gst("gst-inspect-1.0", "zumbel")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, "")
        self.assert_no_sanitizer_report(proc)
        for line in ("audio/x-ahx: ahx, thx", "audio/x-hvl: hvl", "zumbeldec: AHX and HVL module decoder",
                     "License                  MIT/X11", "+-- 1 elements", "+-- 2 typefinders"):
            self.assertIn(line, proc.stdout)
        self.assertIn(os.path.join(OPTIONS.plugin_dir, "libgstzumbel.so"), proc.stdout)

    def test_element_details(self):
        proc = self.gst("gst-inspect-1.0", "zumbeldec")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, "")
        for text in ("Klass                    Codec/Decoder/Audio", "Author                   The quavix developers",
                     "Description              Decodes AHX and HVL chiptune modules to 16-bit stereo\n",
                     "audio/x-ahx", "audio/x-hvl", "rate: [ 8000, 384000 ]", "stereo-separation",
                     "num-loops", "output-mode", "current-subsong", "n-subsongs", "replaygain", "Default: 2"):
            self.assertIn(text, proc.stdout)
        # One subsong at a time: there is no mode that claims to play them all.
        self.assertNotIn("subsong-mode", proc.stdout)


class Decode(GstTestCase):
    def test_decodebin_output_equals_the_render(self):
        cases = [(OPTIONS.demo, 44100), (OPTIONS.demo, 48000)]
        for name in ("known.hvl", "known.ahx"):
            cases += [(self.module(name), 44100), (self.module(name), 48000)]
        for name in ("normal-9005.ahx", "normal-9002.hvl"):
            path = os.path.join(OPTIONS.conformance, name)
            if os.path.exists(path):
                cases.append((path, 44100))
        for module, rate in cases:
            with self.subTest(module=os.path.basename(module), rate=rate):
                got = self.launch_to_bytes(["filesrc", f"location={module}", "!", "decodebin"], rate)
                self.assertGreater(len(got), 0)
                self.assert_same_audio(got, self.render(module, rate), f"{module} at {rate} Hz")

    def test_content_decides_not_the_name(self):
        cases = [(OPTIONS.demo, "lanternfish"), (self.module("known.ahx"), "song"),
                 (self.module("known.hvl"), "renamed.ahx")]
        for module, name in cases:
            with self.subTest(name=name):
                copy = os.path.join(self.tmp, name)
                shutil.copyfile(module, copy)
                got = self.launch_to_bytes(["filesrc", f"location={copy}", "!", "decodebin"], 44100)
                self.assert_same_audio(got, self.render(module, 44100), name)

    def test_subsongs_equal_the_render_of_each(self):
        cases = [(self.module("known.hvl"), n) for n in (0, 1, 2)]
        ahx = os.path.join(OPTIONS.conformance, "normal-9003.ahx")
        if os.path.exists(ahx):
            cases.append((ahx, 3))
        for module, subsong in cases:
            with self.subTest(module=os.path.basename(module), subsong=subsong):
                got = self.launch_to_bytes(["filesrc", f"location={module}", "!", "typefind", "!",
                                            "zumbeldec", f"current-subsong={subsong}"], 44100)
                self.assert_same_audio(got, self.render(module, 44100, "--subsong", str(subsong)),
                                       f"subsong {subsong}")

    def test_stereo_separation_of_ahx_modules(self):
        module = self.module("known.ahx")
        outputs = set()
        for separation in (0, 4):
            with self.subTest(separation=separation):
                got = self.launch_to_bytes(["filesrc", f"location={module}", "!", "typefind", "!",
                                            "zumbeldec", f"stereo-separation={separation}"], 44100)
                self.assert_same_audio(got, self.render(module, 44100, "--separation", str(separation)),
                                       f"separation {separation}")
                outputs.add(got)
        self.assertEqual(len(outputs), 2)

    def test_loops_play_on_from_the_restart_in_both_output_modes(self):
        for module in (OPTIONS.demo, self.module("known.hvl")):
            expected = self.render(module, 48000, "--loops", "3")
            for mode in ("steady", "looping"):
                with self.subTest(module=os.path.basename(module), mode=mode):
                    got = self.launch_to_bytes(["filesrc", f"location={module}", "!", "typefind", "!",
                                                "zumbeldec", "num-loops=2", f"output-mode={mode}"], 48000)
                    self.assert_same_audio(got, expected, f"three plays, {mode}")


class Discover(GstTestCase):
    def test_duration_and_title_as_quavix_render_reports_them(self):
        for module in (OPTIONS.demo, self.module("known.hvl"), self.module("known.ahx"),
                       self.module("ten-minutes.hvl")):
            with self.subTest(module=os.path.basename(module)):
                info = self.info(module)
                proc = self.gst("gst-discoverer-1.0", "-v", module)
                self.assert_no_sanitizer_report(proc)
                self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
                m = re.search(r"Duration: (\d+):(\d\d):(\d\d)\.(\d{9})", proc.stdout)
                self.assertTrue(m, proc.stdout)
                h, mi, s, ns = (int(g) for g in m.groups())
                duration = ((h * 60 + mi) * 60 + s) * SECOND + ns
                # Discovery decodes at the preferred 48000 Hz, as --info measures by default.
                per_call = frames_per_call(48000, info["speed_multiplier"])
                self.assertEqual(duration, info["duration_frames"] * per_call * SECOND // 48000)
                self.assertEqual(f"{duration / SECOND:.3f}", f"{info['duration_seconds']:.3f}")
                self.assertIn(f"title: {info['title']}", proc.stdout)
                self.assertIn(f"audio codec: {info['format']} v{info['version']}", proc.stdout)
                self.assertIn(f"container format: {info['format']} module", proc.stdout)
                self.assertIn(f"module channels: {info['channels']}", proc.stdout)
                # A subsong is not an album's track.
                self.assertNotIn("track number", proc.stdout)
                self.assertNotIn("track count", proc.stdout)


class Seek(GstTestCase):
    def test_a_seek_gives_what_a_render_from_the_start_holds_there(self):
        cases = [  # module, rate, seek time (s), seconds of output
            (OPTIONS.demo, 44100, "30", 5),
            (OPTIONS.demo, 48000, "12.3456789", 2),
            (self.module("ten-minutes.hvl"), 8000, "570.01", 5),
            (self.module("multiplier-4.hvl"), 44100, "0.5", "0.9"),
        ]
        for module, rate, at, seconds in cases:
            with self.subTest(module=os.path.basename(module), rate=rate, at=at):
                seek_ns = int(Fraction(at) * SECOND)
                first = -(-seek_ns * rate // SECOND)  # the first sample at or after the time
                count = int(Fraction(seconds) * rate)
                out = os.path.join(self.tmp, "seek.raw")
                proc = self.gst(OPTIONS.probe, module, str(rate), str(seek_ns), str(count), out)
                self.assert_no_sanitizer_report(proc)
                self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
                with open(out, "rb") as f:
                    got = f.read()
                expected = self.render(module, rate)[first * 4:(first + count) * 4]
                self.assertEqual(len(expected), count * 4)
                self.assert_same_audio(got, expected, f"{count} samples from {at} s")
                report = dict(line.split(" ", 1) for line in proc.stdout.splitlines())
                # The duration at the rate played, once the element has gone over to it.
                info = self.info(module)
                per_call = frames_per_call(rate, info["speed_multiplier"])
                self.assertEqual(int(report["duration"]), info["duration_frames"] * per_call * SECOND // rate)
                pts = int(report["first-pts"])
                self.assertLessEqual(abs(pts - seek_ns), SECOND // rate, report)
                print(f"seek to {at} s in {os.path.basename(module)}: {report['seek-ms']} ms", file=sys.stderr)


class Play(GstTestCase):
    def test_gst_play_plays_a_playlist_to_the_end(self):
        nameless = os.path.join(self.tmp, "nameless")
        shutil.copyfile(self.module("known.ahx"), nameless)
        playlist = [self.module("known.hvl"), nameless, OPTIONS.demo, self.module("known.ahx")]
        proc = self.gst("gst-play-1.0", "--audiosink=fakesink", "--no-interactive", *playlist, timeout=600)
        self.assert_no_sanitizer_report(proc)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        for path in playlist:
            self.assertIn(f"Now playing {path}", proc.stdout)
        self.assertIn("Reached end of play list.", proc.stdout)
        self.assertNotIn("ERROR", proc.stdout + proc.stderr)


    def test_gst_play_gapless_under_playbin3_plays_every_song_whole(self):
        playlist = [self.module("known.ahx"), self.module("known.hvl"), OPTIONS.demo]
        out = os.path.join(self.tmp, "gapless.raw")
        sink = f"audioconvert ! audio/x-raw,format=S16LE,rate=48000,channels=2 ! filesink location={out}"
        proc = self.gst("gst-play-1.0", "--use-playbin3", "--gapless", "--no-interactive", f"--audiosink={sink}",
                        *playlist, timeout=600)
        self.assert_no_sanitizer_report(proc)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertIn("Reached end of play list.", proc.stdout)
        with open(out, "rb") as f:
            got = f.read()
        self.assert_same_audio(got, b"".join(self.render(p, 48000) for p in playlist), "the playlist, gapless")


class Install(GstTestCase):
    def test_cmake_install_puts_the_plugin_where_gstreamer_looks_below_the_prefix(self):
        self.assertFalse(os.path.isabs(OPTIONS.install_dir), "the plugin directory is absolute: not prefix-relative")
        pkg = subprocess.run(["pkg-config", "--variable=pluginsdir", "gstreamer-1.0"], capture_output=True,
                             text=True, check=True).stdout.strip()
        gst_prefix = subprocess.run(["pkg-config", "--variable=prefix", "gstreamer-1.0"], capture_output=True,
                                    text=True, check=True).stdout.strip()
        self.assertEqual(os.path.join(gst_prefix, OPTIONS.install_dir), pkg)

        prefix = os.path.join(self.tmp, "prefix")
        subprocess.run([OPTIONS.cmake, "--install", OPTIONS.build_dir, "--prefix", prefix], check=True,
                       capture_output=True)
        installed = os.path.join(prefix, OPTIONS.install_dir)
        self.assertTrue(os.path.isfile(os.path.join(installed, "libgstzumbel.so")))
        self.env = dict(self.env, GST_PLUGIN_PATH=installed, GST_REGISTRY=os.path.join(self.tmp, "installed.bin"))
        proc = self.gst("gst-inspect-1.0", "zumbel")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn(os.path.join(installed, "libgstzumbel.so"), proc.stdout)
        got = self.launch_to_bytes(["filesrc", f"location={OPTIONS.demo}", "!", "decodebin"], 48000)
        self.assert_same_audio(got, self.render(OPTIONS.demo, 48000), "the installed plugin")


class Refuse(GstTestCase):
    def decode(self, path):
        proc = self.gst("gst-launch-1.0", "filesrc", f"location={path}", "!", "decodebin", "!",
                        "audioconvert", "!", "fakesink", timeout=300)
        self.assert_no_sanitizer_report(proc)
        return proc, proc.stdout + proc.stderr

    def decode_expecting_error(self, path, message):
        proc, output = self.decode(path)
        self.assertEqual(proc.returncode, 1, output)
        self.assertIn(f"GstZumbelDec:zumbeldec0: {message}\n", output)
        self.assertIn("Freeing pipeline", output)

    def render_refusal(self, path):
        """What quavix-render says of a module it refuses ("" when it loads it)."""
        proc = subprocess.run([OPTIONS.render, path, "--info"], capture_output=True, text=True)
        if proc.returncode == 0:
            return ""
        prefix = f"quavix-render: {path}: "
        self.assertTrue(proc.stderr.startswith(prefix), proc.stderr)
        return proc.stderr[len(prefix):].rstrip("\n")

    def test_refused_modules_give_the_same_reason_as_quavix_render(self):
        paths = []
        with open(self.module("library.tsv")) as f:
            paths += [self.module(line.split("\t")[0]) for line in f]
        with open(os.path.join(OPTIONS.conformance, "cases.tsv")) as f:
            for line in f:
                cols = line.rstrip("\n").split("\t")
                if line.startswith("#") or len(cols) < 6 or cols[5] != "null" or int(cols[1]) < 8000:
                    continue
                paths.append(os.path.join(OPTIONS.conformance, cols[0]))
        reasons = {path: self.render_refusal(path) for path in dict.fromkeys(paths)}
        self.assertTrue(any(reasons.values()) and not all(reasons.values()))
        self.assertIn("header out of range: 1991 positions (at most 1000)", reasons[self.module("counts.hvl")])
        for path, said in reasons.items():
            with self.subTest(module=os.path.basename(path), reason=said):
                if os.path.getsize(path) == 0:
                    # Nothing to recognise, so it never reaches the decoder; and gst-launch with
                    # decodebin hangs now and then on an empty file, with or without this plugin.
                    continue
                if said:
                    self.decode_expecting_error(path, said)
                else:  # the library loads what is left: it plays to the end
                    proc, output = self.decode(path)
                    self.assertEqual(proc.returncode, 0, output)
                    self.assertIn("Got EOS", output)

    def test_more_than_16_mib_is_refused_as_it_arrives(self):
        path = os.path.join(self.tmp, "huge.hvl")
        with open(path, "wb") as f:
            f.write(b"HVL\x01")
            f.truncate((16 << 20) + 1)
        self.decode_expecting_error(path, "too large to be a module (more than 16 MiB)")

    def test_mutated_modules_end_or_fail_cleanly(self):
        rng = random.Random(20240613)
        sources = [OPTIONS.demo, self.module("known.hvl"), self.module("known.ahx")]
        for n in range(24):
            with open(sources[n % len(sources)], "rb") as f:
                data = bytearray(f.read())
            for _ in range(rng.randint(1, 12)):
                data[rng.randrange(4, len(data))] = rng.randrange(256)  # the signature stays
            path = os.path.join(self.tmp, f"mutated-{n:02}{os.path.splitext(sources[n % len(sources)])[1]}")
            with open(path, "wb") as f:
                f.write(data)
            with self.subTest(mutation=n):
                proc = self.gst("gst-launch-1.0", "-q", "filesrc", f"location={path}", "!", "decodebin", "!",
                                "audioconvert", "!", "fakesink", timeout=300)
                self.assert_no_sanitizer_report(proc)
                output = proc.stdout + proc.stderr
                self.assertIn(proc.returncode, (0, 1), output)
                if proc.returncode == 1:
                    self.assertRegex(output, r"ERROR: from element .*zumbeldec0: .+")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--plugin-dir", required=True)
    parser.add_argument("--render", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--writer", required=True)
    parser.add_argument("--demo", required=True)
    parser.add_argument("--conformance", required=True)
    parser.add_argument("--preload", default="")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--build-dir", default="")
    parser.add_argument("--install-dir", default="", help="the plugin's install directory below the prefix")
    OPTIONS, rest = parser.parse_known_args()
    for tool in ("gst-inspect-1.0", "gst-launch-1.0", "gst-discoverer-1.0", "gst-play-1.0"):
        if not shutil.which(tool):
            sys.exit(f"gst_tools_test: {tool} is missing (gstreamer1.0-tools, gstreamer1.0-plugins-base-apps)")
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
