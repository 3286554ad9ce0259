#pragma once

namespace velmora {

// Ends the program at once with this status, once its output is flushed, running no more of its
// code: no static destructors, no exit handlers and, on Windows, no DLL clean-up. An export may
// still run on a detached worker then, which must neither be waited for nor see globals go; its
// child process ends with the program.
[[noreturn]] void end_program(int status);

} // namespace velmora
