#!/bin/sh
# Makes the media of the format table and of the real-output tests, with ffmpeg.
#   make-media.sh OUTDIR
#
# Every file is 3 s long. Audio is a 440 Hz sine (ffmpeg's default level, 1/8 of full scale),
# stereo, at 44.1 kHz (48 kHz for Opus). Video is 320x240 at 25 fps with a key frame every second:
# the left half is a grey whose level tells the time (20 + 70 x seconds, so 20 at the start and
# 230 near the end), the right half is red over blue. A frame on a screen therefore shows which
# moment of the stream it is.
#
#   f.mp4   H.264 + AAC        f.ts    H.264 + AAC (MPEG-TS)   f.mkv  H.264 + Opus
#   f.webm  VP9 + Opus         f.mp3   MP3 (with a Xing header) f.flac f.ogg (Vorbis)  f.wav
#   video.mp4    H.264 alone (for a playback whose only stream has no decoder)
#   damaged.mp4  f.mp4 with its header (the moov box) overwritten
# Files that exist are kept; the stamp is written last.
set -eu
out=$1
mkdir -p "$out"
cd "$out"
seconds=3
grey="20+70*T"
pattern="color=c=black:s=320x240:r=25:d=$seconds,format=rgb24,geq=r='if(lt(X,W/2),$grey,if(lt(Y,H/2),255,0))':g='if(lt(X,W/2),$grey,0)':b='if(lt(X,W/2),$grey,if(lt(Y,H/2),0,255))'"
tone="sine=frequency=440:sample_rate=44100:duration=$seconds"
h264="-c:v libx264 -preset veryfast -g 25 -pix_fmt yuv420p"
vp9="-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 25 -pix_fmt yuv420p"

make() { # make NAME FFMPEG-OUTPUT-ARGS...: a file with video and audio
  name=$1
  shift
  [ -s "$name" ] && return 0
  # shellcheck disable=SC2068
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "$pattern" -f lavfi -i "$tone" \
    $@ -ac 2 "part.$name"
  mv "part.$name" "$name"
}
make_audio() { # make_audio NAME FFMPEG-OUTPUT-ARGS...: a file with audio only
  name=$1
  shift
  [ -s "$name" ] && return 0
  # shellcheck disable=SC2068
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "$tone" $@ -ac 2 "part.$name"
  mv "part.$name" "$name"
}

# shellcheck disable=SC2086
{
  make f.mp4 $h264 -c:a aac -f mp4
  # Timestamps from 0 (ffmpeg would start them at 1.4 s, and the positions would then run 0.78 s
  # ahead of the duration in GStreamer 1.22).
  make f.ts $h264 -c:a aac -muxdelay 0 -muxpreload 0 -f mpegts
  make f.mkv $h264 -c:a libopus -f matroska
  make f.webm $vp9 -c:a libopus -f webm
  make video.mp4 $h264 -an -f mp4
  make_audio f.mp3 -c:a libmp3lame -f mp3
  make_audio f.flac -c:a flac -f flac
  make_audio f.ogg -c:a libvorbis -f ogg
  make_audio f.wav -c:a pcm_s16le -f wav
}
# The MP4 with a damaged header: every "moov" box name becomes "xxxx", so no demuxer finds the
# streams although the data are all there.
if [ ! -s damaged.mp4 ]; then
  LC_ALL=C sed 's/moov/xxxx/g' f.mp4 > part.damaged.mp4
  mv part.damaged.mp4 damaged.mp4
fi
touch stamp
