/*
 * Splits file names, finds free names for output and moves files without replacing others.
 * build_output_path only sees that a name is free at that moment, while move_unless_taken lets the
 * system check and take the name in one step. A name chosen earlier can therefore still come back
 * as taken, and callers must handle that false apart from a Failure.
 */
#include "file_names.h"

#include "error.h"
#include "shown_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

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

// file_extension and file_stem both split here, so stem and extension together always give the
// name back: "a.tar.gz" splits at 5 into "a.tar" and ".gz".
qsizetype extension_dot(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 && dot < name.size() - 1 ? dot : -1;
}

QString file_name(const QString& path) {
    return QFileInfo(path).fileName();
}

// Sees anything with that name, a dangling link too, so an export never writes through one.
bool entry_exists(const QString& path) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(std::filesystem::path(path.toStdU16String()), error);
    // This comes before the error check because the library may set an error code for a missing
    // name as well.
    if (status.type() == std::filesystem::file_type::not_found)
        return false;
    // Neither answer would do here: false could offer a name that is taken, and true could keep
    // the numbering in build_output_path going without end.
    if (error)
        throw Error(QStringLiteral("Cannot check whether %1 exists: %2")
                        .arg(shown_name(QDir::toNativeSeparators(path)), QString::fromStdString(error.message())));
    return true;
}

} // namespace

QString file_extension(const QString& path) {
    const QString name = file_name(path);
    const qsizetype dot = extension_dot(name);
    return dot < 0 ? QString() : name.mid(dot);
}

QString file_stem(const QString& path) {
    const QString name = file_name(path);
    const qsizetype dot = extension_dot(name);
    return dot < 0 ? name : name.left(dot);
}

bool links_in_a_loop(const QString& path) {
    std::error_code error;
    const auto status = std::filesystem::status(std::filesystem::path(path.toStdU16String()), error);
    // status follows links, and gives the type none when it fails for a reason other than a
    // missing file.
    return status.type() == std::filesystem::file_type::none && error == std::errc::too_many_symbolic_link_levels;
}

#ifdef Q_OS_WIN

// Without MOVEFILE_REPLACE_EXISTING the move fails on an existing name.
Result<bool> move_unless_taken(const QString& from, const QString& to) {
    const std::wstring source = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring target = QDir::toNativeSeparators(to).toStdWString();
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails as well.
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    // Read at once, before another system call can overwrite it.
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return false;
    return Failure{qt_error_string(int(error))};
}

#else

Result<bool> move_unless_taken(const QString& from, const QString& to) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    const auto taken_or_failed = [](int error) -> Result<bool> {
        if (error == EEXIST)
            return false;
        return Failure{qt_error_string(error)};
    };
#ifdef Q_OS_LINUX
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // These three codes can mean that the kernel or file system lacks the flagged rename, so the
    // link below is tried; any other code is final.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return taken_or_failed(errno);
#endif
    // A file system without that rename: a new link refuses an existing name just the same.
    if (::link(source.constData(), target.constData()) != 0)
        return taken_or_failed(errno);
    ::unlink(source.constData());
    return true;
}

#endif

QString build_output_path(const QString& input_path, const QString& output_dir, const QString& suffix,
                          const QString& ext) {
    // A given ext must bring its own dot, since it is appended as it stands.
    const QString extension = ext.isEmpty() ? file_extension(input_path) : ext;
    const QString base = file_stem(input_path) + suffix;
    const QDir folder(output_dir);
    QString candidate = folder.filePath(base + extension);
    // For "clip.mp4" and the suffix "_cut" this tries clip_cut.mp4, then clip_cut_1.mp4,
    // clip_cut_2.mp4 and so on.
    for (qint64 n = 1; entry_exists(candidate); ++n)
        candidate = folder.filePath(base + u'_' + QString::number(n) + extension);
    return QDir::toNativeSeparators(candidate);
}

} // namespace velmora
