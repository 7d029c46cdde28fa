#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""quavix-play through a real sound server: the test starts its own PulseAudio in a
temporary runtime directory, with two null sinks and nothing of the machine's own audio
set-up (no configuration file, no D-Bus, its own socket), lets the player reach it through
SDL's own driver, records the sinks' monitors with parec and compares the recordings with
quavix-render's output.

Where the stream's format is the sink's (signed 16-bit stereo at the sink's rate, volumes at
100 %), the server mixes the one stream by copying it, so the recording must hold the render
exactly, after some silence. Where the server resamples, the samples cannot be equal; that
recording is checked for its length and for its likeness to the render resampled by the test
(see test_a_rate_the_server_converts).

Usage: sound_server_test.py QUAVIX-PLAY QUAVIX-RENDER [unittest arguments]
"""

import array
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PLAY = RENDER = None  # from the command line
FRAME = 4
SINKS = {"quavix_a": ("Quavix Test A", 48000), "quavix_b": ("Quavix Test B", 44100)}


def need(program):
    path = shutil.which(program)
    if not path:
        raise SystemExit(f"sound_server_test.py: {program} is missing (Debian: pulseaudio, pulseaudio-utils)")
    return path


def first_sound(data):
    for i in range(0, len(data), FRAME):
        if data[i:i + FRAME] != b"\0\0\0\0":
            return i
    return None


class SoundServer:
    """A PulseAudio of the test's own, stopped and removed at the end."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="quavix-play-pulse-")
        for d in ("runtime", "home"):
            os.makedirs(os.path.join(self.dir, d), mode=0o700)
        self.socket = os.path.join(self.dir, "runtime", "native")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("PULSE_", "PIPEWIRE_", "DBUS_"))}
        self.env.update(XDG_RUNTIME_DIR=os.path.join(self.dir, "runtime"), HOME=os.path.join(self.dir, "home"),
                        PULSE_SERVER="unix:" + self.socket, LANG="C.UTF-8")
        # For sanitizer builds: what is reported inside SDL's use of libpulse is not the player's.
        here = os.path.dirname(os.path.abspath(__file__))
        for tool in ("LSAN", "TSAN"):
            suppressions = os.path.join(here, f"{tool.lower()}_suppressions.txt")
            self.env[f"{tool}_OPTIONS"] = ":".join(filter(None, [os.environ.get(f"{tool}_OPTIONS"),
                                                                 f"suppressions={suppressions}", "print_suppressions=0"]))
        self.log = open(os.path.join(self.dir, "server.log"), "ab")
        self.start()

    def start(self):
        loads = [f"module-null-sink sink_name={name} rate={rate} format=s16le channels=2 "
                 f"sink_properties=device.description=\"{description.replace(' ', chr(92) + ' ')}\""
                 for name, (description, rate) in SINKS.items()]
        loads.append(f"module-native-protocol-unix auth-anonymous=1 socket={self.socket}")
        # As root too (CI): --system=false keeps it a per-user server in the private HOME and
        # runtime directory; -n reads no default.pa; nothing makes it exit on its own.
        self.server = subprocess.Popen(
            [need("pulseaudio"), "--daemonize=no", "--system=false", "-n", "--disallow-exit", "--exit-idle-time=-1",
             "--use-pid-file=no", "--log-target=stderr", "--log-level=debug"]
            + [f"--load={load}" for load in loads],
            env=self.env, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 20
        while subprocess.run([need("pactl"), "info"], env=self.env, capture_output=True).returncode != 0:
            if self.server.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("the sound server did not start:\n" + self.server_log())
            time.sleep(0.1)
        subprocess.run([need("pactl"), "set-default-sink", "quavix_a"], env=self.env, check=True)

    def crash(self):
        """The server goes away at once, as when it crashes."""
        self.server.kill()
        self.server.wait()
        if os.path.exists(self.socket):
            os.remove(self.socket)

    def server_log(self):
        with open(os.path.join(self.dir, "server.log"), errors="replace") as f:
            return f.read()

    def record(self, sink):
        """Starts recording a sink's monitor in its own format; returns a function that stops
        the recording and gives its bytes. The null sink runs all the time, so its monitor
        delivers silence when nothing plays: the recording growing tells that the monitor
        stream is up, and that all that was played before has come through."""
        path = os.path.join(self.dir, f"{sink}.raw")
        out = open(path, "wb")
        # Short fragments: what the server has is delivered within a few milliseconds.
        recorder = subprocess.Popen([need("parec"), "-d", sink + ".monitor", "--format=s16le", "--channels=2",
                                     f"--rate={SINKS[sink][1]}", "--raw", "--latency-msec=20"],
                                    env=self.env, stdout=out)
        second = SINKS[sink][1] * FRAME
        self.wait_for_growth(path, recorder, 1, "the monitor stream to start")

        def stop():
            # Half a second of the sink's time past the end of what was played.
            self.wait_for_growth(path, recorder, second // 2, "the end of the stream to come through")
            recorder.send_signal(signal.SIGINT)
            recorder.wait(timeout=60)
            out.close()
            with open(path, "rb") as f:
                return f.read()
        return stop

    @staticmethod
    def wait_for_growth(path, recorder, size, what, timeout=60):
        start = os.path.getsize(path)
        deadline = time.monotonic() + timeout
        while os.path.getsize(path) < start + size:
            if recorder.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"gave up waiting for {what} (parec status {recorder.poll()})")
            time.sleep(0.02)

    def stop(self):
        if self.server.poll() is None:
            self.server.terminate()
            try:
                self.server.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class ThroughTheServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = SoundServer()
        cls.work = tempfile.mkdtemp(prefix="quavix-play-renders-")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def render(self, rate):
        out = os.path.join(self.work, f"demo-{rate}.raw")
        # --force: a retried check renders its reference again.
        subprocess.run([RENDER, "--rate", str(rate), "--force", "-o", out], check=True, capture_output=True)
        with open(out, "rb") as f:
            return f.read()

    def play_and_record(self, sink, args, quit_at, check):
        """Plays the demo until frame `quit_at` while recording `sink`; `check` returns what is
        wrong with the recording, or None. A run in which the sound ran dry in the middle of the
        stream (the server reports an underrun when the player was late to refill it, the
        player reports one when its decoder was late; either leaves a gap in the recording, as
        a loaded machine can) gets up to four more tries; a recording that is wrong without one
        fails at once. Each run's underruns are reported."""
        keys = os.path.join(self.work, "keys.txt")
        with open(keys, "w") as f:
            f.write(f"{quit_at} q\n")
        env = dict(self.server.env, SDL_AUDIODRIVER="pulseaudio", QUAVIX_PLAY_TEST_KEYS=keys)
        # What is checked here is what reaches the sink, not how much slack the server has: a
        # long device buffer keeps a machine at a load of 12 (CI beside other jobs) from making
        # the server run dry every few seconds, as it did at the default 200 ms. The default's
        # request is checked by test_the_buffer_the_server_is_asked_for.
        args = ["--buffer", "600"] + args
        underruns = []
        for _ in range(5):
            log_before = len(self.server.server_log())
            stop = self.server.record(sink)
            r = subprocess.run([PLAY] + args, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
            recording = stop()
            lines = r.stderr.decode().splitlines()
            late = [l for l in lines if l.startswith("quavix-play: test: ") and l.endswith(" frames of underrun")]
            self.assertEqual((r.returncode, [l for l in lines if l not in late]), (0, []))
            self.assertEqual(r.stdout.decode(), "Lanternfish (1:39)\n")
            problem = check(recording)
            # One underrun is usual: the stream running dry once the player has closed it. Where
            # it happened cannot be told from the log, so a wrong recording with any underrun is
            # tried again; a fault of the player's fails every try.
            server = self.server.server_log()[log_before:].count("Implicit underrun of")
            underruns.append((server, late[0].split()[2] + " frames" if late else 0))
            if not late and (problem is None or server == 0):
                break
            print(f"\n  the sound may have run dry (server underruns, player's late frames: {underruns[-1]}; "
                  f"{problem or 'the recording matched all the same'}); trying again", file=sys.stderr)
        print(f"\n  {len(underruns)} run(s); underruns (server, one usual at the end; player): {underruns}",
              file=sys.stderr)
        if problem is not None:
            self.fail(problem)
        if underruns[-1][1]:
            self.fail(f"the player ran dry in every run: {underruns}")
        return recording

    @staticmethod
    def exactly(expected):
        def check(recording):
            start = first_sound(recording)
            if start is None:
                return "nothing was recorded"
            at = start - first_sound(expected)
            got = recording[at:at + len(expected)]
            if at < 0 or got != expected:
                diff = next((i for i in range(min(len(got), len(expected))) if got[i] != expected[i]),
                            min(len(got), len(expected)))
                return (f"recording differs from the render {diff // FRAME} frames in "
                        f"(recording {len(recording) // FRAME} frames, sound from frame {at // FRAME})")
            rest = recording[at + len(expected):]
            return None if rest.count(0) == len(rest) else "sound after the player stopped"
        return check

    def test_the_server_lists_the_devices(self):
        env = dict(self.server.env, SDL_AUDIODRIVER="pulseaudio")
        r = subprocess.run([PLAY, "--list-devices"], env=env, capture_output=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(r.stdout.decode().splitlines()), ["Quavix Test A", "Quavix Test B"])

    def test_the_buffer_the_server_is_asked_for(self):
        # The stream's latency is the device buffer: long enough by default that a loaded
        # machine does not make the server run dry (at 46 ms it did, twice a second), and what
        # --buffer asks for.
        keys = os.path.join(self.work, "short.txt")
        with open(keys, "w") as f:
            f.write("4800 q\n")
        env = dict(self.server.env, SDL_AUDIODRIVER="pulseaudio", QUAVIX_PLAY_TEST_KEYS=keys)
        for args, ms in (([], 200), (["--buffer", "60"], 60), (["--buffer=400"], 400)):
            with self.subTest(args=args):
                log_before = len(self.server.server_log())
                r = subprocess.run([PLAY] + args, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
                # What a late decoder on a loaded machine reports does not matter here.
                errors = [l for l in r.stderr.decode().splitlines() if not l.endswith(" frames of underrun")]
                self.assertEqual((r.returncode, errors), (0, []))
                asked = re.findall(r"Requested tlength=([0-9.]+) ms", self.server.server_log()[log_before:])
                self.assertEqual([round(float(a)) for a in asked], [ms])

    def test_without_a_sound_server_one_line(self):
        # No server, and an ALSA without devices (as on a machine without a sound card): one
        # line says so, for playing and for listing the devices alike.
        alsa = os.path.join(self.work, "no-alsa.conf")
        open(alsa, "w").close()
        env = dict(self.server.env, PULSE_SERVER="unix:" + os.path.join(self.work, "nothing"),
                   PIPEWIRE_REMOTE=os.path.join(self.work, "nothing"), ALSA_CONFIG_PATH=alsa)
        env.pop("SDL_AUDIODRIVER", None)
        for args in ([], ["--list-devices"]):
            with self.subTest(args=args):
                r = subprocess.run([PLAY] + args, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                lines = r.stderr.decode().splitlines()
                self.assertEqual((r.returncode, r.stdout, len(lines)), (1, b"", 1), lines)
                self.assertTrue(lines[0].startswith("quavix-play: no sound server or sound device found ("), lines)

    def test_the_default_device_at_its_own_rate(self):
        self.play_and_record("quavix_a", [], quit_at=4 * 48000,
                             check=self.exactly(self.render(48000)[:4 * 48000 * FRAME]))

    def test_a_named_device_at_its_own_rate(self):
        self.play_and_record("quavix_b", ["--device", "Quavix Test B"], quit_at=4 * 44100,
                             check=self.exactly(self.render(44100)[:4 * 44100 * FRAME]))

    def test_a_rate_the_server_converts(self):
        # 32000 Hz into the 48000 Hz sink: the server resamples, so samples cannot be equal,
        # and its resampler is its own. What must survive is the music: the recording's
        # loudness, taken over every 20 ms, follows the render's (correlation at least 0.99,
        # the same level within 0.5 dB; measured: 0.999 and 0.01 dB), from the same start,
        # for the same length, and nothing after it.
        self.play_and_record("quavix_a", ["--rate", "32000"], quit_at=4 * 32000,
                                            check=lambda rec: self.follows(rec, self.render(32000)[:4 * 32000 * FRAME]))

    def follows(self, recording, source):
        got, want = array.array("h", recording), array.array("h", source)
        # The same moment in both: the first sound, with the render's lead-in scaled to 48 kHz.
        start = first_sound(recording) // FRAME - round(first_sound(source) // FRAME * 48000 / 32000)
        got_env = self.envelope(got[2 * start:], 48000)
        want_env = self.envelope(want, 32000)
        if len(got_env) < len(want_env):
            return f"the recording is {len(got_env)} windows long, {len(want_env)} expected"
        tail = sum(got_env[len(want_env) + 1:])
        got_env = got_env[:len(want_env)]
        r = self.correlation(got_env, want_env)
        level = 20 * math.log10(sum(got_env) / sum(want_env))
        if r < 0.99 or abs(level) > 0.5 or tail > 0:
            return f"loudness correlation {r:.3f}, level {level:+.2f} dB, sound after the end {tail:.0f}"
        return None

    @staticmethod
    def envelope(samples, rate):
        window = rate // 50
        left = samples[0::2]
        return [math.sqrt(sum(v * v for v in left[i:i + window]) / window)
                for i in range(0, len(left) - window + 1, window)]

    @staticmethod
    def correlation(xs, ys):
        mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
        sxy = sum((x - mx) * (y - my) for x, y in zip(xs, ys))
        sxx = sum((x - mx) ** 2 for x in xs)
        syy = sum((y - my) ** 2 for y in ys)
        return sxy / math.sqrt(sxx * syy) if sxx and syy else 0.0


class LosingTheServer(unittest.TestCase):
    """The sound server goes away while the player plays: it says so, opens the device again
    when the server is back, and gives up with status 1 when it is not."""

    def setUp(self):
        self.server = SoundServer()
        self.addCleanup(self.server.stop)
        keys = os.path.join(self.server.dir, "keys.txt")
        with open(keys, "w") as f:
            f.write(f"{48000 * 8} q\n")  # eight seconds of sound
        self.player = subprocess.Popen([PLAY], env=dict(self.server.env, SDL_AUDIODRIVER="pulseaudio",
                                                        QUAVIX_PLAY_TEST_KEYS=keys),
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(self.player.kill)
        # Playing: the stream has reached the server.
        deadline = time.monotonic() + 30
        while "Module playback" not in subprocess.run([need("pactl"), "list", "sink-inputs"], env=self.server.env,
                                                      capture_output=True, text=True).stdout:
            self.assertLess(time.monotonic(), deadline, "the player's stream did not reach the server")
            time.sleep(0.1)
        time.sleep(1)

    def errors(self, stderr):
        return [l for l in stderr.decode().splitlines() if "frames of underrun" not in l]

    def test_the_server_does_not_come_back(self):
        self.server.crash()
        out, err = self.player.communicate(timeout=60)
        errors = self.errors(err)
        self.assertEqual(self.player.returncode, 1, errors)
        self.assertEqual(errors[0], "quavix-play: the sound device went away (pulseaudio); trying to open it again")
        self.assertTrue(errors[-1].startswith("quavix-play: the sound device went away and did not come back ("), errors)

    def test_the_server_comes_back(self):
        self.server.crash()
        time.sleep(2)
        self.server.start()
        out, err = self.player.communicate(timeout=60)
        self.assertEqual((self.player.returncode, out.decode()), (0, "Lanternfish (1:39)\n"))
        self.assertEqual(self.errors(err), ["quavix-play: the sound device went away (pulseaudio); trying to open it again",
                                            "quavix-play: the sound device is back (pulseaudio)"])


def main():
    global PLAY, RENDER
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    PLAY, RENDER = (os.path.abspath(a) for a in sys.argv[1:3])
    del sys.argv[1:3]
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
