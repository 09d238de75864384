#!/bin/sh
# Makes the tagged media of the event tests, with ffmpeg (2 s each; a 440 Hz sine, stereo).
#   make-event-media.sh OUTDIR
#
#   tags.mp3   MP3 with an ID3v2.3 title and artist
#   tags.flac  FLAC with Vorbis comments: title, artist, album, genre
#   tags.ogg   Ogg/Vorbis with comments: title, artist
#   tags.mp4   H.264 (160x120, 25 fps) + AAC with an MP4 title
#   long.ogg   Ogg/Vorbis whose title has two- and three-byte UTF-8 characters
#   twoaudio.mkv  H.264 (160x120, 25 fps) and two AAC tracks, a 440 Hz sine tagged "eng" and an
#              880 Hz one tagged "deu"
#   badtag.mp3 MP3 behind a damaged ID3v2.4 tag: its title frame says UTF-8 but holds the bytes
#              "Bad \377\376 title", which are not
# Files that exist are kept; the stamp is written last.
set -eu
out=$1
mkdir -p "$out"
cd "$out"
tone="sine=frequency=440:sample_rate=44100:duration=2"
picture="testsrc=size=160x120:rate=25:duration=2"

make() { # make NAME FFMPEG-ARGS...
  name=$1
  shift
  [ -s "$name" ] && return 0
  ffmpeg -nostdin -hide_banner -loglevel error -y "$@" "part.$name"
  mv "part.$name" "$name"
}

make tags.mp3 -f lavfi -i "$tone" -ac 2 -c:a libmp3lame -id3v2_version 3 \
  -metadata title="MP3 Title" -metadata artist="MP3 Artist" -f mp3
make tags.flac -f lavfi -i "$tone" -ac 2 -c:a flac -metadata title="FLAC Title" \
  -metadata artist="FLAC Artist" -metadata album="FLAC Album" -metadata genre="Ambient" -f flac
make tags.ogg -f lavfi -i "$tone" -ac 2 -c:a libvorbis -metadata title="Ogg Title" \
  -metadata artist="Ogg Artist" -f ogg
make tags.mp4 -f lavfi -i "$picture" -f lavfi -i "$tone" -ac 2 -c:v libx264 -preset veryfast \
  -g 25 -pix_fmt yuv420p -c:a aac -metadata title="MP4 Title" -f mp4
make twoaudio.mkv -f lavfi -i "$picture" -f lavfi -i "$tone" \
  -f lavfi -i "sine=frequency=880:sample_rate=44100:duration=2" -map 0 -map 1 -map 2 \
  -c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p -c:a aac -ac 2 \
  -metadata:s:a:0 language=eng -metadata:s:a:1 language=deu -f matroska
make long.ogg -f lavfi -i "$tone" -ac 2 -c:a libvorbis -metadata title="Grüße ★ aus Köln" -f ogg
if [ ! -s badtag.mp3 ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "$tone" -ac 2 -c:a libmp3lame \
    -write_id3v2 0 -write_xing 0 -f mp3 part.raw.mp3
  # ID3v2.4 header (tag size 23, sync-safe), a TIT2 frame of 13 bytes: encoding 3 (UTF-8), text.
  { printf 'ID3\004\000\000\000\000\000\027'
    printf 'TIT2\000\000\000\015\000\000\003Bad \377\376 title'
    cat part.raw.mp3; } > part.badtag.mp3
  rm part.raw.mp3
  mv part.badtag.mp3 badtag.mp3
fi
touch stamp
