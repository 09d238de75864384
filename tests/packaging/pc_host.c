/* The smallest host: built against an installed apcore, through pkg-config or CMake's
 * find_package. Calls that need no playback; prints their answers. */
#include <apcore.h>

#include <stdio.h>

int main(void) {
    long long avDiff = (long long)apGetAVDiff();
    int playing = apIsPlaying();
    printf("apGetAVDiff=%lld apIsPlaying=%d\n", avDiff, playing);
    return avDiff == 0 && playing == 0 ? 0 : 1;
}
