// What the soak's driver shares with its two players.
#pragma once

#include <string>

// True on a thread while the driver has a call of the player in progress there.
bool soakInHostCall();
// The bits of playbin's flags named by a '+'-separated list of nicks ("video+audio"), looked up
// in GStreamer's own flags type; -1 when a nick or the type is unknown.
int soakFlagBits(const std::string &nicks);
