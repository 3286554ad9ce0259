/*
 * Writes and reads whole files for tests, turning failures into false or an empty result.
 */
#include "files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace velmora::testing {

bool write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // The folder must exist before open, which creates only the file.
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace velmora::testing
