#!/bin/sh
# Makes the media of the volume, track and subtitle tests, with ffmpeg.
#   make-track-media.sh OUTDIR
#
# Video is black, 320x240 at 25 fps (H.264, a key frame every second), so subtitle text on a
# screen is the only thing that is not black. Each file is 4 s long.
#   tracks.mkv  two audio tracks, a 440 Hz sine tagged "eng" and an 880 Hz sine tagged "deu"
#               (AAC, stereo, 44.1 kHz, ffmpeg's level: 1/8 of full scale), and two SubRip
#               subtitle tracks, "eng" and "deu", each showing one line from 0 to 4 s
#   tracks.ts   the same video and audio tracks in MPEG-TS. ffmpeg cannot turn text into the
#               bitmap subtitles MPEG-TS carries (DVB), so this file has no subtitle track
#   plain.mkv   the video and the 440 Hz track alone (for an external subtitle file)
#   external.srt  one line from 0 to 10 s (SubRip, a cue a second)
#   notsubs.srt   bytes that are not subtitles (an MKV file's start)
# Files that exist are kept; the stamp is written last.
set -eu
out=$1
mkdir -p "$out"
cd "$out"
seconds=4
video="color=c=black:s=320x240:r=25:d=$seconds"
h264="-c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# One cue a second from 0 to END s, all with the same line. (GStreamer 1.22's subtitle type
# finder looks at the first 129 bytes and recognises nothing in a shorter file.)
srt() { # srt FILE TEXT END
  i=0
  : > "part.$1"
  while [ "$i" -lt "$3" ]; do
    printf '%d\n00:00:%02d,000 --> 00:00:%02d,000\n%s\n\n' $((i + 1)) "$i" $((i + 1)) "$2" >> "part.$1"
    i=$((i + 1))
  done
  mv "part.$1" "$1"
}
[ -s eng.srt ] || srt eng.srt "HELLO WORLD" "$seconds"
[ -s deu.srt ] || srt deu.srt "HALLO WELT" "$seconds"
[ -s external.srt ] || srt external.srt "EXTERNAL TEXT" 10

tracks="-f lavfi -i $video -f lavfi -i sine=frequency=440:sample_rate=44100:duration=$seconds
  -f lavfi -i sine=frequency=880:sample_rate=44100:duration=$seconds"
langs="-metadata:s:a:0 language=eng -metadata:s:a:1 language=deu"
# shellcheck disable=SC2086
{
  if [ ! -s tracks.mkv ]; then
    ff $tracks -i eng.srt -i deu.srt -map 0 -map 1 -map 2 -map 3 -map 4 $h264 -c:a aac -ac 2 \
      -c:s srt $langs -metadata:s:s:0 language=eng -metadata:s:s:1 language=deu \
      -f matroska part.tracks.mkv
    mv part.tracks.mkv tracks.mkv
  fi
  if [ ! -s tracks.ts ]; then
    ff $tracks -map 0 -map 1 -map 2 $h264 -c:a aac -ac 2 $langs -muxdelay 0 -muxpreload 0 \
      -f mpegts part.tracks.ts
    mv part.tracks.ts tracks.ts
  fi
  if [ ! -s plain.mkv ]; then
    ff -f lavfi -i "$video" -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$seconds" \
      $h264 -c:a aac -ac 2 -f matroska part.plain.mkv
    mv part.plain.mkv plain.mkv
  fi
}
[ -s notsubs.srt ] || head -c 4096 tracks.mkv > notsubs.srt
touch stamp
