#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace velmora::testing {

// A tmpfs of its own on a folder: permission bits do not stop root, a read-only or full file
// system does. Unmounted when it goes, before the scratch folders are removed.
class ScratchMount {
public:
    // None when this machine does not let the test mount a file system (only Linux's root may).
    static std::unique_ptr<ScratchMount> tmpfs_on(const QString& dir, qint64 bytes);

    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    bool make_read_only();

private:
    explicit ScratchMount(const QString& dir);
    QByteArray _dir;
};

} // namespace velmora::testing
