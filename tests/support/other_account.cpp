/*
 * Runs the helper program once for each action and turns its exit into a result. act() starts the
 * helper and waits in one call, while start() and finish() split the two so that a test can work
 * in between; both paths end in ended(), which throws unless the helper exits normally with status
 * 0. share_with_others() sets up the folders and needs no helper.
 */
#include "other_account.h"

#include "patience.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace velmora::testing {

namespace {

// The helper's status when it cannot become another account.
constexpr int NO_OTHER_ACCOUNT = 77;

QString helper() {
#ifdef VELMORA_OTHER_ACCOUNT
    return QStringLiteral(VELMORA_OTHER_ACCOUNT);
#else
    return {};
#endif
}

QString ended(QProcess& process, const QStringList& action) {
    if (!process.waitForFinished(PATIENCE_MS) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw std::runtime_error(
            qPrintable(QStringLiteral("other_account %1 failed: %2")
                           .arg(action.join(u' '), QString::fromUtf8(process.readAllStandardError()))));
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace

std::optional<QString> OtherAccount::unavailable() {
    if (helper().isEmpty())
        return QStringLiteral("Another account's actions need POSIX accounts; on Windows only a second user "
                              "on a real machine could play them.");
    QProcess check;
    check.start(helper(), {QStringLiteral("check")});
    if (check.waitForFinished(PATIENCE_MS) && check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0)
        return std::nullopt;
    // The helper ran but could not become "nobody"; other failures fall through to the process's
    // own error text.
    if (check.exitCode() == NO_OTHER_ACCOUNT)
        return QStringLiteral("Another account's actions are played by \"nobody\", which only root can become: "
                              "run the tests as root, as CI does.");
    return QStringLiteral("The other account's helper did not run: ") + check.errorString();
}

QString OtherAccount::act(const QStringList& action) {
    QProcess process;
    process.start(helper(), action);
    return ended(process, action);
}

void OtherAccount::start(const QStringList& action) {
    _process = std::make_unique<QProcess>();
    // Kept on the process itself so that finish() can name the action if it fails. finish() needs
    // a start() before it, as there is no process otherwise.
    _process->setProperty("action", action);
    _process->start(helper(), action);
    if (!_process->waitForStarted(PATIENCE_MS))
        throw std::runtime_error("other_account did not start");
}

QString OtherAccount::finish() {
    return ended(*_process, _process->property("action").toStringList());
}

bool share_with_others(const QString& folder, const QString& top, bool sticky) {
    if (!QDir().mkpath(folder))
        return false;
#ifdef Q_OS_WIN
    // Windows shares folders through access lists; no other account acts there in these tests.
    static_cast<void>(top);
    static_cast<void>(sticky);
    return true;
#else
    const QString root = QFileInfo(top).absoluteFilePath();
    // Climbs from folder's parent to top: for /t/a/b under /t it changes /t/a, then /t. Execute
    // bits are added to the modes already there, so others may pass through but gain no right to
    // list or write.
    for (QString above = QFileInfo(folder).absolutePath(); above.startsWith(root);
         above = QFileInfo(above).absolutePath()) {
        if (!QFile::setPermissions(above, QFile::permissions(above) | QFileDevice::ExeGroup | QFileDevice::ExeOther))
            return false;
        if (above == root)
            break;
    }
    // chmod sets the exact mode whatever the umask left, and Qt's permission flags have no sticky
    // bit.
    return ::chmod(QFile::encodeName(folder).constData(), sticky ? 01777 : 0777) == 0;
#endif
}

} // namespace velmora::testing
