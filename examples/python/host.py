#!/usr/bin/env python3
"""A Python host of apcore through ctypes: no packages beyond Python's own.

    host.py [--library PATH] [--audio-sink F] [--video-sink F] URI...

The library is found from --library, else from the environment (APCORE_LIBRARY), else by the
loader's search ("libapcore.so.1"). Each URI is played to its end: apInit, the outputs (with
sync, for a fakesink), apPlay, a few queries and a seek, and the END event. The exit status is 0
when every one played to its end.
"""
import argparse
import ctypes
import os
import sys
import threading

# ---- The interface, as include/apcore.h declares it --------------------------------------------

PLAYBACK_END = ctypes.CFUNCTYPE(None)


class ApCallbacks(ctypes.Structure):
    _fields_ = [("onPlaybackEnd", PLAYBACK_END)]


class ApError(ctypes.Structure):
    _fields_ = [("category", ctypes.c_int), ("domain", ctypes.c_char_p), ("code", ctypes.c_int),
                ("message", ctypes.c_char_p), ("debug", ctypes.c_char_p),
                ("source", ctypes.c_char_p), ("missing", ctypes.c_char_p)]


class ApEvent(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("kind", ctypes.c_int), ("playback", ctypes.c_uint64),
                ("state", ctypes.c_int), ("percent", ctypes.c_int), ("endReason", ctypes.c_int),
                ("seconds", ctypes.c_double), ("error", ctypes.POINTER(ApError))]


EVENT_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.POINTER(ApEvent), ctypes.c_void_p)
LOG_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p)

AP_EVENT_STATE, AP_EVENT_BUFFERING, AP_EVENT_ERROR, AP_EVENT_END = 1, 2, 3, 4
AP_EVENT_DURATION, AP_EVENT_SEEK_DONE = 6, 7
STATES = {0: "idle", 1: "starting", 2: "playing", 3: "paused", 4: "buffering", 5: "ended"}
END_REASONS = {1: "eos", 2: "error", 3: "stopped"}
AP_END_EOS = 1
AP_LOG_CALLBACK = 2
AP_TRACK_AUDIO, AP_TRACK_VIDEO = 0, 1


def load(path):
    lib = ctypes.CDLL(path)
    signatures = {
        "apInit": (None, [ctypes.POINTER(ApCallbacks), ctypes.c_int]),
        "apPlay": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_double]),
        "apStop": (ctypes.c_int, []),
        "apPause": (ctypes.c_int, [ctypes.c_int]),
        "apGetDuration": (ctypes.c_double, []),
        "apGetPosition": (ctypes.c_double, []),
        "apSeek": (ctypes.c_int, [ctypes.c_double]),
        "apSetAudioSink": (ctypes.c_int, [ctypes.c_char_p]),
        "apSetVedioSink": (ctypes.c_int, [ctypes.c_char_p]),
        "apSetASPropertyBoolean": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_int]),
        "apSetVSPropertyBoolean": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_int]),
        "apGetVersion": (ctypes.c_int, []),
        "apSetEventCallback": (ctypes.c_int, [EVENT_CALLBACK, ctypes.c_void_p]),
        "apSetLog": (ctypes.c_int, [ctypes.c_int, LOG_CALLBACK, ctypes.c_void_p]),
        "apGetMediaInfo": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t]),
        "apGetTrackCount": (ctypes.c_int, [ctypes.c_int]),
        "apSetVolume": (ctypes.c_int, [ctypes.c_double]),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(lib, name)
        function.restype = result
        function.argtypes = arguments
    return lib


# ---- The host ------------------------------------------------------------------------------

