/*
 * Shows a folder, with a file selected in it where possible, by trying the ways in turn. A shower
 * set through set_folder_shower() takes the whole request. Otherwise the select_in_file_manager()
 * chosen at compile time is tried for an existing file, and its failure ends in opening the plain
 * folder.
 */
#include "file_manager.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#ifdef Q_OS_WIN
#include <QProcess>
#elif defined(VELMORA_HAS_DBUS)
#include <QDBusConnection>
#include <QDBusMessage>
#endif

namespace velmora {

namespace {

// Hands out a reference to the one static shower, so that an assignment through it lasts; an empty
// one tests false.
FolderShower& replacement() {
    static FolderShower shower;
    return shower;
}

bool open_folder(const QString& folder) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

#ifdef Q_OS_WIN
// Explorer reads its own command line: the path follows "/select," in quotes of its own.
bool select_in_file_manager(const QString& file) {
    QProcess explorer;
    explorer.setProgram(QStringLiteral("explorer.exe"));
    explorer.setNativeArguments(QStringLiteral("/select,\"%1\"").arg(QDir::toNativeSeparators(file)));
    // True means only that Explorer was started, not that it found the file.
    return explorer.startDetached();
}
#elif defined(VELMORA_HAS_DBUS)
// The freedesktop file managers' interface; a desktop without one has no such service on its bus.
bool select_in_file_manager(const QString& file) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
    // Blocks the caller for up to three seconds; a missing service or a timeout comes back as an
    // error message, hence false.
    const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    return answer.type() == QDBusMessage::ReplyMessage;
}
#else
bool select_in_file_manager(const QString&) {
    return false;
}
#endif

} // namespace

bool show_in_file_manager(const QString& folder, const QString& file) {
    if (replacement())
        return replacement()(folder, file);
    if (!file.isEmpty() && QFileInfo(file).isFile() && select_in_file_manager(file))
        return true;
    return open_folder(folder);
}

void set_folder_shower(FolderShower shower) {
    replacement() = std::move(shower);
}

} // namespace velmora
