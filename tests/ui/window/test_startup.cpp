// Start-up when the folders it needs cannot be created: the window opens, says once what is
// wrong and where, and the actions that need the folder say so again when used. The program
// itself, started as a user starts it, stays up in the same cases, and when two copies start at
// once on a first start.
#include "gui_fixture.h"

#include "config.h"
#include "environment.h"
#include "files.h"
#include "media_fixtures.h"
#include "platform.h"
#include "qtest_main.h"
#include "scratch_mount.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <memory>
#include <optional>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace velmora;
using namespace velmora::testing;

namespace {

// How long a started program is watched for an abort that must not come.
constexpr int STAYS_UP_MS = 2000;
const QString FOLDER_TITLE = QStringLiteral("Cannot create folder");

} // namespace

class TestStartup : public GuiFixture {
    Q_OBJECT
private slots:
    void init() { use_scratch_folders(); }
    void cleanup();

    void window_opens_when_a_folder_cannot_be_created_data();
    void window_opens_when_a_folder_cannot_be_created();
    void a_damaged_settings_file_is_kept_aside_and_said_once_data();
    void a_damaged_settings_file_is_kept_aside_and_said_once();
    void the_program_stays_up_data();
    void the_program_stays_up();
    void a_file_named_on_the_command_line_is_opened();

private:
    QString videos_folder() const { return QDir(home_dir()).filePath("Videos"); }
    QString output_folder() const { return QDir(videos_folder()).filePath("Velmora"); }
    QString data_below_a_file() const { return scratch_path("blocker/AppData"); }

    // Makes the folder of this kind impossible; false when this machine cannot.
    bool break_folder(const QString& kind) {
        if (kind == "Videos is a file")
            return write_file(videos_folder(), "a file where a folder belongs");
        if (kind == "home folder not writable") {
#ifdef Q_OS_WIN
            return false; // permission bits do not keep a Windows user from writing
#else
            // Permission bits stop everyone but root, who needs a file system mounted read-only.
            if (::geteuid() != 0)
                return QFile::setPermissions(home_dir(), QFile::ReadOwner | QFile::ExeOwner);
            _mount = ScratchMount::tmpfs_on(home_dir(), 64 * 1024);
            return _mount && _mount->make_read_only();
#endif
        }
        _data_variable.emplace("LOCALAPPDATA", data_below_a_file().toUtf8());
        return write_file(scratch_path("blocker"), "a file where a folder belongs");
    }

    std::unique_ptr<ScratchMount> _mount;
    std::optional<ScopedEnvironment> _data_variable;
};

void TestStartup::cleanup() {
    _mount.reset();
    _data_variable.reset();
    QFile::setPermissions(home_dir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    close_window();
}

void TestStartup::window_opens_when_a_folder_cannot_be_created_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("reason");
    QTest::newRow("Videos is a file") << "output"
                                      << "Not a directory";
#ifndef Q_OS_WIN
    const bool root = ::geteuid() == 0;
    QTest::newRow("home folder not writable") << "output" << (root ? "Read-only file system" : "Permission denied");
#endif
    QTest::newRow("data folder below a file") << "data"
                                              << "Not a directory";
}

void TestStartup::window_opens_when_a_folder_cannot_be_created() {
    QFETCH(QString, folder);
    QFETCH(QString, reason);
    // Settings without an output folder, so that the default one is the folder in use.
    if (folder == "output")
        save_settings(Settings{{"check_updates", false}});
    if (!break_folder(QString::fromUtf8(QTest::currentDataTag())))
        QSKIP("This machine does not let the test make the home folder read-only.");
    const QString path =
        QDir::toNativeSeparators(folder == "output" ? output_folder() : QDir(data_below_a_file()).filePath("Velmora"));
    const QString problem = QStringLiteral("Cannot create the folder %1: %2").arg(path, reason);

    open_window(std::nullopt);
    QTRY_COMPARE(boxes().size(), 1);
    QCOMPARE(boxes().first().icon, QMessageBox::Warning);
    QCOMPARE(boxes().first().title, FOLDER_TITLE);
    QVERIFY2(boxes().first().text.startsWith(problem), qPrintable(boxes().first().text));
    if (folder == "output") {
        QCOMPARE(text_of("output_label"), path);
        load(make_mp4(media_dir(), "clip.mp4", 1.0));
        set_range("0", "0.5");
        const SeenBox failed = export_and_wait();
        QCOMPARE(failed.title, QStringLiteral("Export failed"));
        QVERIFY2(failed.text.startsWith(problem), qPrintable(failed.text));
    } else {
        press("Settings");
        QTRY_COMPARE(boxes().size(), 2);
        QCOMPARE(boxes().last().title, QStringLiteral("Settings"));
        QVERIFY2(boxes().last().text.startsWith(problem), qPrintable(boxes().last().text));
        // Picking and reading files goes on without the settings.
        pick_file(make_mp4(media_dir(), "clip.mp4", 1.0));
        QCOMPARE(text_of("file_name_label"), QStringLiteral("clip.mp4"));
    }
    QCOMPARE(boxes().size(), 2);
}

void TestStartup::a_damaged_settings_file_is_kept_aside_and_said_once_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("long_json"); // the size of a file of valid JSON instead, when above 0
    QTest::addColumn<QString>("reason");
    const QByteArray settings = R"({"check_updates": false, "output_dir": "/elsewhere"})";
    QTest::newRow("20 MB") << QByteArray() << qint64(20'000'000) << "is larger than 1 MiB";
    QTest::newRow("byte-order mark") << "\xEF\xBB\xBF" + settings << qint64(0) << "starts with a byte-order mark";
    QTest::newRow("not JSON") << settings.chopped(1) << qint64(0) << "is not valid JSON";
    QTest::newRow("JSON array") << "[" + settings + "]" << qint64(0) << "holds no JSON object";
}

