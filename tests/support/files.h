#pragma once

#include <QByteArray>
#include <QString>

// Plain file reading and writing for test set-ups; callers check the result.
namespace velmora::testing {

// Writes bytes (none: an empty file) over whatever the file held, making its folder first.
// False when the folder, the file or any byte could not be written.
bool write_file(const QString& path, const QByteArray& bytes = {});
// A settings file of exactly size bytes (at least 20) that is valid JSON, one long output folder,
// written a piece at a time. False when it could not be written.
bool write_long_settings(const QString& path, qint64 size);
// The whole file, or nothing when it cannot be read.
QByteArray read_file(const QString& path);

} // namespace velmora::testing
