#!/bin/sh
# Makes the media the network tests serve: progressive files of every container the tests play
# over HTTP, an MP3 for throttled buffering, an endless-radio source, and HLS and DASH
# presentations cut into one-second segments (one of them in two variants).
#   make-network-media.sh OUTDIR
set -eu
out=$1
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
launch() { gst-launch-1.0 -q "$@" >/dev/null; }
# Six seconds of a 440 Hz sine (441-sample buffers: exact durations) and of a moving ball.
audio="audiotestsrc num-buffers=600 samplesperbuffer=441 wave=sine freq=440 ! audio/x-raw,format=S16LE,rate=44100,channels=2"
video="videotestsrc num-buffers=150 pattern=ball ! video/x-raw,width=160,height=120,framerate=25/1"
sine="sine=frequency=440:sample_rate=44100:duration=6"
ball="testsrc=size=160x120:rate=25:duration=6"
# shellcheck disable=SC2086
{
  launch $audio ! wavenc ! filesink location=n6.wav
  # Three seconds (529 kB) for the throttled buffering runs.
  launch audiotestsrc num-buffers=300 samplesperbuffer=441 wave=sine freq=440 ! audio/x-raw,format=S16LE,rate=44100,channels=2 ! wavenc ! filesink location=n3.wav
  launch $audio ! audioconvert ! vorbisenc ! oggmux ! filesink location=n6.ogg
  launch $video ! vp8enc deadline=1 keyframe-max-dist=25 ! queue ! webmmux name=m ! filesink location=n6.webm \
         $audio ! audioconvert ! vorbisenc ! queue ! m.
  launch $audio ! audioconvert ! lamemp3enc target=bitrate cbr=true bitrate=128 ! xingmux ! id3v2mux ! filesink location=n6.mp3
}
# MP4 with its index in front (what a progressive download needs) and a key frame every second.
ff -f lavfi -i "$ball" -f lavfi -i "$sine" -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p \
   -c:a aac -b:a 96k -movflags +faststart -shortest n6.mp4
# A long audio-only Ogg for the radio source (looped by the sender).
ff -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=4" -c:a libvorbis -q:a 2 radio.ogg
# HLS (VOD) and DASH (VOD): H.264 + AAC cut into one-second segments.
mkdir -p hls dash
ff -f lavfi -i "$ball" -f lavfi -i "$sine" -c:v libx264 -preset ultrafast -g 25 -keyint_min 25 \
   -sc_threshold 0 -pix_fmt yuv420p -c:a aac -b:a 96k -shortest \
   -f hls -hls_time 1 -hls_playlist_type vod -hls_segment_filename 'hls/seg%02d.ts' hls/vod.m3u8
ff -f lavfi -i "$ball" -f lavfi -i "$sine" -c:v libx264 -preset ultrafast -g 25 -keyint_min 25 \
   -sc_threshold 0 -pix_fmt yuv420p -c:a aac -b:a 96k -shortest \
   -f dash -seg_duration 1 -use_template 1 -use_timeline 0 dash/vod.mpd
# Two variants of one presentation, for adaptive quality: 320x180 at 0.4 Mb/s and 1280x720 at
# 3.4 Mb/s (video held to its rate), eight one-second segments each. HLS: one media playlist per
# variant (abr/hls/v0, v1) and a master playlist of the library's own that lists the high
# variant first (a demuxer starts with the first one). DASH: one adaptation set with both
# representations (chunk-stream0-* low, chunk-stream1-* high) and one of audio (stream 2).
abrball="testsrc2=size=1280x720:rate=25:duration=8"
abrsine="sine=frequency=440:sample_rate=44100:duration=8"
abrv="-c:v libx264 -preset ultrafast -g 25 -keyint_min 25 -sc_threshold 0 -pix_fmt yuv420p"
abrrates="-b:v:0 400k -maxrate:v:0 400k -bufsize:v:0 400k -s:v:0 320x180 -b:v:1 3400k -maxrate:v:1 3400k -bufsize:v:1 3400k"
mkdir -p abr/hls abr/dash
# shellcheck disable=SC2086
ff -f lavfi -i "$abrball" -f lavfi -i "$abrsine" -map 0:v -map 0:v -map 1:a -map 1:a $abrv $abrrates \
   -c:a aac -b:a 64k -shortest -f hls -hls_time 1 -hls_playlist_type vod \
   -var_stream_map "v:0,a:0 v:1,a:1" -hls_segment_filename 'abr/hls/v%v/seg%02d.ts' 'abr/hls/v%v/index.m3u8'
cat > abr/hls/master.m3u8 <<'M3U8'
#EXTM3U
#EXT-X-VERSION:3
#EXT-X-STREAM-INF:BANDWIDTH=3600000,RESOLUTION=1280x720
v1/index.m3u8
#EXT-X-STREAM-INF:BANDWIDTH=500000,RESOLUTION=320x180
v0/index.m3u8
M3U8
# shellcheck disable=SC2086
ff -f lavfi -i "$abrball" -f lavfi -i "$abrsine" -map 0:v -map 0:v -map 1:a $abrv $abrrates \
   -c:a aac -b:a 64k -shortest -f dash -seg_duration 1 -use_template 1 -use_timeline 0 \
   -adaptation_sets "id=0,streams=v id=1,streams=a" abr/dash/vod.mpd
# A master playlist of two variants of that presentation (the same segments) that differ only in
# their declared bandwidth: the demuxer starts on the first listed, the lower, and moves up once
# it has measured the local server.
cp hls/vod.m3u8 hls/vod-high.m3u8
printf '#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=150000,RESOLUTION=160x120\nvod.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=4000000,RESOLUTION=160x120\nvod-high.m3u8\n' > hls/master.m3u8
# Damaged copies: a truncated file and a garbled HLS segment.
head -c 40000 n6.wav > cut.wav
mkdir -p hlsbad
cp hls/*.ts hlsbad/
cp hls/vod.m3u8 hlsbad/vod.m3u8
# (The same bytes in every build, as the core tests' random.bin: no type finder of GStreamer
# 1.22.0 or 1.26.2 claims them, where 1.26's AV1 one takes some of /dev/urandom's.)
python3 -c 'import random, sys; r = random.Random(7); sys.stdout.buffer.write(bytes(r.randrange(256) for _ in range(2000)))' > hlsbad/seg02.ts
touch stamp
