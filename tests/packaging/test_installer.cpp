// Installs Velmora with its setup program, silently and without an administrator, as a user would,
// and checks what the user gets: the program where Windows keeps a user's own programs, a Start
// menu entry whose target starts it, "Open with" for every kind of file the window reads, whose
// command opens the file in the window, and an uninstaller listed in Apps & features that takes all
// of it away again, leaves what other programs registered, and keeps the user's settings.
#include "app.h"
#include "config.h"
#include "files.h"
#include "media_fixtures.h"
#include "patience.h"
#include "qtest_main.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

using namespace velmora;
using namespace velmora::testing;

namespace {

const QString CLASSES = QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes");
const QString UNINSTALL_KEY =
    QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmora");
const QString PROGID = QStringLiteral("Velmora.media");
const QString APPLICATION = QStringLiteral("Applications\\velmora.exe");
// What another program registered for a kind of file, which the uninstaller must leave.
const QString OTHER_PROGID = QStringLiteral("Other.player");

QString registry_value(const QString& key, const QString& name = QStringLiteral("Default")) {
    return QSettings(key, QSettings::NativeFormat).value(name).toString();
}

bool registry_has_key(const QString& parent, const QString& child) {
    return QSettings(parent, QSettings::NativeFormat).childGroups().contains(child, Qt::CaseInsensitive);
}

bool registry_has_value(const QString& key, const QString& name) {
    return QSettings(key, QSettings::NativeFormat).childKeys().contains(name, Qt::CaseInsensitive);
}

bool same_path(const QString& a, const QString& b) {
    return QDir::cleanPath(QDir::fromNativeSeparators(a))
               .compare(QDir::cleanPath(QDir::fromNativeSeparators(b)), Qt::CaseInsensitive) == 0;
}

// Runs a command line the way the shell runs a registered one, and waits for it to end.
int run_command(const QString& command) {
    QStringList parts = QProcess::splitCommand(command);
    QProcess process;
    process.start(parts.takeFirst(), parts);
    if (!process.waitForFinished(PATIENCE_MS))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Ends the program and the ffmpeg runs it started. Windows ends those with the program (they are in
// a job object that ends with its last handle); wine leaves them running, holding their program
// files, which the uninstaller could then not remove.
void end_with_children(QProcess& program) {
    const auto root = DWORD(program.processId());
    program.kill();
    program.waitForFinished(PATIENCE_MS);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID != root)
            continue;
        if (HANDLE child = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID)) {
            TerminateProcess(child, 1);
            WaitForSingleObject(child, PATIENCE_MS);
            CloseHandle(child);
        }
    }
    CloseHandle(snapshot);
}

} // namespace

class TestInstaller : public QObject {
    Q_OBJECT

    QTemporaryDir _scratch;
    QString _install_dir;
    QString _shortcut;
    QString _user_settings;
    bool _made_user_settings = false;

    // A user of the installed program in scratch folders, with the start-up update check off.
    QProcessEnvironment user_environment(const QString& name) const {
        const QString base = _scratch.filePath(QStringLiteral("users/") + name);
        write_file(base + QStringLiteral("/data/Velmora/settings.json"), "{\r\n  \"check_updates\": false\r\n}");
        QDir().mkpath(base + QStringLiteral("/home"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("USERPROFILE"), QDir::toNativeSeparators(base + QStringLiteral("/home")));
        environment.insert(QStringLiteral("LOCALAPPDATA"), QDir::toNativeSeparators(base + QStringLiteral("/data")));
        environment.insert(QStringLiteral("VELMORA_UPDATE_URL"), QStringLiteral("http://127.0.0.1:9/version.json"));
        environment.remove(QStringLiteral("VELMORA_FFMPEG"));
        // The installed program brings only Windows' own platform plugin; the offscreen one comes
        // from the Qt these tests were built with.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_PLUGIN_PATH"),
                           QDir::toNativeSeparators(QLibraryInfo::path(QLibraryInfo::PluginsPath)));
        return environment;
    }

