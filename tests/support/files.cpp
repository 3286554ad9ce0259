/*
 * Writes and reads whole files for test set-ups and reports a failure through the return value,
 * never by throwing.
 */
#include "files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace velmora::testing {

bool write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // mkpath also succeeds when the folder is already there.
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

bool write_long_settings(const QString& path, qint64 size) {
    const QByteArray head = R"({"output_dir": ")";
    const QByteArray tail = "\"}";
    const QByteArray piece(1024 * 1024, 'x');
    QFile file(path);
    if (!QDir().mkpath(QFileInfo(path).path()) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(head) != head.size())
        return false;
    // Head and tail take 16 and 2 bytes, so a size of 20 leaves 2 bytes of filler. The last round
    // writes only what is left, which keeps the total exact.
    for (qint64 left = size - head.size() - tail.size(); left > 0; left -= piece.size()) {
        const qint64 length = std::min<qint64>(left, piece.size());
        if (file.write(piece.constData(), length) != length)
            return false;
    }
    return file.write(tail) == tail.size();
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace velmora::testing
