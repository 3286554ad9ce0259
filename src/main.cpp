#include "app.h"

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

int main(int, char**) {
    const int status = velmora::run();
    // An export may still be running on a detached worker that waits for ffmpeg. Ending without
    // static destructors neither waits for it nor destroys globals it may still read; the child
    // process ends with the program. std::_Exit rather than std::quick_exit, which MinGW's msvcrt
    // lacks; nothing is registered with at_quick_exit, so the two end alike.
    std::fflush(nullptr);
#ifdef Q_OS_WIN
    // There std::_Exit ends through ExitProcess, which stops the other threads wherever they are
    // and then runs every DLL's detach code, Qt's static destructors included: a lock that a
    // stopped thread held never opens again. Terminating runs no code in the process at all.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
#endif
    std::_Exit(status);
}
