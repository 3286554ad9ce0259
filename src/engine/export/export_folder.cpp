#include "export_folder.h"

#include "export_folder_parts.h"
#include "shown_text.h"

#include <QDir>

namespace velmora {

const QString EXPORT_FOLDER_PREFIX = QString::fromLatin1(detail::EXPORT_FOLDER_START);
const QString EXPORT_LOCK_NAME = QString::fromLatin1(detail::EXPORT_LOCK);

QString output_folder_removed(const QString& output_dir) {
    return QStringLiteral("The output folder %1 was removed during the export.")
        .arg(QDir::toNativeSeparators(output_dir));
}

ExportFolder::ExportFolder(QString output_dir, QString path)
    : _output_dir(std::move(output_dir)), _path(std::move(path)) {}

Result<std::unique_ptr<ExportFolder>> ExportFolder::make(const QString& output_dir) {
    Result<QString> made = detail::make_private_folder(output_dir);
    if (!made)
        return Failure{made.error()};
    std::unique_ptr<ExportFolder> folder(new ExportFolder(output_dir, made.value())); // owned here
    if (Result<> opened = folder->_open(); !opened)
        return Failure{opened.error()};
    if (Result<> locked = folder->_lock(); !locked)
        return Failure{locked.error()};
    return folder;
}

bool ExportFolder::holds_own_file(const QString& name) const {
    const auto created = _created.find(name);
    return created != _created.end() && _identity_of(name) == created->second;
}

} // namespace velmora

