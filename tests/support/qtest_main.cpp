/*
 * Ends a test program with its status, through end_program on Windows.
 */
#include "qtest_main.h"

#include "program_end.h"

namespace velmora::testing {

int end_tests(int status) {
#ifdef Q_OS_WIN
    end_program(status);
#endif
    return status;
}

} // namespace velmora::testing
