#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The zumbel GStreamer plugin inside GStreamer applications, through GStreamer's Python
bindings: playbin and playbin3 (seeks and subsong switches while playing, gapless playback),
pipelines and elements reused through READY and from stream to stream, segment seeks, seeks
before the module is in, a module from a pipe, rate changes, warnings and errors, and leaks over
many runs.

Every run uses the build's plugin only (GST_PLUGIN_PATH, a private registry); what reaches the
sink is compared byte for byte with quavix-render's output. Nothing waits on a clock: the sinks
run as fast as they can, and a stream is held in the middle with a blocking pad probe where the
test acts on a playing pipeline.
"""
import argparse
import array
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

OPTIONS = None
Gst = None
RATE = 48000
BYTES_PER_SAMPLE = 4
TIMEOUT = int(os.environ.get("T", 120))  # seconds for anything to happen, on a loaded machine
STALL_CHECK = 1  # seconds between looks at a pipeline that has not got on, for a stream GStreamer lost
ATTEMPTS = 5  # a playbin3 sub-case is run anew when GStreamer loses its stream (StreamLost)
SINK = f"audio/x-raw,format=S16LE,channels=2,rate={RATE} ! fakesink name=out sync=false"


def first_sample(ns, rate=RATE):
    """The first sample at or after a time."""
    return -(-ns * rate // 1_000_000_000)


class Item:
    def __init__(self, kind, **fields):
        self.kind = kind
        self.__dict__.update(fields)


class Capture:
    """Everything that reaches a sink pad, in order: buffers and events."""

    def __init__(self, pad):
        self.cond = threading.Condition()
        self.items = []
        self.segment = None
        pad.add_probe(Gst.PadProbeType.BUFFER | Gst.PadProbeType.EVENT_DOWNSTREAM | Gst.PadProbeType.EVENT_FLUSH,
                      self._on_item)

    def _on_item(self, pad, info):
        with self.cond:
            if info.type & Gst.PadProbeType.BUFFER:
                buf = info.get_buffer()
                running = self.segment.to_running_time(Gst.Format.TIME, buf.pts) if self.segment else None
                self.items.append(Item("buffer", pts=buf.pts, duration=buf.duration, running=running,
                                       data=buf.extract_dup(0, buf.get_size()),
                                       discont=bool(buf.get_flags() & Gst.BufferFlags.DISCONT)))
            else:
                event = info.get_event()
                item = Item("event", type=event.type, seqnum=event.get_seqnum())
                if event.type == Gst.EventType.SEGMENT:
                    self.segment = event.parse_segment().copy()
                    item.segment = self.segment
                elif event.type == Gst.EventType.TAG:
                    item.tags = event.parse_tag().copy()
                elif event.type == Gst.EventType.CAPS:
                    item.caps = event.parse_caps().to_string()
                self.items.append(item)
            self.cond.notify_all()
        return Gst.PadProbeReturn.OK

    def wait_for(self, what, predicate, test):
        with self.cond:
            if not self.cond.wait_for(lambda: predicate(self.items), TIMEOUT):
                test.fail(f"{what} did not happen within {TIMEOUT} s")

    def count(self, event_type):
        with self.cond:
            return sum(1 for i in self.items if i.kind == "event" and i.type == event_type)

    def buffers(self, since=0):
        with self.cond:
            return [i for i in self.items[since:] if i.kind == "buffer"]

    def audio(self, since=0):
        return b"".join(b.data for b in self.buffers(since))

    def after_last(self, event_type):
        """The index after the last event of a type (0 when there is none)."""
        with self.cond:
            for n in range(len(self.items) - 1, -1, -1):
                if self.items[n].kind == "event" and self.items[n].type == event_type:
                    return n + 1
        return 0


class Hold:
    """Holds the stream at a pad on its `count`th buffer, as a sink holds a playing stream: for
    acting on a pipeline in the middle of its stream. A flush lets it go; later buffers pass."""

    def __init__(self, pad, count):
        self.count = count
        self.seen = 0
        self.held = threading.Event()
        self.pad = pad
        self.probe = pad.add_probe(Gst.PadProbeType.BLOCK | Gst.PadProbeType.BUFFER, self._on_buffer)

    def _on_buffer(self, pad, info):
        self.seen += 1
        if self.seen != self.count:
            return Gst.PadProbeReturn.PASS
        self.held.set()
        return Gst.PadProbeReturn.OK

    def wait(self, test, pipeline=None):
        deadline = time.monotonic() + TIMEOUT
        while not self.held.wait(min(STALL_CHECK, max(deadline - time.monotonic(), 0))):
            if pipeline is not None and stream_lost_before_us(pipeline):
                raise StreamLost(pipeline, BEFORE_US)
            if time.monotonic() >= deadline:
                test.fail(f"the stream never reached its buffer {self.count}")

    def release(self):
        self.pad.remove_probe(self.probe)


class StreamLost(Exception):
    """GStreamer 1.22's playbin3 lost a stream by a fault of its own: see stream_lost_before_us
    and song_dropped_by_playbin3."""

    def __init__(self, pipeline, how):
        super().__init__(how)
        self.pipeline = pipeline


BEFORE_US = ("decodebin3 refused the source's first buffer as flushing (its passthrough identity was still "
             "in READY), before our element was made")
DROPPED = ("decodebin3 checked the next song against the songs asked for before it and found none selected; "
           "playbin3 took its audio output down")


def song_dropped_by_playbin3(msg):
    """Whether a message is GStreamer 1.22's decodebin3 saying that no stream is selected: in a
    gapless playlist of tiny songs, the next song's stream may leave decodebin3's queue before
    decodebin3 asks for it, and is checked against the songs asked for before; decodebin3 then
    warns "Output slot still active for old selection ?" and says that none is selected, and
    playbin3 unlinks its audio output from the decoder of the song playing: the output gets
    NOT_LINKED or FLUSHING and the playlist ends there. Every song here has audio: an empty
    selection is that fault, and nothing else."""
    return (msg.type == Gst.MessageType.STREAMS_SELECTED and factory_name(msg.src) == "decodebin3" and
            msg.streams_selected_get_size() == 0)


HANDED_OVER = ("Starting new entry (gapless mode)", "No inactive play items")
OVERWRITTEN = ("uridecodebin3 took the next song's URI for the song playing, not as the next one (about-to-finish "
               "came before it had made the first song's play item active), and the playlist ended after the "
               "first song")


class HandOverWatch:
    """Whether GStreamer 1.22's uridecodebin3 took a URI set in about-to-finish as the next song of
    a gapless playlist. It says so while the URI is set, in the thread that sets it, on its debug
    category ("Starting new entry (gapless mode)", after "No inactive play items" where it makes a
    new play item). If about-to-finish comes before its own thread has made the first song's play
    item active, which tiny songs make likely, it says neither and puts the new URI in place of the
    song playing, and the playlist ends after that song.

    The category's threshold is raised to DEBUG only while a URI is set. One log function serves
    the whole run: Python's bindings cannot take it out again."""

    def __init__(self):
        self.local = threading.local()
        self.lock = threading.Lock()
        self.category = None

    def _install(self):
        self.category = next(c for c in Gst.debug_get_all_categories() if c.get_name() == "uridecodebin3")
        if not os.environ.get("GST_DEBUG") and Gst.debug_get_default_threshold() == Gst.DebugLevel.NONE:
            # Nobody asked for GStreamer's debug output: the default log function would only
            # print the lines raised here.
            Gst.debug_remove_log_function(None)
        Gst.debug_add_log_function(self._on_log, None)

    def _on_log(self, category, level, file, function, line, obj, message, *user_data):
        if getattr(self.local, "watching", False) and category.get_name() == "uridecodebin3":
            text = message.get()
            self.local.handed_over = self.local.handed_over or any(text.startswith(h) for h in HANDED_OVER)

    def set_uri(self, playbin3, uri):
        """Sets the next URI; whether uridecodebin3 took it as the next song."""
        with self.lock:
            if self.category is None:
                self._install()
            before = self.category.get_threshold()
            if before < Gst.DebugLevel.DEBUG:
                self.category.set_threshold(Gst.DebugLevel.DEBUG)
            self.local.watching, self.local.handed_over = True, False
            try:
                playbin3.set_property("uri", uri)
            finally:
                self.local.watching = False
                self.category.set_threshold(before)
            return self.local.handed_over


