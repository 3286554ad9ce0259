#include "app.h"

#include <cstdio>
#include <cstdlib>

int main(int, char**) {
    const int status = velmora::run();
    // An export may still be running on a detached worker that waits for ffmpeg. Ending without
    // static destructors neither waits for it nor destroys globals it may still read; the child
    // process ends with the program. std::_Exit rather than std::quick_exit, which MinGW's msvcrt
    // lacks; nothing is registered with at_quick_exit, so the two end alike.
    std::fflush(nullptr);
    std::_Exit(status);
}
