#!/bin/sh
# Makes the media the tests play, with GStreamer's own test sources and encoders.
#   make-media.sh OUTDIR
# Durations are exact: 441-sample buffers at 44.1 kHz are 10 ms each.
set -eu
out=$1
mkdir -p "$out"
cd "$out"
launch() { gst-launch-1.0 -q "$@" >/dev/null; }
audio() { # audio SECONDS
  echo "audiotestsrc num-buffers=$(($1 * 100)) samplesperbuffer=441 wave=sine freq=440 ! audio/x-raw,format=S16LE,rate=44100,channels=2"
}
video() { # video SECONDS
  echo "videotestsrc num-buffers=$(($1 * 25)) pattern=ball ! video/x-raw,width=160,height=120,framerate=25/1"
}
# shellcheck disable=SC2046
{
  launch $(audio 3) ! wavenc ! filesink location=t3.wav
  launch $(audio 10) ! wavenc ! filesink location=t10.wav
  launch $(audio 3) ! audioconvert ! vorbisenc ! oggmux ! filesink location=t3.ogg
  launch $(audio 10) ! audioconvert ! vorbisenc ! oggmux ! filesink location=t10.ogg
  launch $(video 3) ! vp8enc deadline=1 keyframe-max-dist=25 ! queue ! webmmux name=m ! filesink location=t3.webm \
         $(audio 3) ! audioconvert ! vorbisenc ! queue ! m.
  launch $(video 10) ! vp8enc deadline=1 keyframe-max-dist=25 ! queue ! webmmux name=m ! filesink location=t10.webm \
         $(audio 10) ! audioconvert ! vorbisenc ! queue ! m.
}
# Media that cannot play.
: > empty.bin
printf 'This is not a media file.\n' > text.txt
head -c 30 t3.wav > cut30.wav
# 4 KiB of random bytes, the same in every build: GStreamer 1.26's AV1 type finder takes about one
# 4 KiB file of /dev/urandom in seven for an AV1 OBU stream (3 of 20 measured), and GStreamer then
# reports a parse error of av1parse, not typefind's. These bytes (seed 7) no type finder of 1.22.0
# or 1.26.2 claims.
python3 -c 'import random, sys; r = random.Random(7); sys.stdout.buffer.write(bytes(r.randrange(256) for _ in range(4096)))' > random.bin
touch stamp