HAND_OVER = None


def listed(it):
    """Everything a GstIterator gives, from the start again where what it walks changed."""
    found = []
    while True:
        result, item = it.next()
        if result == Gst.IteratorResult.OK:
            found.append(item)
        elif result == Gst.IteratorResult.RESYNC:
            found = []
            it.resync()
        else:
            return found


def factory_name(element):
    factory = element.get_factory() if element is not None else None
    return factory.get_name() if factory else None


def stream_lost_before_us(pipeline):
    """Whether GStreamer 1.22's playbin3 lost its stream for good before any element of ours was
    made. Its uridecodebin3 starts the source (urisourcebin) before it brings decodebin3 to
    PAUSED, and decodebin3, whose sink pad is active from the start, makes its passthrough
    identity as the stream's events arrive, in the state decodebin3 has at that moment: READY.
    A buffer that reaches the identity before decodebin3 brings it to PAUSED is refused as
    flushing, and the source's queue stops for good. Tiny files lose the race now and then: their
    whole stream is one buffer, typefound at once, with no parser to plug.

    What is left is unmistakable: no zumbeldec anywhere, decodebin3 and its identity in PAUSED
    or higher (nothing flushes there any more), and the source's queue refused as flushing on a
    pad that is active and linked."""
    elements = listed(pipeline.iterate_recurse())
    if any(factory_name(e) == "zumbeldec" for e in elements):
        return False
    refused = False
    for element in elements:
        name, parent = factory_name(element), factory_name(element.get_parent())
        if name == "decodebin3" or (name == "identity" and parent == "decodebin3"):
            if element.get_state(0)[1] < Gst.State.PAUSED:
                return False
        elif name == "multiqueue" and parent == "urisourcebin":
            refused = refused or any(pad.is_active() and pad.is_linked() and
                                     pad.get_last_flow_return() == Gst.FlowReturn.FLUSHING
                                     for pad in listed(element.iterate_src_pads()))
    return refused


