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
# Subtitles: two tracks inside the MKV, and an external file.
cat > eng.srt <<'SRT'
1
00:00:00,000 --> 00:00:10,000
Hello subtitle
SRT
cat > deu.srt <<'SRT'
1
00:00:00,000 --> 00:00:10,000
Hallo Untertitel
SRT
cat > external.srt <<'SRT'
1
00:00:00,000 --> 00:00:10,000
External words
SRT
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
