/*
 * Mounts a size-limited tmpfs over a folder and unmounts it with the object. Where mounting fails
 * or the system is not Linux, tmpfs_on returns null, so callers must check.
 */
#include "scratch_mount.h"

#include <QFile>

#ifdef Q_OS_LINUX
#include <sys/mount.h>
#endif

namespace velmora::testing {

ScratchMount::ScratchMount(const QString& dir) : _dir(QFile::encodeName(dir)) {}

#ifdef Q_OS_LINUX

std::unique_ptr<ScratchMount> ScratchMount::tmpfs_on(const QString& dir, qint64 bytes) {
    const QByteArray options = "size=" + QByteArray::number(bytes);
    if (::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, options.constData()) != 0)
        return nullptr;
    return std::unique_ptr<ScratchMount>(new ScratchMount(dir)); // owned by the returned pointer
}

// MNT_DETACH takes the mount off the folder even while files on it are open.
ScratchMount::~ScratchMount() {
    ::umount2(_dir.constData(), MNT_DETACH);
}

bool ScratchMount::make_read_only() {
    // A remount changes the flags and keeps the files already there.
    return ::mount(nullptr, _dir.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

#else

std::unique_ptr<ScratchMount> ScratchMount::tmpfs_on(const QString&, qint64) {
    return nullptr;
}

ScratchMount::~ScratchMount() = default;

bool ScratchMount::make_read_only() {
    return false;
}

#endif

} // namespace velmora::testing