    QString last_input_dir(const QString& user) const {
        const QByteArray settings = read_file(
            _scratch.filePath(QStringLiteral("users/") + user + QStringLiteral("/data/Velmora/settings.json")));
        return QJsonDocument::fromJson(settings).object().value(QStringLiteral("last_input_dir")).toString();
    }

    static QString open_command(const QString& key) {
        return registry_value(CLASSES + u'\\' + key + QStringLiteral("\\shell\\open\\command"));
    }

    static bool installed() { return registry_has_key(UNINSTALL_KEY.section(u'\\', 0, -2), QStringLiteral("Velmora")); }

    // What a run that failed on the way left, so that every run starts without Velmora.
    void remove_left_install() const {
        if (!installed())
            return;
        run_command(registry_value(UNINSTALL_KEY, QStringLiteral("QuietUninstallString")));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(_install_dir), PATIENCE_MS);
    }

private slots:
    void initTestCase() {
        QVERIFY(_scratch.isValid());
        QVERIFY2(QFileInfo::exists(QStringLiteral(VELMORA_SETUP)), VELMORA_SETUP);
        const QString local = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        _install_dir = local + QStringLiteral("/Programs/Velmora");
        _shortcut =
            QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) + QStringLiteral("/Velmora.lnk");
        remove_left_install();
        QVERIFY2(!registry_has_key(CLASSES, PROGID) && !QFileInfo::exists(_install_dir), "an install is left");
        _user_settings = local + QStringLiteral("/Velmora/settings.json");
        _made_user_settings = !QFileInfo::exists(_user_settings);
        if (_made_user_settings)
            write_file(_user_settings, "{\r\n  \"check_updates\": false\r\n}");
        QSettings(CLASSES + QStringLiteral("\\.mp4\\OpenWithProgids"), QSettings::NativeFormat)
            .setValue(OTHER_PROGID, QString());
        QCOMPARE(run_command(u'"' + QDir::toNativeSeparators(QStringLiteral(VELMORA_SETUP)) + QStringLiteral("\" /S")),
                 0);
    }

    void cleanupTestCase() {
        remove_left_install();
        QSettings(CLASSES + QStringLiteral("\\.mp4\\OpenWithProgids"), QSettings::NativeFormat).remove(OTHER_PROGID);
        if (_made_user_settings)
            QDir(QFileInfo(_user_settings).path()).removeRecursively();
    }

    void installs_for_the_user() {
        for (const char* file : {"velmora.exe", "velmora-cli.exe", "velmora_sound.dll", "ffmpeg/ffmpeg.exe",
                                 "ffmpeg/ffprobe.exe", "platforms/qwindows.dll", "assets/icon.ico", "uninstall.exe"})
            QVERIFY2(QFileInfo::exists(_install_dir + u'/' + QLatin1String(file)), file);
        QCOMPARE(registry_value(UNINSTALL_KEY, QStringLiteral("DisplayName")), QStringLiteral("Velmora"));
        QCOMPARE(registry_value(UNINSTALL_KEY, QStringLiteral("DisplayVersion")), APP_VERSION);
        QCOMPARE(registry_value(UNINSTALL_KEY, QStringLiteral("Publisher")), COMPANY);
        QVERIFY(same_path(registry_value(UNINSTALL_KEY, QStringLiteral("InstallLocation")), _install_dir));
        QVERIFY(registry_value(UNINSTALL_KEY, QStringLiteral("QuietUninstallString")).endsWith(QStringLiteral(" /S")));
    }

    // The shortcut's target comes up as the window: it makes the output folder, and keeps running.
    void the_start_menu_entry_starts_the_program() {
        const QFileInfo shortcut(_shortcut);
        QVERIFY2(shortcut.exists(), qPrintable(_shortcut));
        QVERIFY2(same_path(shortcut.symLinkTarget(), _install_dir + QStringLiteral("/velmora.exe")),
                 qPrintable(shortcut.symLinkTarget()));
        QProcess program;
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.setProcessEnvironment(user_environment(QStringLiteral("start")));
        program.start(shortcut.symLinkTarget(), {});
        QVERIFY2(program.waitForStarted(PATIENCE_MS), qPrintable(program.errorString()));
        const QString output = _scratch.filePath(QStringLiteral("users/start/home/Videos/Velmora"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(output).isDir() || program.state() != QProcess::Running, PATIENCE_MS);
        QVERIFY2(program.state() == QProcess::Running, program.readAll().constData());
        end_with_children(program);
    }

    void a_registered_command_opens_the_file_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("user");
        QTest::newRow("Velmora's kind of file") << PROGID << "progid";
        QTest::newRow("Velmora as an application") << APPLICATION << "application";
    }

    // As Explorer runs it for "Open with": the window reads the file, and so remembers its folder.
    void a_registered_command_opens_the_file() {
        QFETCH(QString, key);
        QFETCH(QString, user);
        const QString media_dir = _scratch.filePath(QStringLiteral("media-") + user);
        QVERIFY(QDir().mkpath(media_dir));
        const QString media = make_mp4(media_dir);
        const QString command = open_command(key);
        QVERIFY2(command.contains(QStringLiteral("\"%1\"")), qPrintable(command));
        QStringList parts =
            QProcess::splitCommand(QString(command).replace(QStringLiteral("%1"), QDir::toNativeSeparators(media)));
        QVERIFY(same_path(parts.first(), _install_dir + QStringLiteral("/velmora.exe")));
        QProcess program;
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.setProcessEnvironment(user_environment(user));
        program.start(parts.takeFirst(), parts);
        QVERIFY2(program.waitForStarted(PATIENCE_MS), qPrintable(program.errorString()));
        const QString folder = QFileInfo(media).absolutePath();
        QTRY_VERIFY_WITH_TIMEOUT(same_path(last_input_dir(user), folder) || program.state() != QProcess::Running,
                                 PATIENCE_MS);
        QVERIFY2(same_path(last_input_dir(user), folder), program.readAll().constData());
        end_with_children(program);
    }

    void every_kind_of_file_the_window_reads_opens_with_velmora() {
        const QSettings supported(CLASSES + u'\\' + APPLICATION + QStringLiteral("\\SupportedTypes"),
                                  QSettings::NativeFormat);
        for (const QString& extension : SUPPORTED_EXTENSIONS) {
            QVERIFY2(registry_has_value(CLASSES + u'\\' + extension + QStringLiteral("\\OpenWithProgids"), PROGID),
                     qPrintable(extension));
            QVERIFY2(supported.childKeys().contains(extension, Qt::CaseInsensitive), qPrintable(extension));
        }
        QCOMPARE(supported.childKeys().size(), SUPPORTED_EXTENSIONS.size());
    }

    // The uninstaller moves itself out of the folder to remove it, and ends before it is done.
    void the_uninstaller_leaves_nothing_of_the_program() {
        QCOMPARE(run_command(registry_value(UNINSTALL_KEY, QStringLiteral("QuietUninstallString"))), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(_install_dir), PATIENCE_MS);
        QTRY_VERIFY_WITH_TIMEOUT(!installed(), PATIENCE_MS);
        QVERIFY(!QFileInfo::exists(_shortcut));
        QVERIFY(!registry_has_key(CLASSES, PROGID));
        QVERIFY(!registry_has_key(CLASSES + QStringLiteral("\\Applications"), QStringLiteral("velmora.exe")));
        for (const QString& extension : SUPPORTED_EXTENSIONS)
            QVERIFY2(!registry_has_value(CLASSES + u'\\' + extension + QStringLiteral("\\OpenWithProgids"), PROGID),
                     qPrintable(extension));
        QVERIFY(registry_has_value(CLASSES + QStringLiteral("\\.mp4\\OpenWithProgids"), OTHER_PROGID));
        QVERIFY2(QFileInfo::exists(_user_settings), "the user's settings are gone");
    }
};

VELMORA_TEST_MAIN(TestInstaller)
#include "test_installer.moc"
