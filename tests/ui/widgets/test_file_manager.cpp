// Showing a saved file in the desktop's file manager: asked over D-Bus to select it, as the
// freedesktop file managers offer, and the folder opened instead where no such manager answers.
#include "file_manager.h"
#include "qtest_main.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#ifndef Q_OS_WIN
#include <QDBusConnection>
#endif

using namespace velmora;

#ifndef Q_OS_WIN
namespace {

// A file manager on its own bus connection and thread, which notes the items it is asked to show:
// the program's call blocks its own thread until the answer comes.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;

public slots:
    Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
};

} // namespace
#endif

class TestFileManager : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QList<QUrl> _opened;
    QProcess _bus;

public slots:
    void record_opened_url(const QUrl& url) { _opened << url; }

private slots:
    void initTestCase() {
        QVERIFY(_dir.isValid());
        QDesktopServices::setUrlHandler("file", this, "record_opened_url");
    }

    void init() { _opened.clear(); }

    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler("file");
        _bus.kill();
        _bus.waitForFinished();
    }

    // With nothing named to select, or nothing there, the folder itself is opened.
    void without_a_file_the_folder_opens() {
        QVERIFY(show_in_file_manager(_dir.path()));
        QVERIFY(show_in_file_manager(_dir.path(), _dir.filePath("gone.mp4")));
        QCOMPARE(_opened, (QList<QUrl>{QUrl::fromLocalFile(_dir.path()), QUrl::fromLocalFile(_dir.path())}));
    }

#ifndef Q_OS_WIN
    // The first call finds the session bus; before it, the bus named here is a private one.
    void a_file_manager_on_the_bus_selects_the_file() {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
            QSKIP("dbus-daemon is not installed");
        _bus.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
        QVERIFY(_bus.waitForReadyRead(10000));
        const QByteArray address = _bus.readLine().trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        QThread service_thread;
        FakeFileManager manager;
        manager.moveToThread(&service_thread);
        service_thread.start();
        bool registered = false;
        QMetaObject::invokeMethod(
            &manager,
            [&] {
                QDBusConnection connection = QDBusConnection::connectToBus(QString::fromUtf8(address), "service");
                registered = connection.registerObject("/org/freedesktop/FileManager1", &manager,
                                                       QDBusConnection::ExportScriptableSlots) &&
                             connection.registerService("org.freedesktop.FileManager1");
            },
            Qt::BlockingQueuedConnection);
        QVERIFY(registered);

        const QString file = _dir.filePath("clip_trim.mp4");
        QFile made(file);
        QVERIFY(made.open(QIODevice::WriteOnly));
        made.close();
        // The call returns once the manager has answered, so it has noted the item by then.
        QVERIFY(show_in_file_manager(_dir.path(), file));
        service_thread.quit();
        service_thread.wait();
        QCOMPARE(manager.shown, QStringList{QUrl::fromLocalFile(file).toString()});
        QCOMPARE(_opened, QList<QUrl>());
    }
#endif

    void a_replacement_takes_every_request() {
        QStringList asked;
        set_folder_shower([&](const QString& folder, const QString& file) {
            asked << folder << file;
            return false;
        });
        QVERIFY(!show_in_file_manager("folder", "file"));
        set_folder_shower({});
        QCOMPARE(asked, (QStringList{"folder", "file"}));
        QCOMPARE(_opened, QList<QUrl>());
    }
};

VELMORA_TEST_MAIN(TestFileManager)
#include "test_file_manager.moc"
