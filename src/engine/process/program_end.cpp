#include "program_end.h"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace velmora {

void end_program(int status) {
    std::fflush(nullptr);
#ifdef Q_OS_WIN
    // There std::_Exit ends through ExitProcess, which stops the other threads wherever they are
    // and then runs every DLL's detach code: a lock that a stopped thread held never opens again.
    // A thread that is ending holds one of the threading runtime's (winpthreads) while it runs
    // its thread-local clean-up, and libstdc++'s detach code waits for that lock. Terminating
    // runs no code in the process at all.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
#endif
    // std::_Exit rather than std::quick_exit, which MinGW's msvcrt lacks; nothing is registered
    // with at_quick_exit, so the two end alike.
    std::_Exit(status);
}

} // namespace velmora