#ifndef Q_OS_WIN

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmora {

namespace detail {

namespace {

// The lock file's name while it is being locked: the lock appears only once it is held.
constexpr const char* LOCK_BEING_TAKEN = "lock-being-taken";

QString cannot_write(const QString& output_dir, int error) {
    return QStringLiteral("Cannot write in %1: %2")
        .arg(shown_name(QDir::toNativeSeparators(output_dir)), qt_error_string(error));
}

ExportFolder::Identity identity_of(const struct stat& status) {
    return {quint64(status.st_dev), quint64(status.st_ino)};
}

// A folder of this user's alone, as mkdtemp makes them.
bool is_private_folder(const struct stat& status) {
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 07777) == 0700;
}

class Descriptor {
public:
    explicit Descriptor(int descriptor) : _descriptor(descriptor) {}
    ~Descriptor() {
        if (_descriptor >= 0)
            ::close(_descriptor);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return _descriptor; }

private:
    int _descriptor;
};

// The names in a folder, read through its descriptor.
std::vector<std::string> names_in(int folder) {
    std::vector<std::string> names;
    const int reading = ::dup(folder);
    DIR* const entries = reading < 0 ? nullptr : ::fdopendir(reading);
    if (!entries) {
        if (reading >= 0)
            ::close(reading);
        return names;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(entries);
    return names;
}

// Everything in an export's folder but its lock and folders, which it never makes. The folder is
// this user's alone, so all of it was written by its export; links are removed, never followed.
void remove_files_in(int folder) {
    for (const std::string& name : names_in(folder)) {
        struct stat status {};
        if (name == EXPORT_LOCK || ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(status.st_mode))
            continue;
        ::unlinkat(folder, name.c_str(), 0);
    }
}

// An export folder in parent that no running export holds: emptied and removed.
void remove_if_stale(int parent, const char* name) {
    const Descriptor folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (folder.get() < 0 || ::fstat(folder.get(), &status) != 0 || !is_private_folder(status))
        return;
    const Descriptor lock(::openat(folder.get(), EXPORT_LOCK.data(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat lock_status {};
    if (lock.get() < 0 || ::fstat(lock.get(), &lock_status) != 0 || !S_ISREG(lock_status.st_mode) ||
        ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
        return;
    remove_files_in(folder.get());
    ::unlinkat(folder.get(), EXPORT_LOCK.data(), 0);
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

void remove_stale_in(const QByteArray& output_dir) {
    const Descriptor parent(::open(output_dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0)
        return;
    for (const std::string& name : names_in(parent.get())) {
        if (is_export_folder_name(std::string_view(name)))
            remove_if_stale(parent.get(), name.c_str());
    }
}

// Where the folder behind the descriptor is now, by what the system knows of it; empty where it
// cannot say.
QByteArray current_place(int folder) {
#ifdef Q_OS_LINUX
    char place[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(folder);
    const ssize_t length = ::readlink(link.c_str(), place, sizeof place);
    if (length > 0 && std::size_t(length) < sizeof place)
        return QByteArray(place, length);
#else
    static_cast<void>(folder);
#endif
    return {};
}

} // namespace

Result<QString> make_private_folder(const QString& output_dir) {
    QByteArray name = QFile::encodeName(QDir(output_dir).filePath(EXPORT_FOLDER_PREFIX)) +
                      QByteArray(qsizetype(EXPORT_FOLDER_RANDOM), 'X');
    if (!::mkdtemp(name.data()))
        return Failure{cannot_write(output_dir, errno)};
    return QFile::decodeName(name);
}

} // namespace detail

using detail::Descriptor;

// What was made may already have been moved away and something else put in its place: only a
// folder of this user's alone, as it was made, is taken. A folder another account moved away before
// it was opened stays where they put it, empty.
Result<> ExportFolder::_open() {
    _folder = ::open(QFile::encodeName(_path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    if (_folder < 0 || ::fstat(_folder, &status) != 0 || !detail::is_private_folder(status)) {
        if (_folder >= 0)
            ::close(_folder);
        _folder = -1;
        return Failure{output_folder_removed(_output_dir)};
    }
    _identity = detail::identity_of(status);
    return {};
}

Result<> ExportFolder::_lock() {
    _lock_file = ::openat(_folder, detail::LOCK_BEING_TAKEN, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (_lock_file < 0 || ::flock(_lock_file, LOCK_EX) != 0 ||
        ::renameat(_folder, detail::LOCK_BEING_TAKEN, _folder, detail::EXPORT_LOCK.data()) != 0)
        return Failure{detail::cannot_write(_output_dir, errno)};
    return {};
}

// The lock goes last, so that no other program takes the folder for a left-over before it is
// empty.
ExportFolder::~ExportFolder() {
    if (_folder < 0)
        return;
    detail::remove_files_in(_folder);
    ::unlinkat(_folder, detail::LOCK_BEING_TAKEN, 0);
    ::unlinkat(_folder, detail::EXPORT_LOCK.data(), 0);
    const QByteArray place = in_place() ? QFile::encodeName(_path) : detail::current_place(_folder);
    struct stat status {};
    if (!place.isEmpty() && ::lstat(place.constData(), &status) == 0 && detail::identity_of(status) == _identity)
        ::rmdir(place.constData());
    if (_lock_file >= 0)
        ::close(_lock_file);
    ::close(_folder);
}

detail::ChildFolder ExportFolder::child_folder() const {
    return {_folder};
}

Result<> ExportFolder::create_file(const QString& name, const QByteArray& bytes) {
    const QByteArray file_name = QFile::encodeName(name);
    const Descriptor file(
        detail::is_single_name(name)
            ? ::openat(_folder, file_name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)
            : -1);
    if (file.get() < 0)
        return Failure{detail::cannot_write(_output_dir, detail::is_single_name(name) ? errno : EINVAL)};
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t step = ::write(file.get(), bytes.constData() + written, std::size_t(bytes.size() - written));
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0)
            return Failure{detail::cannot_write(_output_dir, step < 0 ? errno : ENOSPC)};
        written += step;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        return Failure{detail::cannot_write(_output_dir, errno)};
    _created[name] = detail::identity_of(status);
    return {};
}

bool ExportFolder::in_place() const {
    struct stat status {};
    return ::lstat(QFile::encodeName(_path).constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
           detail::identity_of(status) == _identity;
}

std::optional<ExportFolder::Identity> ExportFolder::_identity_of(const QString& name) const {
    struct stat status {};
    if (::fstatat(_folder, QFile::encodeName(name).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode))
        return std::nullopt;
    return detail::identity_of(status);
}

namespace {

MoveOutcome failed_with(int error) {
    return {error == EEXIST ? Move::name_taken : Move::failed, qt_error_string(error)};
}

} // namespace

MoveOutcome ExportFolder::move_out(const QString& name, const QString& target) const {
    const QByteArray source = QFile::encodeName(name);
    const QByteArray destination = QFile::encodeName(target);
#ifdef Q_OS_LINUX
    if (::renameat2(_folder, source.constData(), AT_FDCWD, destination.constData(), RENAME_NOREPLACE) == 0)
        return {Move::done, {}};
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return failed_with(errno);
#endif
    // A file system without that rename: a new link refuses an existing name just the same.
    if (::linkat(_folder, source.constData(), AT_FDCWD, destination.constData(), 0) != 0)
        return failed_with(errno);
    ::unlinkat(_folder, source.constData(), 0);
    return {Move::done, {}};
}

void remove_stale_exports(const QString& output_dir) {
    detail::remove_stale_in(QFile::encodeName(output_dir));
}

// The thread uses no Qt, so it may still run while the program ends. One that cannot be started
// leaves the left-overs to the next export into that folder.
void remove_stale_exports_beside(const QString& output_dir) {
    try {
        std::thread([folder = QFile::encodeName(output_dir)] { detail::remove_stale_in(folder); }).detach();
    } catch (const std::system_error&) {
    }
}

} // namespace velmora

#endif
