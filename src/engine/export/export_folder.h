#pragma once

#include "child_process.h"
#include "publish.h"
#include "result.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <memory>
#include <optional>

// Every file an export writes lives in a folder of its own inside the output folder, hidden and
// for this user alone (POSIX: mode 0700; Windows: an access list for the current user, and the
// hidden attribute), so that another account that may write in the output folder can put nothing
// into it and swap nothing in it. After it is made, the folder is reached through what was opened
// then, never by its path: ffmpeg runs inside it and finds the files by their names, and they are
// made, checked and published through it. A rename of the folder, or a link put in its place,
// sends nothing elsewhere. A lock file in the folder stays locked while its export lives, so a
// folder whose lock can be taken is one whose program is gone.
namespace velmora {

// The first part of every such folder's name; six letters or digits follow.
extern const QString EXPORT_FOLDER_PREFIX;
// The lock file in each.
extern const QString EXPORT_LOCK_NAME;

// What an export says when its folder, or the output folder around it, was moved or removed.
QString output_folder_removed(const QString& output_dir);

class ExportFolder {
public:
    // Makes the folder in output_dir and takes its lock, or says why it cannot.
    static Result<std::unique_ptr<ExportFolder>> make(const QString& output_dir);
    // Removes everything in the folder and then the folder, wherever it is now.
    ~ExportFolder();
    ExportFolder(const ExportFolder&) = delete;
    ExportFolder& operator=(const ExportFolder&) = delete;

    // Where it was made.
    const QString& path() const { return _path; }
    // The folder for the children that write into it.
    detail::ChildFolder child_folder() const;
    // Creates the file name (one name, no folder) holding bytes; nothing may be there yet.
    Result<> create_file(const QString& name, const QByteArray& bytes = {});
    // Whether the folder is still where it was made, not moved, removed or replaced.
    bool in_place() const;
    // Whether name is still the regular file that create_file made: not a link, not another file.
    bool holds_own_file(const QString& name) const;
    // Moves the file name to the path target, refusing a target that exists.
    MoveOutcome move_out(const QString& name, const QString& target) const;

    // A device and a file number: what a file is, whatever its name.
    struct Identity {
        quint64 device = 0;
        quint64 node = 0;
        bool operator==(const Identity&) const = default;
    };

private:
    ExportFolder(QString output_dir, QString path);
    Result<> _open();
    Result<> _lock();
    std::optional<Identity> _identity_of(const QString& name) const;

    QString _output_dir;
    QString _path;
    Identity _identity;
    std::map<QString, Identity> _created;
#ifdef Q_OS_WIN
    void* _folder = nullptr;
    void* _lock_file = nullptr;
#else
    int _folder = -1;
    int _lock_file = -1;
#endif
};

// Removes what exports left in output_dir whose program is gone: only folders of this program's
// kind (by their name, their owner and their lock file) whose lock can be taken now, with what is
// in them. Waits for no lock; leaves everything else as it is.
void remove_stale_exports(const QString& output_dir);
// The same on a thread of its own that the program's end does not wait for: at start-up, a slow
// or hanging output folder must not hold the window.
void remove_stale_exports_beside(const QString& output_dir);

} // namespace velmora
