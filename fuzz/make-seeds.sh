#!/bin/sh
# Makes the fuzzer's seed corpus from the test media: small valid WAV, Ogg/Vorbis and WebM
# (VP8+Vorbis) files, and the files the tests use because they cannot be played.
#   fuzz/make-seeds.sh OUTDIR [MEDIADIR]   (the test media go to MEDIADIR, default OUTDIR-media)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
media=${2:-"$out-media"}

# The tests' media (3 s and 10 s files, and the unplayable ones).
"$root/tests/support/make-media.sh" "$media"

mkdir -p "$out"
cd "$out"
for f in t3.ogg t3.webm empty.bin text.txt cut30.wav random.bin; do cp "$media/$f" "$f"; done

# Shorter files of the same kinds, so that mutations reach every part of a file quickly.
launch() { gst-launch-1.0 -q "$@" >/dev/null; }
tone="audiotestsrc num-buffers=20 samplesperbuffer=441 wave=sine freq=440"
launch $tone ! audio/x-raw,format=S16LE,rate=44100,channels=1 ! wavenc ! filesink location=s.wav
launch audiotestsrc num-buffers=5 samplesperbuffer=441 wave=sine freq=440 ! \
       audio/x-raw,format=S16LE,rate=8000,channels=1 ! wavenc ! filesink location=s8k.wav
launch $tone ! audio/x-raw,format=S16LE,rate=44100,channels=2 ! audioconvert ! vorbisenc ! \
       oggmux ! filesink location=s.ogg
launch videotestsrc num-buffers=5 pattern=ball ! video/x-raw,width=64,height=48,framerate=25/1 ! \
       vp8enc deadline=1 keyframe-max-dist=2 ! queue ! webmmux name=m ! filesink location=s.webm \
       $tone ! audio/x-raw,format=S16LE,rate=44100,channels=2 ! audioconvert ! vorbisenc ! \
       queue ! m.
launch videotestsrc num-buffers=5 pattern=ball ! video/x-raw,width=64,height=48,framerate=25/1 ! \
       vp8enc deadline=1 ! webmmux ! filesink location=v.webm
# A valid file cut in the middle of its data.
head -c 2048 s.ogg > s-cut.ogg
