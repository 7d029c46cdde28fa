#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times of the zumbeldec element in a real pipeline (filesrc ! zumbeldec ! fakesink), wall
clock, for the figures in the README. Run with the build's plugin:

  GST_PLUGIN_PATH=build/gst/plugin python3 bench/gst_times.py ttfb SONG
      time to the first buffer with replaygain off and on (7 runs each, twice)
  GST_PLUGIN_PATH=build/gst/plugin python3 bench/gst_times.py seeks SONG [NUM_LOOPS]
      100 random flushing accurate seeks in the first 10 minutes, each to preroll
  GST_PLUGIN_PATH=build/gst/plugin python3 bench/gst_times.py far SONG NUM_LOOPS HOURS
      a seek HOURS in (twice, then half-way) and the process's memory
"""
import random
import statistics
import sys
import threading
import time

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402


def pipeline(path, options):
    return Gst.parse_launch(f"filesrc location={path} ! zumbeldec {options} ! fakesink name=out sync=false")


def wait(p, kind):
    m = p.get_bus().timed_pop_filtered(3600 * Gst.SECOND, kind | Gst.MessageType.ERROR)
    if m is None or m.type != kind:
        sys.exit(f"no {kind}: {m.parse_error() if m else 'timeout'}")


def ttfb(path):
    def once(replaygain):
        p = pipeline(path, f"replaygain={replaygain}")
        got = threading.Event()
        first = []
        p.get_by_name("out").get_static_pad("sink").add_probe(
            Gst.PadProbeType.BUFFER, lambda pad, info: (got.is_set() or (first.append(time.monotonic()), got.set()),
                                                        Gst.PadProbeReturn.OK)[1])
        start = time.monotonic()
        p.set_state(Gst.State.PLAYING)
        if not got.wait(600):
            sys.exit("no buffer")
        p.set_state(Gst.State.NULL)
        return (first[0] - start) * 1000

    for replaygain in ("false", "true", "false", "true"):
        runs = [once(replaygain) for _ in range(7)]
        print(f"replaygain={replaygain}: median {statistics.median(runs):.1f} ms, min {min(runs):.1f}, "
              f"max {max(runs):.1f}")


def seeks(path, loops="0"):
    p = pipeline(path, f"num-loops={loops} replaygain=false")
    p.set_state(Gst.State.PAUSED)
    wait(p, Gst.MessageType.ASYNC_DONE)
    end = min(p.query_duration(Gst.Format.TIME)[1], 600 * Gst.SECOND)
    rng = random.Random(2026)
    times = []
    for _ in range(100):
        start = time.monotonic()
        p.seek_simple(Gst.Format.TIME, Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE, rng.randrange(end))
        wait(p, Gst.MessageType.ASYNC_DONE)
        times.append((time.monotonic() - start) * 1000)
    print(f"100 seeks in {end / 1e9:.0f} s: median {statistics.median(times):.1f} ms, worst {max(times):.1f} ms")
    p.set_state(Gst.State.NULL)


def memory():
    with open("/proc/self/status") as f:
        return " ".join(line.split()[0] + line.split()[1] + "kB" for line in f if line.startswith(("VmRSS", "VmHWM")))


def far(path, loops, hours):
    p = pipeline(path, f"num-loops={loops} replaygain=false")
    start = time.monotonic()
    p.set_state(Gst.State.PAUSED)
    wait(p, Gst.MessageType.ASYNC_DONE)
    print(f"preroll {(time.monotonic() - start) * 1000:.0f} ms; {memory()}")
    for target in (float(hours), float(hours), float(hours) / 2):
        start = time.monotonic()
        p.seek_simple(Gst.Format.TIME, Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE, int(target * 3600 * Gst.SECOND))
        wait(p, Gst.MessageType.ASYNC_DONE)
        at = p.query_position(Gst.Format.TIME)[1] / 3600e9
        print(f"seek to {target} h: {(time.monotonic() - start) * 1000:.0f} ms, at {at:.4f} h")
    print(memory())
    p.set_state(Gst.State.NULL)


if __name__ == "__main__":
    Gst.init(None)
    modes = {"ttfb": ttfb, "seeks": seeks, "far": far}
    if len(sys.argv) < 3 or sys.argv[1] not in modes:
        sys.exit(__doc__)
    modes[sys.argv[1]](*sys.argv[2:])
