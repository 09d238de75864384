// Every exported function of the library, once. The front (src/front/front.cpp) makes each row's
// exported wrapper from it; the player process (src/player/player.cpp) makes each row's server
// from it. Adding a function to the library is one row here (and its declaration in apcore.h).
//
//   AP_CALL(ret, name, (parameters), (arguments), how, bound, gone)
//
// how    WIRE   the call goes to the player process as it is: every argument is a plain value
//               (int, double, int64_t, uint64_t, size_t, a const char * string or NULL; see
//               src/front/wire.h) and so is the result.
//        OWN    the call has a hand-written client (front.cpp: remote_<name>) and server
//               (player.cpp: serve_<name>): output buffers, callbacks.
//        HOST   in process mode the host's side answers it (front.cpp: host_<name>); the
//               player is never asked.
//        LOCAL  the front answers it in both modes (front.cpp: host_<name>), and the call does
//               not fix the mode.
// bound  how long the call may block, in seconds, as an expression of t (the gate's timeout
//        given to apInit, in seconds, never below 0): the host waits for the player's answer at
//        most bound + kAnswerMargin before it ends the player process as stopped.
// gone   what the call does when there is no player process to ask (it died, or could not be
//        started): a function of front.cpp called with the call's arguments. It fails as the
//        call fails after the end of a playback (same result, lines and onPlaybackEnd).
//
// The order of the rows is the order of the wire's names only for reading: calls travel by name.
#pragma once

#define AP_CALLS(AP_CALL)                                                                         \
    AP_CALL(void, apInit, (const ApCallbacks *callbacks, int timeoutSeconds),                     \
            (callbacks, timeoutSeconds), OWN, t + 3, goneInit)                                    \
    AP_CALL(int, apPlay, (const char *uri, double startFraction), (uri, startFraction), WIRE,     \
            2 * t, gonePlay)                                                                      \
    AP_CALL(int, apStop, (void), (), WIRE, t, goneStop)                                           \
    AP_CALL(int, apPause, (int play), (play), WIRE, 2 * t, gonePause)                             \
    AP_CALL(int, apIsPlaying, (void), (), HOST, 0, goneIsPlaying)                                 \
    AP_CALL(double, apGetDuration, (void), (), WIRE, 2 * t, goneDuration)                         \
    AP_CALL(double, apGetPosition, (void), (), WIRE, 2 * t, gonePosition)                         \
    AP_CALL(int64_t, apGetAVDiff, (void), (), WIRE, 0, goneZero)                                  \
    AP_CALL(int, apSeek, (double seconds), (seconds), WIRE, 3 * t, goneSeek)                      \
    AP_CALL(int, apRate, (double rate), (rate), WIRE, 3 * t, goneRate)                            \
    AP_CALL(int, apSetAudioSink, (const char *factoryName), (factoryName), WIRE, 0, goneFail)     \
    AP_CALL(int, apSetVedioSink, (const char *factoryName), (factoryName), WIRE, 0, goneFail)     \
    AP_CALL(int, apSetASPropertyBoolean, (const char *name, int value), (name, value), WIRE, 0,   \
            goneFail)                                                                             \
    AP_CALL(int, apSetVSPropertyBoolean, (const char *name, int value), (name, value), WIRE, 0,   \
            goneFail)                                                                             \
    AP_CALL(int, apSetPBFlags, (int flags), (flags), WIRE, 0, goneFlags)                          \
    AP_CALL(int, apGetVersion, (void), (), LOCAL, 0, goneFail)                                     \
    AP_CALL(int, apSetEventCallback, (ApEventCallback callback, void *user), (callback, user),    \
            HOST, 0, goneFail)                                                                    \
    AP_CALL(int, apGetState, (void), (), WIRE, 0, goneState)                                      \
    AP_CALL(int, apGetBufferingPercent, (void), (), WIRE, 0, goneBuffering)                       \
    AP_CALL(int, apGetLastError, (char *text, size_t size), (text, size), OWN, 0, goneLastError)  \
    AP_CALL(int, apGetMediaInfo, (const char *name, char *buffer, size_t size),                   \
            (name, buffer, size), OWN, 0, goneMediaInfo)                                          \
    AP_CALL(int, apSetLog, (int mode, ApLogCallback callback, void *user),                        \
            (mode, callback, user), HOST, 0, goneFail)                                            \
    AP_CALL(int, apSetVolume, (double volume), (volume), WIRE, 0, goneSetVolume)                  \
    AP_CALL(double, apGetVolume, (void), (), HOST, 0, goneGetVolume)                              \
    AP_CALL(int, apSetMute, (int mute), (mute), WIRE, 0, goneSetMute)                             \
    AP_CALL(int, apGetMute, (void), (), HOST, 0, goneGetMute)                                     \
    AP_CALL(int, apGetTrackCount, (int type), (type), WIRE, 0, goneFail)                          \
    AP_CALL(int, apGetTrackInfo,                                                                  \
            (int type, int index, char *language, size_t languageSize, char *codec,               \
             size_t codecSize),                                                                   \
            (type, index, language, languageSize, codec, codecSize), OWN, 0, goneFail)            \
    AP_CALL(int, apGetCurrentTrack, (int type), (type), WIRE, 0, goneFail)                        \
    AP_CALL(int, apSetCurrentTrack, (int type, int index), (type, index), WIRE, 1, goneFail)      \
    AP_CALL(int, apSetSubtitles, (int on), (on), WIRE, 0, goneFail)                               \
    AP_CALL(int, apGetSubtitles, (void), (), WIRE, 0, goneFail)                                   \
    AP_CALL(int, apSetSubtitleFile, (const char *uri), (uri), WIRE, 0, goneFail)                  \
    AP_CALL(int, apSetSeekMode, (int mode), (mode), WIRE, 0, goneSetSeekMode)                     \
    AP_CALL(int, apGetSeekMode, (void), (), HOST, 0, goneGetSeekMode)                             \
    AP_CALL(int, apSnapshotToFile, (const char *path), (path), WIRE, 5, goneFail)                 \
    AP_CALL(int, apSnapshotToBuffer, (void *buffer, size_t size, size_t *length),                 \
            (buffer, size, length), OWN, 5, goneFail)                                             \
    AP_CALL(int, apSetWindow, (uint64_t windowId), (windowId), WIRE, 0, goneFail)                 \
    AP_CALL(int, apSetRenderRectangle, (int x, int y, int width, int height),                     \
            (x, y, width, height), WIRE, 0, goneFail)                                             \
    AP_CALL(int, apExpose, (void), (), WIRE, 0, goneFail)
