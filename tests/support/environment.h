#pragma once

#include <QByteArray>
#include <QString>

namespace velmora::testing {

// Points the home and data folders (by their Linux and Windows names) at scratch folders and
// drops any VELMORA_FFMPEG, so that a test never reads or writes the user's own settings or
// finds the user's own ffmpeg folder.
void use_scratch_user_folders(const QString& home, const QString& data);

// Sets an environment variable for one test and puts the old value back afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* _name;
    bool _was_set;
    QByteArray _old;
};

} // namespace velmora::testing
