#!/bin/sh
# Makes the media the benchmarks play, with GStreamer's own test sources and encoders.
#   make-media.sh OUTDIR [SECONDS]
# bench.wav, bench.ogg (Vorbis) and bench.webm (VP8 320x240 at 25 fps, key frame every second,
# with Vorbis) of SECONDS seconds (default 10), tiny.wav (0.5 s) for the init/play/stop
# cycles, tracks.mkv (two audio tracks, 440 Hz and 880 Hz, SECONDS long but at least 60 s: a
# switch takes over a second) for the track switches and volume changes,
# and notmedia.txt (a text file) for starts that fail. Durations are exact: 441-sample buffers at 44.1 kHz are 10 ms each. Files that exist
# are kept (delete OUTDIR to make them again).
set -eu
out=$1
seconds=${2:-10}
mkdir -p "$out"
cd "$out"
launch() { gst-launch-1.0 -q "$@" >/dev/null; }
audio() { # audio BUFFERS_OF_10_MS
  echo "audiotestsrc num-buffers=$1 samplesperbuffer=441 wave=sine freq=440 ! audio/x-raw,format=S16LE,rate=44100,channels=2"
}
video() { # video FRAMES
  echo "videotestsrc num-buffers=$1 pattern=ball ! video/x-raw,width=320,height=240,framerate=25/1"
}
make_file() { # make_file NAME PIPELINE...
  name=$1
  shift
  if [ ! -s "$name" ]; then
    launch "$@" ! filesink location="$name.part"
    mv "$name.part" "$name"
  fi
}
a=$((seconds * 100))
v=$((seconds * 25))
# shellcheck disable=SC2046
{
  make_file bench.wav $(audio $a) ! wavenc
  make_file bench.ogg $(audio $a) ! audioconvert ! vorbisenc ! oggmux
  if [ ! -s bench.webm ]; then
    launch $(video $v) ! vp8enc deadline=1 keyframe-max-dist=25 ! queue ! webmmux name=m \
           ! filesink location=bench.webm.part $(audio $a) ! audioconvert ! vorbisenc ! queue ! m.
    mv bench.webm.part bench.webm
  fi
  make_file tiny.wav $(audio 50) ! wavenc
  # Two audio tracks, 440 Hz and 880 Hz (Vorbis in Matroska), for the track switches.
  if [ ! -s tracks.mkv ]; then
    t=$((a < 6000 ? 6000 : a))
    launch $(audio $t) ! audioconvert ! vorbisenc ! queue ! matroskamux name=m \
           ! filesink location=tracks.mkv.part \
           $(audio $t | sed 's/freq=440/freq=880/') ! audioconvert ! vorbisenc ! queue ! m.
    mv tracks.mkv.part tracks.mkv
  fi
}
if [ ! -s notmedia.txt ]; then
  i=0
  while [ $i -lt 200 ]; do
    echo "This is a text file, not media."
    i=$((i + 1))
  done >notmedia.txt.part
  mv notmedia.txt.part notmedia.txt
fi
