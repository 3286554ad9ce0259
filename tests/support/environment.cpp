/*
 * Overrides process-wide environment variables for tests, either for good or until a guard object
 * goes out of scope.
 */
#include "environment.h"

#include <QFile>

namespace velmora::testing {

void use_scratch_user_folders(const QString& home, const QString& data) {
    qputenv("HOME", QFile::encodeName(home));
    qputenv("USERPROFILE", QFile::encodeName(home));
    qputenv("LOCALAPPDATA", QFile::encodeName(data));
    qunsetenv("VELMORA_FFMPEG");
}

ScopedEnvironment::ScopedEnvironment(const char* name, const QByteArray& value)
    : _name(name), _was_set(qEnvironmentVariableIsSet(name)), _old(qgetenv(name)) {
    qputenv(name, value);
}

ScopedEnvironment::~ScopedEnvironment() {
    // An unset variable also reads as empty, so the flag decides between restoring and removing
    // it.
    if (_was_set)
        qputenv(_name, _old);
    else
        qunsetenv(_name);
}

} // namespace velmora::testing