class AppTestCase(unittest.TestCase):
    renders = {}

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="quavix-gst-apps-")
        cls.modules = os.path.join(cls.tmp, "modules")
        os.mkdir(cls.modules)
        subprocess.run([OPTIONS.writer, cls.modules], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def module(self, name):
        return os.path.join(self.modules, name)

    def render(self, module, *extra, rate=RATE):
        key = (module, rate, extra)
        if key not in self.renders:
            out = os.path.join(self.tmp, "render.raw")
            subprocess.run([OPTIONS.render, module, "--rate", str(rate), "-q", "-f", "-o", out, *extra], check=True,
                           capture_output=True)
            with open(out, "rb") as f:
                self.renders[key] = f.read()
            os.unlink(out)
        return self.renders[key]

    def assert_same_audio(self, got, expected, what):
        if got == expected:
            return
        first = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
        self.fail(f"{what}: {len(got)} bytes from GStreamer, {len(expected)} from quavix-render; "
                  f"first difference at byte {first} (stereo sample {first // BYTES_PER_SAMPLE})")

    def pipeline(self, head, sink=SINK):
        """`head` ! S16LE stereo at RATE ! fakesink, and what reaches the sink."""
        pipeline = Gst.parse_launch(f"{head} ! {sink}")
        self.addCleanup(pipeline.set_state, Gst.State.NULL)
        return pipeline, Capture(pipeline.get_by_name("out").get_static_pad("sink"))

    def playbin(self, kind, *paths):
        """A playbin or playbin3 that plays `paths` one after the other, gapless."""
        pipeline = Gst.ElementFactory.make(kind)
        sink = Gst.parse_bin_from_description(f"audioconvert ! {SINK}", True)
        pipeline.set_property("audio-sink", sink)
        pipeline.set_property("video-sink", Gst.ElementFactory.make("fakesink"))
        pipeline.set_property("uri", Gst.filename_to_uri(paths[0]))
        following = [Gst.filename_to_uri(p) for p in paths[1:]]
        not_handed_over = []  # next URIs that playbin3's uridecodebin3 put in place of the song playing
        pipeline.not_handed_over = not_handed_over

        def next_song(pb):
            if not following:
                return
            uri = following.pop(0)
            if kind != "playbin3":
                pb.set_property("uri", uri)
            elif not HAND_OVER.set_uri(pb, uri):
                not_handed_over.append(uri)

        pipeline.connect("about-to-finish", next_song)
        self.addCleanup(pipeline.set_state, Gst.State.NULL)
        return pipeline, Capture(sink.get_by_name("out").get_static_pad("sink"))

    def wait_message(self, pipeline, kind):
        """The next message of a kind; an error fails the test. Warnings on the way are kept in
        self.warnings."""
        bus = pipeline.get_bus()
        deadline = time.monotonic() + TIMEOUT
        while True:
            left = deadline - time.monotonic()
            msg = bus.timed_pop(int(min(left, STALL_CHECK) * Gst.SECOND)) if left > 0 else None
            if msg is None and left > 0:
                if stream_lost_before_us(pipeline):
                    raise StreamLost(pipeline, BEFORE_US)
                continue
            if msg is None:
                self.fail(f"no {kind} within {TIMEOUT} s")
            if song_dropped_by_playbin3(msg):
                raise StreamLost(pipeline, DROPPED)
            if msg.type == Gst.MessageType.WARNING:
                self.warnings.append(msg.parse_warning()[0].message)
            if msg.type == kind:  # not a mask: extended types share the low bits
                return msg
            if msg.type == Gst.MessageType.ERROR:
                error, debug = msg.parse_error()
                self.fail(f"error from {msg.src.get_name()}: {error.message} ({debug})")

    def setUp(self):
        self.warnings = []

    def preroll(self, pipeline):
        pipeline.set_state(Gst.State.PAUSED)
        self.wait_message(pipeline, Gst.MessageType.ASYNC_DONE)

    def play_to_end(self, pipeline):
        pipeline.set_state(Gst.State.PLAYING)
        self.wait_message(pipeline, Gst.MessageType.EOS)

    def decoder(self, pipeline):
        it = pipeline.iterate_recurse()
        while True:
            result, element = it.next()
            if result != Gst.IteratorResult.OK:
                self.fail("no zumbeldec in the pipeline")
            factory = element.get_factory()
            if factory and factory.get_name() == "zumbeldec":
                return element

    def despite_lost_streams(self, what, run):
        """Runs a sub-case, anew with a new pipeline where GStreamer 1.22's playbin3 lost the stream
        by a fault of its own (StreamLost), and skips it, saying why, when that happens every time."""
        reasons = []
        for attempt in range(1, ATTEMPTS + 1):
            try:
                return run()
            except StreamLost as lost:
                lost.pipeline.set_state(Gst.State.NULL)
                reasons.append(str(lost))
                print(f"{what}: GStreamer 1.22: {lost} (attempt {attempt} of {ATTEMPTS})", file=sys.stderr)
        self.skipTest(f"{what}: GStreamer 1.22 lost the stream {ATTEMPTS} times in a row: {'; '.join(reasons)}")

    def returns(self, what, call):
        """Calls `call` in a thread of its own; fails if it does not return (a deadlock)."""
        result = []
        started = time.monotonic()
        thread = threading.Thread(target=lambda: result.append(call()), daemon=True)
        thread.start()
        thread.join(TIMEOUT)
        if thread.is_alive():
            self.fail(f"{what} did not return within {TIMEOUT} s")
        print(f"{what}: returned in {(time.monotonic() - started) * 1000:.1f} ms", file=sys.stderr)
        return result[0]

    def duration(self, pipeline):
        ok, duration = pipeline.query_duration(Gst.Format.TIME)
        self.assertTrue(ok, "no duration")
        return duration

    def info_frames(self, module, *extra):
        return len(self.render(module, *extra)) // BYTES_PER_SAMPLE


KINDS = ("playbin", "playbin3")


class Playbins(AppTestCase):
    def test_every_song_plays_exactly(self):
        def play(kind, name):
            pipeline, capture = self.playbin(kind, self.module(name))
            self.play_to_end(pipeline)
            self.assert_same_audio(capture.audio(), self.render(self.module(name)), f"{kind}, {name}")

        for kind in KINDS:
            for name in ("known.hvl", "known.ahx"):
                with self.subTest(kind=kind, module=name):
                    self.despite_lost_streams(f"{kind}, {name}", lambda: play(kind, name))

    def test_seeks_and_subsong_switches_while_playing_return_at_once(self):
        module = self.module("known.hvl")
        seek_ns = 1_234_567_891

        def held_playing(kind):
            pipeline, capture = self.playbin(kind, module)
            hold = Hold(capture_pad(pipeline), 20)
            pipeline.set_state(Gst.State.PLAYING)
            hold.wait(self, pipeline)
            return pipeline, capture

        def seek(kind):
            pipeline, capture = held_playing(kind)
            flags = Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE
            self.assertTrue(self.returns(f"{kind} seek", lambda: pipeline.seek_simple(Gst.Format.TIME, flags,
                                                                                     seek_ns)))
            self.wait_message(pipeline, Gst.MessageType.EOS)
            since = capture.after_last(Gst.EventType.FLUSH_STOP)
            self.assertGreater(since, 0, "no flush")
            expected = self.render(module)[first_sample(seek_ns) * BYTES_PER_SAMPLE:]
            self.assert_same_audio(capture.audio(since), expected, f"{kind}: after the seek")

        def switch_subsong(kind):
            pipeline, capture = held_playing(kind)
            decoder = self.decoder(pipeline)
            self.assertEqual(decoder.get_property("n-subsongs"), 3)
            self.returns(f"{kind} subsong switch", lambda: decoder.set_property("current-subsong", 2))
            self.wait_message(pipeline, Gst.MessageType.EOS)
            since = capture.after_last(Gst.EventType.FLUSH_STOP)
            self.assertGreater(since, 0, "no flush")
            self.assert_same_audio(capture.audio(since), self.render(module, "--subsong", "2"),
                                   f"{kind}: subsong 2 from its start")
            self.assertEqual(decoder.get_property("current-subsong"), 2)

        for kind in KINDS:
            with self.subTest(kind=kind, action="seek"):
                self.despite_lost_streams(f"{kind}, seek", lambda: seek(kind))
            with self.subTest(kind=kind, action="subsong"):
                self.despite_lost_streams(f"{kind}, subsong switch", lambda: switch_subsong(kind))

    def test_gapless_playback_plays_each_song_whole(self):
        # The format changes at the last song only: GStreamer 1.22's decodebin3 checks a song
        # whose format differs from the one before against the songs asked for at that moment,
        # which may already be the next one when the songs are tiny and the sink does not wait.
        paths = [self.module("known.hvl"), self.module("multiplier-4.hvl"), self.module("known.hvl"),
                 self.module("known.ahx")]
        expected = b"".join(self.render(p) for p in paths)

        def play(kind):
            pipeline, capture = self.playbin(kind, *paths)
            self.play_to_end(pipeline)
            if (pipeline.not_handed_over and capture.count(Gst.EventType.STREAM_START) == 1 and
                    capture.audio() == self.render(paths[0])):
                raise StreamLost(pipeline, OVERWRITTEN)
            self.assert_same_audio(capture.audio(), expected, f"{kind}: the songs gapless")
            self.assertEqual(capture.count(Gst.EventType.STREAM_START), len(paths))

        for kind in KINDS:
            with self.subTest(kind=kind):
                self.despite_lost_streams(f"{kind}, gapless", lambda: play(kind))

    def test_reused_through_ready_for_another_song(self):
        first, second = self.module("known.hvl"), self.module("known.ahx")

        def play(kind):
            pipeline, capture = self.playbin(kind, first)
            self.play_to_end(pipeline)
            pipeline.set_state(Gst.State.READY)
            since = len(capture.items)
            pipeline.set_property("uri", Gst.filename_to_uri(second))
            self.preroll(pipeline)
            self.assertEqual(self.duration(pipeline),
                             self.info_frames(second) * Gst.SECOND // RATE, "the duration of the second song")
            self.play_to_end(pipeline)
            self.assert_same_audio(capture.audio(since), self.render(second), f"{kind}: the second song")

        for kind in KINDS:
            with self.subTest(kind=kind):
                self.despite_lost_streams(f"{kind}, reused through READY", lambda: play(kind))


def capture_pad(pipeline):
    return pipeline.get_property("audio-sink").get_by_name("out").get_static_pad("sink")


class Segments(AppTestCase):
    def segment_seek(self, pipeline, flags, start, stop):
        return pipeline.seek(1.0, Gst.Format.TIME, flags, Gst.SeekType.SET, start, Gst.SeekType.SET, stop)

    def test_segment_seeks_end_with_segment_done_also_when_looping_forever(self):
        module = self.module("known.hvl")
        play = self.info_frames(module)
        # Within the first play, and across the first repeat of a song playing forever.
        cases = [("0", play // 4, play // 2), ("-1", play // 2, play + play // 3)]
        for loops, first, last in cases:
            with self.subTest(num_loops=loops):
                expected = self.render(module, "--loops", "2")[first * BYTES_PER_SAMPLE:last * BYTES_PER_SAMPLE]
                start, stop = first * Gst.SECOND // RATE, last * Gst.SECOND // RATE
                pipeline, capture = self.pipeline(f"filesrc location={module} ! zumbeldec num-loops={loops}")
                self.preroll(pipeline)
                flags = Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE | Gst.SeekFlags.SEGMENT
                self.assertTrue(self.segment_seek(pipeline, flags, start, stop))
                pipeline.set_state(Gst.State.PLAYING)
                done = self.wait_message(pipeline, Gst.MessageType.SEGMENT_DONE)
                self.assertEqual(done.parse_segment_done(), (Gst.Format.TIME, stop))
                since = capture.after_last(Gst.EventType.FLUSH_STOP)
                self.assert_same_audio(capture.audio(since), expected, "the segment")
                # The application loops the segment seamlessly, without a flush.
                self.assertTrue(self.segment_seek(pipeline, Gst.SeekFlags.ACCURATE | Gst.SeekFlags.SEGMENT, start, stop))
                self.wait_message(pipeline, Gst.MessageType.SEGMENT_DONE)
                self.assert_same_audio(capture.audio(since), expected * 2, "the segment twice")
                # A seek with a stop but no segment flag ends with EOS there.
                self.assertTrue(self.segment_seek(pipeline, Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE, start, stop))
                self.wait_message(pipeline, Gst.MessageType.EOS)
                since = capture.after_last(Gst.EventType.FLUSH_STOP)
                self.assert_same_audio(capture.audio(since), expected, "up to the stop")
                self.assertEqual(capture.count(Gst.EventType.SEGMENT_DONE), 2)

    def test_a_seek_that_keeps_the_start_plays_on_from_where_it_is(self):
        module = self.module("known.hvl")
        at, stop = 700_000_000, 2_000_000_000
        pipeline, capture = self.pipeline(f"filesrc location={module} ! zumbeldec")
        self.preroll(pipeline)
        flags = Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE
        self.assertTrue(pipeline.seek_simple(Gst.Format.TIME, flags, at))
        self.wait_message(pipeline, Gst.MessageType.ASYNC_DONE)
        # Only the stop changes (and the rate stays): the song goes on from where the output
        # stands, the buffer at `at` the sink holds, not from 0.
        self.assertEqual(capture.buffers()[-1].pts, at)
        self.assertTrue(pipeline.seek(1.0, Gst.Format.TIME, flags, Gst.SeekType.NONE, -1, Gst.SeekType.SET, stop))
        self.play_to_end(pipeline)
        since = capture.after_last(Gst.EventType.FLUSH_STOP)
        whole = self.render(module)
        self.assert_same_audio(capture.audio(since),
                               whole[first_sample(at) * BYTES_PER_SAMPLE:first_sample(stop) * BYTES_PER_SAMPLE],
                               "from the position kept to the new stop")

    def test_a_seek_sent_before_the_module_is_in_is_honoured(self):
        module = self.module("known.ahx")
        target = 987_654_321
        pipeline, capture = self.pipeline(f"filesrc location={module} ! zumbeldec")
        pipeline.set_state(Gst.State.PAUSED)
        self.assertTrue(pipeline.seek_simple(Gst.Format.TIME, Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE, target))
        self.play_to_end(pipeline)
        buffers = capture.buffers()
        segment = [i for i in capture.items if i.kind == "event" and i.type == Gst.EventType.SEGMENT][-1].segment
        self.assertEqual(segment.start, target)
        # The first buffer holds the first sample at or after the time: not one before it.
        first = buffers[0]
        self.assertGreaterEqual(first.pts, segment.start)
        self.assertLess(first.pts - segment.start, Gst.SECOND // RATE)
        self.assertTrue(first.discont)
        self.assert_same_audio(capture.audio(), self.render(module)[first_sample(target) * BYTES_PER_SAMPLE:],
                               "from the seek on")

    def test_a_seek_sent_during_a_far_seek_is_taken_at_once(self):
        # This song's state never repeats exactly: a seek 100000 hours in walks through all of
        # them (hours of work). Another seek must not wait for that walk, nor must stopping.
        module = self.module("known.hvl")
        pipeline, capture = self.pipeline(f"filesrc location={module} ! zumbeldec num-loops=-1 replaygain=false")
        self.preroll(pipeline)
        flags = Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE
        self.assertTrue(pipeline.seek_simple(Gst.Format.TIME, flags, 100_000 * 3600 * Gst.SECOND))
        target = Gst.SECOND
        self.assertTrue(self.returns("a seek during a far seek", lambda: pipeline.seek_simple(Gst.Format.TIME, flags,
                                                                                              target)))
        self.wait_message(pipeline, Gst.MessageType.ASYNC_DONE)
        since = capture.after_last(Gst.EventType.FLUSH_STOP)
        expected = self.render(module, "--loops", "2")[first_sample(target) * BYTES_PER_SAMPLE:]
        pipeline.set_state(Gst.State.PLAYING)
        capture.wait_for("a second of audio", lambda items: sum(
            len(i.data) for i in items[since:] if i.kind == "buffer") >= RATE * BYTES_PER_SAMPLE, self)
        got = capture.audio(since)[:RATE * BYTES_PER_SAMPLE]
        self.assert_same_audio(got, expected[:len(got)], "from the second seek on")
        self.assertTrue(pipeline.seek_simple(Gst.Format.TIME, flags, 100_000 * 3600 * Gst.SECOND))
        self.returns("stopping during a far seek", lambda: pipeline.set_state(Gst.State.NULL))

    def test_an_instant_rate_change_reaches_downstream(self):
        pipeline, capture = self.pipeline(f"filesrc location={self.module('known.hvl')} ! zumbeldec")
        self.preroll(pipeline)
        flags = Gst.SeekFlags.INSTANT_RATE_CHANGE
        self.assertTrue(pipeline.seek(2.0, Gst.Format.TIME, flags, Gst.SeekType.NONE, -1, Gst.SeekType.NONE, -1))
        self.assertEqual(capture.count(Gst.EventType.INSTANT_RATE_CHANGE), 1)
        refused = Gst.SeekFlags.INSTANT_RATE_CHANGE | Gst.SeekFlags.FLUSH
        self.assertFalse(pipeline.seek(2.0, Gst.Format.TIME, refused, Gst.SeekType.NONE, -1, Gst.SeekType.NONE, -1))


class Streams(AppTestCase):
    def test_a_module_from_a_pipe(self):
        module = self.module("known.hvl")
        with open(module, "rb") as f:
            data = f.read()
        reader, writer = os.pipe()
        self.addCleanup(os.close, reader)

        def feed():
            with os.fdopen(writer, "wb") as out:
                for at in range(0, len(data), 1000):  # in pieces, as a pipe delivers them
                    out.write(data[at:at + 1000])
                    out.flush()

        threading.Thread(target=feed, daemon=True).start()
        pipeline, capture = self.pipeline(f"fdsrc fd={reader} ! decodebin")
        self.play_to_end(pipeline)
        self.assert_same_audio(capture.audio(), self.render(module), "from a pipe")

    def feed(self, pad, name, data, module_caps, eos):
        """One stream into the element, as decodebin3 gives it: STREAM_START, CAPS, SEGMENT and
        the bytes in pieces; EOS only at the end of the input (between the songs of a gapless
        playlist decodebin3 sends none)."""
        self.assertTrue(pad.push_event(Gst.Event.new_stream_start(name)))
        pad.push_event(Gst.Event.new_caps(Gst.Caps.from_string(module_caps)))
        segment = Gst.Segment()
        segment.init(Gst.Format.BYTES)
        pad.push_event(Gst.Event.new_segment(segment))
        piece = 1 << 20
        for at in range(0, len(data), piece):
            self.assertEqual(pad.push(Gst.Buffer.new_wrapped(data[at:at + piece])), Gst.FlowReturn.OK,
                             f"{name}: refused at byte {at}")
        if eos:
            pad.push_event(Gst.Event.new_eos())

    def test_one_element_takes_large_streams_one_after_another(self):
        # Two modules of some 10 MiB each (padded: the library reads what it needs): together
        # beyond what one module may be, each well within it.
        streams = []
        for name, caps in (("known.hvl", "audio/x-hvl"), ("known.ahx", "audio/x-ahx")):
            with open(self.module(name), "rb") as f:
                data = f.read()
            streams.append((name, data + bytes(10 * (1 << 20) - len(data)), caps))
        expected = [self.render(self.module(name)) for name, _, _ in streams]

        def eos_count(items):
            return sum(1 for i in items if i.kind == "event" and i.type == Gst.EventType.EOS)

        for through_ready in (False, True):
            with self.subTest(through_ready=through_ready):
                pipeline, capture = self.pipeline("zumbeldec name=dec")
                feeder = Gst.Pad.new("feeder", Gst.PadDirection.SRC)
                self.assertEqual(feeder.link(pipeline.get_by_name("dec").get_static_pad("sink")),
                                 Gst.PadLinkReturn.OK)
                feeder.set_active(True)
                self.addCleanup(feeder.set_active, False)
                pipeline.set_state(Gst.State.PLAYING)
                if through_ready:
                    # Each to its end, the element reset between them.
                    for n, (name, data, caps) in enumerate(streams):
                        if n > 0:
                            pipeline.set_state(Gst.State.READY)
                            pipeline.set_state(Gst.State.PLAYING)
                        since = len(capture.items)
                        self.feed(feeder, name, data, caps, eos=True)
                        capture.wait_for(f"EOS of {name}", lambda items: eos_count(items[since:]) == 1, self)
                        self.assert_same_audio(capture.audio(since), expected[n], name)
                    # A stream cut off by READY leaves nothing behind: the next one is all new.
                    pipeline.set_state(Gst.State.READY)
                    pipeline.set_state(Gst.State.PLAYING)
                    name, data, caps = streams[0]
                    self.feed(feeder, name, data, caps, eos=False)
                    pipeline.set_state(Gst.State.READY)
                    pipeline.set_state(Gst.State.PLAYING)
                    since = len(capture.items)
                    name, data, caps = streams[1]
                    self.feed(feeder, name, data, caps, eos=True)
                    capture.wait_for(f"EOS of {name}", lambda items: eos_count(items[since:]) == 1, self)
                    self.assert_same_audio(capture.audio(since), expected[1], f"{name} after a stream cut off")
                else:
                    # One after the other as a gapless playlist: the second stream's start ends
                    # the first.
                    for n, (name, data, caps) in enumerate(streams):
                        self.feed(feeder, name, data, caps, eos=n == len(streams) - 1)
                    capture.wait_for("EOS", lambda items: eos_count(items) == 1, self)
                    self.assert_same_audio(capture.audio(), b"".join(expected), "both, one after the other")
                    self.assertEqual(capture.count(Gst.EventType.STREAM_START), 2)


class Changes(AppTestCase):
    def test_changing_the_loops_while_playing_changes_the_duration_and_the_seek_range(self):
        module = self.module("known.ahx")
        one = self.info_frames(module) * Gst.SECOND // RATE
        three = self.info_frames(module, "--loops", "3") * Gst.SECOND // RATE
        pipeline, capture = self.pipeline(f"filesrc location={module} ! zumbeldec name=dec")
        self.preroll(pipeline)
        self.assertEqual(self.duration(pipeline), one)
        pipeline.get_by_name("dec").set_property("num-loops", 2)
        self.wait_message(pipeline, Gst.MessageType.DURATION_CHANGED)
        self.assertEqual(self.duration(pipeline), three)
        query = Gst.Query.new_seeking(Gst.Format.TIME)
        self.assertTrue(pipeline.query(query))
        self.assertEqual(query.parse_seeking(), (Gst.Format.TIME, True, 0, three))
        self.play_to_end(pipeline)
        self.assert_same_audio(capture.audio(), self.render(module, "--loops", "3"), "three plays")

    def test_looping_output_goes_on_in_running_time_across_loops_and_a_rate_change(self):
        module = OPTIONS.demo  # restarts at its position 2: each repeat is shorter than the first play
        pipeline, capture = self.pipeline(
            f"filesrc location={module} ! zumbeldec num-loops=2 output-mode=looping",
            f"capsfilter name=rate caps=audio/x-raw,rate={RATE} ! fakesink name=out sync=false")
        hold = Hold(pipeline.get_by_name("out").get_static_pad("sink"), 1000)  # 20 s in
        pipeline.set_state(Gst.State.PLAYING)
        hold.wait(self)
        pipeline.get_by_name("rate").set_property("caps", Gst.Caps.from_string("audio/x-raw,rate=44100"))
        hold.release()
        self.wait_message(pipeline, Gst.MessageType.EOS)
        buffers = capture.buffers()
        changed = next(n for n, i in enumerate(capture.items) if i.kind == "event" and i.type == Gst.EventType.CAPS
                       and "rate=(int)44100" in i.caps)
        at_44100 = capture.buffers(changed)
        head = b"".join(b.data for b in buffers[:len(buffers) - len(at_44100)])
        played = len(head) // BYTES_PER_SAMPLE
        self.assert_same_audio(head, self.render(module, "--loops", "3")[:played * BYTES_PER_SAMPLE], "at 48000 Hz")
        go_on = first_sample(played * Gst.SECOND // RATE, 44100)
        self.assert_same_audio(b"".join(b.data for b in at_44100),
                               self.render(module, "--loops", "3", rate=44100)[go_on * BYTES_PER_SAMPLE:],
                               "at 44100 Hz from the same time")
        # Running time runs on without a gap or a jump (within a sample), through two loops
        # and the change of rate; the stream time stays within one play.
        duration = self.info_frames(module) * Gst.SECOND // RATE
        for before, after in zip(buffers, buffers[1:]):
            self.assertLessEqual(abs(before.running + before.duration - after.running), Gst.SECOND // 44100,
                                 f"running time jumps at {after.pts}")
        self.assertLessEqual(max(b.pts + b.duration for b in buffers), duration + Gst.SECOND // 44100)
        self.assertEqual(capture.count(Gst.EventType.SEGMENT), 3)

    def test_a_subsong_the_module_lacks_is_refused_with_a_warning(self):
        module = self.module("known.hvl")
        pipeline, capture = self.pipeline(f"filesrc location={module} ! zumbeldec name=dec current-subsong=7")
        self.preroll(pipeline)
        self.assertEqual(len(self.warnings), 1, self.warnings)
        self.assertIn("No subsong 7: the module has 3 song(s)", self.warnings[0])
        decoder = pipeline.get_by_name("dec")
        self.assertEqual(decoder.get_property("current-subsong"), 0)
        decoder.set_property("current-subsong", 3)
        warning = self.wait_message(pipeline, Gst.MessageType.WARNING)
        self.assertIn("No subsong 3", warning.parse_warning()[0].message)
        self.assertEqual(decoder.get_property("current-subsong"), 0)
        self.play_to_end(pipeline)
        self.assert_same_audio(capture.audio(), self.render(module), "the main song")
        self.assertEqual(capture.count(Gst.EventType.FLUSH_STOP), 0)

    def test_tags_say_what_the_module_is(self):
        module = self.module("known.hvl")
        pipeline, capture = self.pipeline(f"filesrc location={module} ! zumbeldec current-subsong=1")
        self.preroll(pipeline)
        tags = [i.tags for i in capture.items if i.kind == "event" and i.type == Gst.EventType.TAG][-1]
        self.assertEqual(tags.get_string(Gst.TAG_CONTAINER_FORMAT), (True, "HVL module"))
        self.assertEqual(tags.get_string(Gst.TAG_AUDIO_CODEC)[1][:5], "HVL v")
        self.assertTrue(tags.get_string(Gst.TAG_TITLE)[1].endswith("(subsong 1)"))
        self.assertFalse(tags.get_uint(Gst.TAG_TRACK_NUMBER)[0])
        self.assertFalse(tags.get_uint(Gst.TAG_TRACK_COUNT)[0])
        self.assertFalse(tags.get_string(Gst.TAG_COMMENT)[0])
        self.assertTrue(tags.get_string("module-instruments")[0])


class Loudness(AppTestCase):
    """ReplayGain tags before the first buffer, with quavix-render's figures; rgvolume levels the
    song with them."""

    def render_loudness(self, module, subsong, rate):
        out = subprocess.run([OPTIONS.render, "--json", "--rate", str(rate), module], check=True, capture_output=True,
                             text=True).stdout
        described = json.loads(out)
        if subsong == 0:
            return described["loudness"]
        return described["subsongs"][subsong - 1]["loudness"]

    CASES = [("known.hvl", 0, RATE), ("known.hvl", 1, RATE), ("known.ahx", 0, 44100)]

    def test_tags_come_before_the_first_buffer_and_rgvolume_levels_the_song_with_them(self):
        for name, subsong, rate in self.CASES:
            with self.subTest(module=name, subsong=subsong, rate=rate):
                module = self.module(name)
                expected = self.render_loudness(module, subsong, rate)
                pipeline, capture = self.pipeline(
                    f"filesrc location={module} ! zumbeldec name=dec current-subsong={subsong} ! audioconvert ! "
                    f"audio/x-raw,format=F32LE ! rgvolume",
                    f"audio/x-raw,format=F32LE,channels=2,rate={rate} ! fakesink name=out sync=false")
                # rgvolume takes the tags it applies out of the stream: they are looked at before it.
                decoded = Capture(pipeline.get_by_name("dec").get_static_pad("src"))
                self.play_to_end(pipeline)
                first = next(n for n, i in enumerate(decoded.items) if i.kind == "buffer")
                tags = [i.tags for i in decoded.items[:first] if i.kind == "event" and i.type == Gst.EventType.TAG]
                self.assertTrue(tags, "no tags before the first buffer")
                gain = tags[-1].get_double(Gst.TAG_TRACK_GAIN)
                peak = tags[-1].get_double(Gst.TAG_TRACK_PEAK)
                self.assertTrue(gain[0] and peak[0], tags[-1].to_string())
                self.assertEqual(round(gain[1], 2), expected["replaygain_track_gain_db"])
                self.assertEqual(round(peak[1], 6), expected["replaygain_track_peak"])
                self.assertEqual(tags[-1].get_double(Gst.TAG_REFERENCE_LEVEL), (True, 89.0))
                # The gain leaves these songs below full scale: rgvolume applies it whole, to every
                # sample from the first.
                scale = 10 ** (gain[1] / 20)
                pcm = array.array("h", self.render(module, "--subsong", str(subsong), rate=rate))
                got = array.array("f", capture.audio())
                self.assertEqual(len(got), len(pcm))
                worst = max(abs(g * 32768 - p * scale) for g, p in zip(got, pcm))
                self.assertLessEqual(worst, 1.0, "rgvolume's output differs from the render scaled by the gain")

    def test_gst_launch_shows_the_tags_and_the_property_turns_them_off(self):
        module = self.module("known.hvl")
        expected = self.render_loudness(module, 0, RATE)
        for replaygain in (True, False):
            with self.subTest(replaygain=replaygain):
                proc = subprocess.run(
                    ["gst-launch-1.0", "-t", "filesrc", f"location={module}", "!", "zumbeldec",
                     f"replaygain={str(replaygain).lower()}", "!", "fakesink"],
                    capture_output=True, text=True, timeout=TIMEOUT)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                lines = [line.strip() for line in proc.stdout.splitlines() if "replaygain" in line]
                if not replaygain:
                    self.assertEqual(lines, [])
                    continue
                found = dict(line.split(": ", 1) for line in lines)
                self.assertEqual(round(float(found["replaygain track gain"]), 2), expected["replaygain_track_gain_db"])
                self.assertEqual(round(float(found["replaygain track peak"]), 6), expected["replaygain_track_peak"])
                self.assertEqual(float(found["replaygain reference level"]), 89.0)


class Typefind(AppTestCase):
    def test_sure_only_of_what_the_library_loads(self):
        from gi.repository import GstBase
        cases = [("known.hvl", "audio/x-hvl", Gst.TypeFindProbability.MAXIMUM),
                 ("known.ahx", "audio/x-ahx", Gst.TypeFindProbability.MAXIMUM),
                 ("cut-0096.hvl", "audio/x-hvl", Gst.TypeFindProbability.LIKELY),  # the signature only
                 ("counts.hvl", "audio/x-hvl", Gst.TypeFindProbability.LIKELY)]
        for name, media_type, probability in cases:
            with self.subTest(module=name):
                with open(self.module(name), "rb") as f:
                    data = f.read()
                caps, found = GstBase.type_find_helper_for_data(None, data)
                self.assertIsNotNone(caps)
                self.assertEqual(caps.to_string(), media_type)
                self.assertEqual(found, probability)


class Errors(AppTestCase):
    def errors_of(self, path):
        """Every error message a decodebin pipeline posts for a file: the first, and all those
        posted until every streaming thread has stopped."""
        pipeline = Gst.parse_launch(f"filesrc location={path} ! decodebin ! fakesink sync=false")
        self.addCleanup(pipeline.set_state, Gst.State.NULL)
        bus = pipeline.get_bus()
        pipeline.set_state(Gst.State.PLAYING)
        first = bus.timed_pop_filtered(TIMEOUT * Gst.SECOND, Gst.MessageType.ERROR)
        self.assertIsNotNone(first, f"{path}: no error")
        pipeline.set_state(Gst.State.NULL)
        errors = [first]
        while (msg := bus.pop_filtered(Gst.MessageType.ERROR)) is not None:
            errors.append(msg)
        return [(m.src.get_name(), *m.parse_error()) for m in errors]

    def test_one_error_per_refused_module_with_the_reason_and_the_details(self):
        huge = os.path.join(self.tmp, "huge.hvl")
        with open(huge, "wb") as f:
            f.write(b"HVL\x01")
            f.truncate((16 << 20) + 1)
        cases = [(self.module("counts.hvl"), "header out of range: 1991 positions (at most 1000), 24 rows per "
                  "track, 8 instruments", "1991,24,8; Invalid file."),
                 (self.module("cut-0096.hvl"), "damaged or cut-short module", "Invalid file."),
                 (huge, "too large to be a module (more than 16 MiB)", "16777216 bytes arrived")]
        for path, reason, detail in cases:
            with self.subTest(module=os.path.basename(path)):
                self.assertTrue(os.path.exists(path), path)
                errors = self.errors_of(path)
                self.assertEqual(len(errors), 1, errors)
                source, error, debug = errors[0]
                self.assertTrue(source.startswith("zumbeldec"), source)
                self.assertEqual(error.message, reason)
                self.assertIn(detail, debug)


class Leaks(AppTestCase):
    RUNS = 200

    def test_nothing_piles_up_over_200_runs(self):
        huge = os.path.join(self.tmp, "huge.hvl")
        with open(huge, "wb") as f:
            f.write(b"HVL\x01")
            f.truncate((16 << 20) + 1)
        modules = [self.module("known.ahx"), self.module("known.hvl"), OPTIONS.demo]
        refused = [self.module("counts.hvl"), self.module("cut-0096.hvl"), huge]
        env = dict(os.environ, GST_TRACERS="leaks", GST_DEBUG="GST_TRACER:7", GST_DEBUG_NO_COLOR="1")
        proc = subprocess.run([OPTIONS.leak_probe, str(self.RUNS), *modules, "--refused", *refused], env=env,
                              capture_output=True, text=True, timeout=1200)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr[-3000:])
        self.assertIn(f"runs {self.RUNS}", proc.stdout)
        alive = {}
        for name in re.findall(r"object-alive, type-name=\(string\)(\w+)", proc.stderr):
            alive[name] = alive.get(name, 0) + 1
        print(f"objects alive at the end: {alive}", file=sys.stderr)
        # GStreamer keeps a few of its own (playsink's volume elements); a leak of ours would be
        # one or more objects a run.
        piled = {name: count for name, count in alive.items() if count >= self.RUNS // 10}
        self.assertEqual(piled, {}, "objects left by every run or so")


def main():
    global OPTIONS, Gst, HAND_OVER
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--plugin-dir", required=True)
    parser.add_argument("--render", required=True)
    parser.add_argument("--writer", required=True)
    parser.add_argument("--leak-probe", required=True)
    parser.add_argument("--demo", required=True)
    OPTIONS, rest = parser.parse_known_args()
    registry = tempfile.NamedTemporaryFile(prefix="quavix-gst-registry-", suffix=".bin", delete=False)
    registry.close()
    os.environ.update(GST_PLUGIN_PATH=OPTIONS.plugin_dir, GST_REGISTRY=registry.name, GST_DEBUG_NO_COLOR="1")
    import gi
    gi.require_version("Gst", "1.0")
    from gi.repository import Gst as gst
    Gst = gst
    Gst.init(None)
    HAND_OVER = HandOverWatch()
    try:
        unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
    finally:
        os.unlink(registry.name)


if __name__ == "__main__":
    main()
