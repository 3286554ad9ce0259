#pragma once

#include <QCoreApplication>
#include <QTest>

#ifdef QT_WIDGETS_LIB
#include <QApplication>
#endif

namespace velmora::testing {

// How a test program ends once its application object is gone: with its status on Linux, where the
// sanitizers' leak check runs at exit, and on Windows the way Velmora ends there, so that no thread
// stopped by the system in the middle of its own end can block the program's (see end_program).
int end_tests(int status);
// Under wine, the QT_ variables a test is given: wine keeps the Linux side's QT_ variables from
// Windows programs, so scripts/wine-emulator hands them on as VELMORA_WINE_QT_…; elsewhere nothing.
void take_qt_variables();

} // namespace velmora::testing

// QtTest's main (QTEST_MAIN, QTEST_GUILESS_MAIN) with the given application class, ended by
// end_tests.
#define VELMORA_TEST_MAIN_WITH(TestObject, Application)                                                                \
    int main(int argc, char* argv[]) {                                                                                 \
        int status = 0;                                                                                                \
        {                                                                                                              \
            QTest::Internal::callInitMain<TestObject>();                                                               \
            velmora::testing::take_qt_variables();                                                                     \
            Application app(argc, argv);                                                                               \
            app.setAttribute(Qt::AA_Use96Dpi, true);                                                                   \
            TestObject test;                                                                                           \
            QTEST_SET_MAIN_SOURCE_PATH                                                                                 \
            status = QTest::qExec(&test, argc, argv);                                                                  \
        }                                                                                                              \
        return velmora::testing::end_tests(status);                                                                    \
    }

#define VELMORA_GUILESS_TEST_MAIN(TestObject) VELMORA_TEST_MAIN_WITH(TestObject, QCoreApplication)
#ifdef QT_WIDGETS_LIB
#define VELMORA_TEST_MAIN(TestObject) VELMORA_TEST_MAIN_WITH(TestObject, QApplication)
#endif
