#!/bin/sh
# Makes the media of the ap-play tests that the shared test media lack: files with a title,
# a file with two audio languages and two subtitle tracks, and an external subtitle file.
#   make-ap-play-media.sh OUTDIR
set -eu
out=$1
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
# Two seconds of a sine with an ID3 title and artist (MP3), and a Vorbis comment title (Ogg).
ff -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" -c:a libmp3lame -b:a 128k \
   -id3v2_version 3 -metadata title="Morning Tone" -metadata artist="Test Artist" titled.mp3
ff -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" -c:a libvorbis \
   -metadata title="Evening Tone" titled.ogg
# A title with an escape sequence in it (a terminal must not get it).
ff -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=2" -c:a libvorbis \
   -metadata title="$(printf 'Tone\033[31mRed')" escape.ogg
# Subtitles: two tracks inside the MKV, and an external file; one cue a second for ten seconds,
# all with the same line (GStreamer 1.22's subtitle type finder looks at the first 129 bytes and
# recognises nothing in a shorter file).
srt() { # srt FILE TEXT
  i=0
  : > "part.$1"
  while [ "$i" -lt 10 ]; do
    printf '%d\n00:00:%02d,000 --> 00:00:%02d,000\n%s\n\n' $((i + 1)) "$i" $((i + 1)) "$2" >> "part.$1"
    i=$((i + 1))
  done
  mv "part.$1" "$1"
}
srt eng.srt "Hello subtitle"
srt deu.srt "Hallo Untertitel"
srt external.srt "External words"
# Ten seconds of VP8 video (a key frame every second), a 440 Hz track "eng" and an 880 Hz track
# "deu" (Vorbis), and the two subtitle tracks.
ff -f lavfi -i "testsrc=size=160x120:rate=25:duration=10" \
   -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=10" \
   -f lavfi -i "sine=frequency=880:sample_rate=44100:duration=10" \
   -i eng.srt -i deu.srt \
   -map 0:v -map 1:a -map 2:a -map 3:s -map 4:s \
   -c:v libvpx -g 25 -b:v 200k -c:a libvorbis -c:s srt \
   -metadata:s:a:0 language=eng -metadata:s:a:1 language=deu \
   -metadata:s:s:0 language=eng -metadata:s:s:1 language=deu tracks.mkv
touch stamp
