#include "publish.h"

#include "error.h"
#include "file_names.h"
#include "shown_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace velmora {

namespace {

constexpr int RANDOM_LENGTH = 10;
// Names that others take between a choice and the move, before publishing gives up.
constexpr int NAME_ATTEMPTS = 1000;

QString random_text(int length) {
    static const QString characters = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
    QString text;
    for (int i = 0; i < length; ++i)
        text += characters.at(QRandomGenerator::global()->bounded(int(characters.size())));
    return text;
}

enum class Move { done, name_taken, failed };

struct MoveOutcome {
    Move kind;
    QString reason;
};

#ifdef Q_OS_WIN

// Without MOVEFILE_REPLACE_EXISTING the move fails on an existing name.
MoveOutcome move_without_replacing(const QString& from, const QString& to) {
    const std::wstring source = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring target = QDir::toNativeSeparators(to).toStdWString();
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
        return {Move::done, {}};
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return {Move::name_taken, {}};
    return {Move::failed, qt_error_string(int(error))};
}

#else

MoveOutcome failed_with(int error) {
    return {error == EEXIST ? Move::name_taken : Move::failed, qt_error_string(error)};
}

MoveOutcome move_without_replacing(const QString& from, const QString& to) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
#ifdef Q_OS_LINUX
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return {Move::done, {}};
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return failed_with(errno);
#endif
    // A file system without that rename: a new link refuses an existing name just the same.
    if (::link(source.constData(), target.constData()) != 0)
        return failed_with(errno);
    ::unlink(source.constData());
    return {Move::done, {}};
}

#endif

} // namespace

// On Windows a leading dot hides nothing, and the hidden attribute would make ffmpeg's own
// opening of the file fail, so the name alone marks it as this program's.
QString temporary_path(const QString& dir, const QString& extension) {
    return QDir::toNativeSeparators(
        QDir(dir).filePath(QStringLiteral(".velmora-") + random_text(RANDOM_LENGTH) + extension));
}

Result<> create_new_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return Failure{QStringLiteral("Cannot write in %1: %2")
                           .arg(shown_name(QDir::toNativeSeparators(QFileInfo(path).path())), file.errorString())};
    return {};
}

Result<QString> first_free_name(const OutputName& target) {
    try {
        return build_output_path(target.input_path, target.output_dir, target.suffix, target.extension);
    } catch (const Error& error) {
        return Failure{error.message()};
    }
}

Result<QString> publish(const QString& finished, const OutputName& target) {
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        Result<QString> name = first_free_name(target);
        if (!name)
            return name;
        const MoveOutcome moved = move_without_replacing(finished, name.value());
        if (moved.kind == Move::done)
            return name;
        if (moved.kind == Move::failed)
            return Failure{QStringLiteral("Cannot save %1: %2").arg(shown_name(name.value()), moved.reason)};
    }
    return Failure{QStringLiteral("Cannot save the result: every free name in %1 was taken meanwhile")
                       .arg(shown_name(QDir::toNativeSeparators(target.output_dir)))};
}

} // namespace velmora