class Host:
    def __init__(self, lib):
        self.lib = lib
        self.ended = threading.Event()
        self.end_reason = 0
        self.print_lock = threading.Lock()
        # ctypes keeps a callback alive only while its object lives: they are kept here, for as
        # long as the library may call them (the whole run).
        self.on_end = PLAYBACK_END(self._on_playback_end)
        self.on_event = EVENT_CALLBACK(self._on_event)
        self.on_log = LOG_CALLBACK(self._on_log)
        self.callbacks = ApCallbacks(self.on_end)

    def say(self, text):
        with self.print_lock:
            print(text, flush=True)

    def _on_playback_end(self):  # the playback thread at the end of the stream
        pass  # the END event says more; the callback is registered to show how

    def _on_event(self, event_pointer, _user):  # the library's playback thread
        event = event_pointer.contents
        if event.kind == AP_EVENT_STATE:
            self.say("event: state %s" % STATES.get(event.state, "unknown"))
        elif event.kind == AP_EVENT_BUFFERING:
            self.say("event: buffering %d%%" % event.percent)
        elif event.kind == AP_EVENT_ERROR:
            self.say("event: error: %s" % event.error.contents.message.decode("utf-8", "replace"))
        elif event.kind == AP_EVENT_DURATION:
            self.say("event: duration %.1f s" % event.seconds)
        elif event.kind == AP_EVENT_SEEK_DONE:
            self.say("event: seek done at %.2f s" % event.seconds)
        elif event.kind == AP_EVENT_END:
            self.end_reason = event.endReason
            self.say("event: end: %s" % END_REASONS.get(event.endReason, "unknown"))
            self.ended.set()

    def _on_log(self, _stream, text, _user):  # any thread: the library's lines, into ours
        line = text.decode("utf-8", "replace").strip("\r\n")
        if line:
            self.say("apcore: " + line)

    def info(self, name):
        buffer = ctypes.create_string_buffer(128)
        if self.lib.apGetMediaInfo(name.encode(), buffer, len(buffer)) < 0:
            return "?"
        return buffer.value.decode("utf-8", "replace")

    def play(self, uri, audio_sink, video_sink):
        lib = self.lib
        lib.apInit(ctypes.byref(self.callbacks), 5)  # before each apPlay
        self.ended.clear()
        # The outputs after each apInit; sync makes a fakesink follow the clock.
        for sink, choose, prop in ((audio_sink, lib.apSetAudioSink, lib.apSetASPropertyBoolean),
                                   (video_sink, lib.apSetVedioSink, lib.apSetVSPropertyBoolean)):
            if sink and (choose(sink.encode()) != 0 or prop(b"sync", 1) != 0):
                return False
        self.say("playing " + uri)
        if lib.apPlay(uri.encode(), 0.0) != 1:
            self.ended.wait(5)
            return False
        lib.apPause(1)  # records the wish to play, by which a stream resumes after buffering
        duration = lib.apGetDuration()
        self.say("container %s, duration %.1f s, %d audio and %d video tracks"
                 % (self.info("container"), duration, lib.apGetTrackCount(AP_TRACK_AUDIO),
                    lib.apGetTrackCount(AP_TRACK_VIDEO)))
        lib.apSetVolume(0.8)
        lib.apSeek(duration / 2)
        if not self.ended.wait(duration + 10):
            self.say("no end in time: stopping")
            lib.apStop()
            return False
        return self.end_reason == AP_END_EOS


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", default=os.environ.get("APCORE_LIBRARY", "libapcore.so.1"),
                        help="the library to load (default: $APCORE_LIBRARY, else libapcore.so.1)")
    parser.add_argument("--audio-sink")
    parser.add_argument("--video-sink")
    parser.add_argument("uris", nargs="+", metavar="URI")
    args = parser.parse_args()

    lib = load(args.library)
    host = Host(lib)
    version = lib.apGetVersion()
    host.say("apcore %d.%d.%d" % (version // 10000, version // 100 % 100, version % 100))
    lib.apSetLog(AP_LOG_CALLBACK, host.on_log, None)
    lib.apSetEventCallback(host.on_event, None)
    ok = True
    for uri in args.uris:
        ok = host.play(uri, args.audio_sink, args.video_sink) and ok
    lib.apInit(None, 5)  # waits for the last teardown before the callbacks go
    lib.apSetEventCallback(EVENT_CALLBACK(), None)
    host.say("all played" if ok else "a playback failed")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
