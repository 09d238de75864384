// Media made for the tests at build time (tests/support/make-media.sh).
//   t3.wav t10.wav     3 s and 10 s of a 440 Hz sine, 44.1 kHz stereo
//   t3.ogg t10.ogg     the same as Ogg/Vorbis
//   t3.webm t10.webm   VP8 video (160x120, 25 fps, a key frame every second) + Vorbis audio
//   empty.bin text.txt cut30.wav random.bin   files that cannot be played
#pragma once

#include <string>

std::string mediaPath(const std::string &name);
std::string mediaUri(const std::string &name);
