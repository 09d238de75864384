// What the soak's driver shares with its two players.
#pragma once

#include <cstdint>
#include <string>

// True on a thread while the driver has a call of the player in progress there.
bool soakInHostCall();
// The bits of playbin's flags named by a '+'-separated list of nicks ("video+audio"), looked up
// in GStreamer's own flags type; -1 when a nick or the type is unknown. In process mode (see
// soakProcessMode) the host runs no GStreamer: the lists the soak uses were looked up once, in a
// child process, before the first zap.
int soakFlagBits(const std::string &nicks);
// True when this process runs the library in its player process (APCORE_ISOLATION=process).
bool soakProcessMode();
// Records one event of a playback into playbacks.tsv, with the time and the zap in progress:
// what is "start" (its first state), "end" (its END: reason, the error's category and message
// when it ended in an error) or "kind N" for an event kind the soak does not know by name.
void soakPlaybackEvent(uint64_t playback, const std::string &what, int reason, int category,
                       const std::string &message);