// The window starts with the defaults and says once where the file went; nothing of it is read,
// and the next change writes a new file beside it.
void TestStartup::a_damaged_settings_file_is_kept_aside_and_said_once() {
    QFETCH(QByteArray, content);
    QFETCH(qint64, long_json);
    QFETCH(QString, reason);
    QVERIFY(long_json > 0 ? write_long_settings(settings_file(), long_json) : write_file(settings_file(), content));
    const qint64 size = QFileInfo(settings_file()).size();

    open_window(std::nullopt);
    QTRY_COMPARE(boxes().size(), 1);
    const QDir data(data_dir());
    const QStringList kept = data.entryList({"settings.json.damaged-*"});
    QCOMPARE(kept.size(), 1);
    QCOMPARE(boxes().first().icon, QMessageBox::Warning);
    QCOMPARE(boxes().first().title, QStringLiteral("Settings not read"));
    QCOMPARE(boxes().first().text,
             QStringLiteral("The settings file %1 %2, so Velmora starts with its default settings. The file was kept "
                            "as %3.")
                 .arg(QDir::toNativeSeparators(settings_file()), reason,
                      QDir::toNativeSeparators(data.filePath(kept.first()))));
    QCOMPARE(text_of("output_label"), QDir::toNativeSeparators(output_folder()));
    QCOMPARE(QFileInfo(data.filePath(kept.first())).size(), size);
    if (long_json == 0)
        QCOMPARE(read_file(data.filePath(kept.first())), content);

    const QString chosen = scratch_path("chosen");
    QVERIFY(QDir().mkpath(chosen));
    pick_in_next_dialog(chosen);
    press("Browse");
    QCOMPARE(read_file(settings_file()),
             native_lines("{\n  \"output_dir\": \"" + QDir::toNativeSeparators(chosen).toUtf8().replace("\\", "\\\\") +
                          "\"\n}"));
    QCOMPARE(QFileInfo(data.filePath(kept.first())).size(), size);
    QCOMPARE(boxes().size(), 1);
}

void TestStartup::the_program_stays_up_data() {
    QTest::addColumn<int>("copies");
    QTest::newRow("Videos is a file") << 1;
    QTest::newRow("data folder below a file") << 1;
    QTest::newRow("two copies at once on a first start") << 2;
}

void TestStartup::the_program_stays_up() {
    QFETCH(int, copies);
    const QString tag = QString::fromUtf8(QTest::currentDataTag());
    if (copies == 1)
        QVERIFY(break_folder(tag));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home_dir());
    environment.insert("LOCALAPPDATA", qEnvironmentVariable("LOCALAPPDATA"));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // Nothing answers there: the start-up check, on without settings, fails at once and quietly.
    environment.insert("VELMORA_UPDATE_URL", "http://127.0.0.1:9/version.json");
    std::vector<std::unique_ptr<QProcess>> programs;
    for (int copy = 0; copy < copies; ++copy) {
        programs.push_back(std::make_unique<QProcess>());
        programs.back()->setProcessEnvironment(environment);
        programs.back()->start(QStringLiteral(VELMORA_PROGRAM), {});
    }
    // Start-up has got past the folders once the one it can create is there.
    const QString created =
        tag == "Videos is a file" ? QDir(qEnvironmentVariable("LOCALAPPDATA")).filePath("Velmora") : output_folder();
    for (const auto& program : programs) {
        QVERIFY2(program->waitForStarted(PATIENCE_MS), qPrintable(program->errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(created).isDir() || program->state() == QProcess::NotRunning, PATIENCE_MS);
    }
    for (const auto& program : programs) {
        // waitForFinished() is false for a program that has ended already, too.
        program->waitForFinished(STAYS_UP_MS);
        QVERIFY2(program->state() == QProcess::Running,
                 qPrintable("velmora ended by itself:\n" + QString::fromUtf8(program->readAllStandardError())));
        program->kill();
        program->waitForFinished(PATIENCE_MS);
    }
    if (copies == 2) {
        QVERIFY(QFileInfo(output_folder()).isDir());
        QVERIFY(QFileInfo(QDir(qEnvironmentVariable("LOCALAPPDATA")).filePath("Velmora")).isDir());
    }
}

// As a file manager's "Open with" starts it: the window reads the file at once, and remembers its
// folder as every loaded file's, which is how the test sees it from outside.
void TestStartup::a_file_named_on_the_command_line_is_opened() {
    const QString clip = make_mp4(media_dir(), "opened.mp4", 1.0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home_dir());
    environment.insert("LOCALAPPDATA", qEnvironmentVariable("LOCALAPPDATA"));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("VELMORA_UPDATE_URL", "http://127.0.0.1:9/version.json");
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(VELMORA_PROGRAM), {clip});
    QVERIFY2(program.waitForStarted(PATIENCE_MS), qPrintable(program.errorString()));
    const auto remembered = [] { return load_user_settings().last_input_dir.value_or(QString()); };
    QTRY_VERIFY_WITH_TIMEOUT(!remembered().isEmpty() || program.state() == QProcess::NotRunning, PATIENCE_MS);
    QCOMPARE(remembered(), QDir::toNativeSeparators(QFileInfo(clip).absolutePath()));
    program.kill();
    program.waitForFinished(PATIENCE_MS);
}

VELMORA_TEST_MAIN(TestStartup)
#include "test_startup.moc"
