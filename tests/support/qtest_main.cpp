/*
 * On Windows, restores Qt variables before the application object is made and ends the program
 * through end_program().
 */
#include "qtest_main.h"

#include "program_end.h"

#include <QProcessEnvironment>

namespace velmora::testing {

int end_tests(int status) {
#ifdef Q_OS_WIN
    end_program(status);
#endif
    return status;
}

void take_qt_variables() {
#ifdef Q_OS_WIN
    // VELMORA_WINE_QT_SCALE_FACTOR, for example, is set again as QT_SCALE_FACTOR, replacing a
    // value already there.
    const QString prefix = QStringLiteral("VELMORA_WINE_");
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys()) {
        if (name.startsWith(prefix, Qt::CaseInsensitive))
            qputenv(name.mid(prefix.size()).toLocal8Bit().constData(), environment.value(name).toLocal8Bit());
    }
#endif
}

} // namespace velmora::testing
