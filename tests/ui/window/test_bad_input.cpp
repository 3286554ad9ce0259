// Files, names, folders and installations that are not what they should be, through the real
// window and the real programs: the user learns what is wrong, no file is changed or overwritten,
// and the window carries on.
#include "gui_fixture.h"

#include "config.h"
#include "environment.h"
#include "files.h"
#include "media_fixtures.h"
#include "platform.h"
#include "qtest_main.h"
#include "scratch_mount.h"
#include "seconds_slider.h"
#include "settings_dialog.h"
#include "standin.h"
#include "theme.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace velmora;
using namespace velmora::testing;

namespace {

const QByteArray EARLIER_EXPORT = "the bytes of an earlier export, which must survive\n";
// Room for the header of a one-second trim but not for the rest of it.
constexpr qint64 NEARLY_FULL_ROOM = 12 * 1024;
constexpr qint64 SMALL_FILE_SYSTEM = 64 * 1024;

QByteArray digest_of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// An earlier export under the name this one would take first, so that it must take the next.
QString place_earlier_export(const QString& dir, const QString& name) {
    const QString path = QDir(dir).filePath(name);
    return write_file(path, EARLIER_EXPORT) ? path : QString();
}

// Takes all but room bytes of the free space on the file system that holds dir.
bool fill_leaving(const QString& dir, qint64 room) {
    const qint64 available = QStorageInfo(dir).bytesAvailable();
    return available >= room && write_file(QDir(dir).filePath("filler"), QByteArray(available - room, 'f'));
}

// Permission bits stop everyone but root, who needs a file system mounted read-only. On Windows
// they are the folder's read-only attribute, which stops no one from writing into it.
bool permissions_stop_writes() {
#ifdef Q_OS_WIN
    return false;
#else
    return ::geteuid() != 0;
#endif
}

// What the window shows about the loaded file and the range: a refused file changes none of it.
QStringList shown_state(const VelmoraApp& window) {
    QStringList shown;
    for (const char* name : {"file_name_label", "file_meta_label", "start_entry", "end_entry", "duration_label",
                             "status_label", "output_label"}) {
        const QObject* control = window.findChild<QObject*>(name);
        shown << QStringLiteral("%1=%2").arg(name, control ? control->property("text").toString() : "?");
    }
    for (const char* name : {"start_slider", "end_slider"}) {
        const auto* slider = window.findChild<SecondsSlider*>(name);
        shown << QStringLiteral("%1=%2").arg(name).arg(slider ? slider->seconds() : -1.0);
    }
    shown << "format=" + window.findChild<QComboBox*>("format_menu")->currentText();
    return shown;
}

} // namespace

class TestBadInput : public GuiFixture {
    Q_OBJECT
private slots:
    void init() { open_window(); }
    void cleanup();

    void files_that_are_not_media_are_refused_data();
    void files_that_are_not_media_are_refused();
    void awkward_names_load_and_export_data();
    void awkward_names_load_and_export();
    void unusable_output_folders_are_reported_data();
    void unusable_output_folders_are_reported();
    void missing_programs_are_reported_data();
    void missing_programs_are_reported();
    void missing_ffmpeg_offers_settings();

private:
    std::unique_ptr<ScratchMount> _mount;
    std::optional<ScopedEnvironment> _search_path;
    QString _locked_folder;

    void open_input(const QString& path, bool through_dialog) {
        if (through_dialog) {
            pick_file(path);
            activate_window();
        } else {
            drop_files({path});
        }
    }
    // The status line holds the message on one line.
    bool status_shows_failure(const QString& message) const {
        const QString status = text_of("status_label");
        return status.startsWith(message.section(u'\n', 0, 0)) && !status.contains(u'\n') &&
               text_color_of("status_label") == ERROR;
    }
    // Unmounts, unlocks or removes whatever made the output folder unusable.
    void free_output_folder();
    // The test's search path, until cleanup puts the old one back.
    void set_search_path(const QByteArray& path) { _search_path.emplace("PATH", path); }
    // A folder with a stand-in for one program that runs the installed one.
    QString tools_with(const QString& program) const {
        const QString dir = scratch_path("tools");
        write_standin(dir, program, Steps().exec(QStandardPaths::findExecutable(program)));
        return dir;
    }
};

void TestBadInput::free_output_folder() {
    _mount.reset();
    if (!_locked_folder.isEmpty())
        QFile::setPermissions(_locked_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    _locked_folder.clear();
    if (QFileInfo(output_dir()).isFile())
        QFile::remove(output_dir());
}

void TestBadInput::cleanup() {
    _search_path.reset();
    free_output_folder();
    close_window();
}

void TestBadInput::files_that_are_not_media_are_refused_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("truncated_mp4");
    QTest::addColumn<bool>("through_dialog");
    QTest::addColumn<QString>("message");
    const QString not_media = QStringLiteral("bad.mp4 is not an audio or video file FFmpeg can read.");
    QTest::newRow("zero bytes") << QByteArray() << false << false << "bad.mp4 is empty.";
    QTest::newRow("text named .mp4") << QByteArray("Shopping list:\r\n- milk\r\n") << false << false << not_media;
    QTest::newRow("text named .mp4, picked under All files")
        << QByteArray("Shopping list:\r\n- milk\r\n") << false << true << not_media;
    QTest::newRow("mp4 cut short") << QByteArray() << true << false << not_media;
}

void TestBadInput::files_that_are_not_media_are_refused() {
    QFETCH(QByteArray, content);
    QFETCH(bool, truncated_mp4);
    QFETCH(bool, through_dialog);
    const QString good = make_mp4(media_dir(), "good.mp4", 2.0);
    QString bad = QDir(media_dir()).filePath("bad.mp4");
    if (truncated_mp4)
        bad = make_damaged(media_dir(), "bad.mp4");
    else
        QVERIFY(write_file(bad, content));
    QVERIFY(QDir().mkpath(output_dir()));
    const QString earlier = place_earlier_export(output_dir(), "good_trim.mp4");
    QVERIFY(!earlier.isEmpty());
    const QByteArray good_digest = digest_of(good);
    const QByteArray bad_digest = digest_of(bad);
    const QByteArray earlier_digest = digest_of(earlier);

    drop_files({good});
    set_range("0.5", "1.5");
    const QStringList before = shown_state(window());
    open_input(bad, through_dialog);

    QCOMPARE(boxes().size(), 1);
    QCOMPARE(boxes().first().icon, QMessageBox::Critical);
    QCOMPARE(boxes().first().title, QStringLiteral("Cannot open file"));
    QTEST(boxes().first().text, "message");
    QCOMPARE(shown_state(window()), before);
    QCOMPARE(digest_of(bad), bad_digest);

    // The file loaded before is still the one that is exported.
    const SeenBox done = export_and_wait();
    QCOMPARE(done.title, QStringLiteral("Export complete"));
    const QString output = QDir::toNativeSeparators(QDir(output_dir()).filePath("good_trim_1.mp4"));
    QVERIFY2(done.text.contains(output), qPrintable(done.text));
    QCOMPARE(digest_of(earlier), earlier_digest);
    QCOMPARE(digest_of(good), good_digest);
}

void TestBadInput::awkward_names_load_and_export_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("through_dialog");
    // The name as the window shows it, in its labels, its status line and its boxes.
    QTest::addColumn<QString>("shown");
    const auto add = [](const char* row, const QString& name, bool through_dialog, const QString& shown = {}) {
        QTest::newRow(row) << name << through_dialog << (shown.isEmpty() ? name : shown);
    };
    add("spaces", "my holiday  clip .mp4", false);
#ifdef Q_OS_WIN
    // Windows file names cannot hold a double quote, a question mark or a line break.
    add("quotes", "it's a 'quoted' clip.mp4", false);
    add("characters with a meaning in addresses", "100% #1 &.mp4", false);
#else
    add("quotes", "it's a \"quoted\" clip.mp4", false);
    add("characters with a meaning in addresses", "100% #1 ?.mp4", false);
    add("a line feed", "invoice\ngpj.mp4", false, "invoice⏎gpj.mp4");
#endif
    add("leading hyphen, dropped", "-clip.mp4", false);
    add("leading hyphen, picked", "-clip.mp4", true);
    add("outside ASCII, dropped", QStringLiteral("Grüße – 日本語 🎬.mp4"), false);
    add("outside ASCII, picked", QStringLiteral("Grüße – 日本語 🎬.mp4"), true);
    add("200 characters", QString(196, u'n') + ".mp4", false);
    // Taken out of the name, the override left the box naming "invoicegpj_trim_1.mp4", a file that
    // is not there; left in, it turns the rest of the name around.
    add("a right-to-left override", "invoice\u202Egpj.mp4", false, "invoice⟨U+202E⟩gpj.mp4");
}

void TestBadInput::awkward_names_load_and_export() {
    QFETCH(QString, name);
    QFETCH(bool, through_dialog);
    QFETCH(QString, shown);
    const QString input = copy_as(make_mp4(media_dir(), "source.mp4", 2.0), media_dir(), name);
    const QString stem = name.chopped(4);
    QVERIFY(QDir().mkpath(output_dir()));
    const QString earlier = place_earlier_export(output_dir(), stem + "_trim.mp4");
    QVERIFY(!earlier.isEmpty());
    const QByteArray input_digest = digest_of(input);
    const QByteArray earlier_digest = digest_of(earlier);

    open_input(input, through_dialog);
    QVERIFY2(boxes().isEmpty(), qPrintable(boxes().isEmpty() ? QString() : boxes().first().text));
    QCOMPARE(text_of("file_name_label"), shown);
    QCOMPARE(text_of("status_label"), "Loaded " + shown);
    QVERIFY2(text_of("file_meta_label").startsWith(QStringLiteral("Duration 00:02")),
             qPrintable(text_of("file_meta_label")));

    set_range("0", "1");
    const QString output = QDir(output_dir()).filePath(stem + "_trim_1.mp4");
    const SeenBox done = export_and_wait();
    QCOMPARE(done.title, QStringLiteral("Export complete"));
    const QString shown_output = shown.chopped(4) + "_trim_1.mp4";
    QCOMPARE(done.text, "Saved to:\n" + QDir::toNativeSeparators(QDir(output_dir()).filePath(shown_output)) +
                            "\n\nOpen output folder?");
    QCOMPARE(text_of("status_label"), "Saved to " + shown_output);
    QCOMPARE(probed_codec_types(output), (QStringList{"video", "audio"}));
    const double length = probed_duration(output);
    QVERIFY2(length > 0.5 && length < 1.6, qPrintable(QString::number(length)));
    QCOMPARE(digest_of(earlier), earlier_digest);
    QCOMPARE(digest_of(input), input_digest);
}

void TestBadInput::unusable_output_folders_are_reported_data() {
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("reason");
    QTest::newRow("read-only folder") << "read-only"
                                      << "Read-only file system";
    QTest::newRow("folder is a file") << "file"
                                      << "Not a directory";
    QTest::newRow("full file system") << "full"
                                      << "No space left on device";
    QTest::newRow("nearly full file system") << "nearly full"
                                             << "No space left on device";
}

void TestBadInput::unusable_output_folders_are_reported() {
    QFETCH(QString, place);
    QFETCH(QString, reason);
    const QString input = make_mp4(media_dir(), "clip.mp4", 2.0);
    const QByteArray input_digest = digest_of(input);
    const bool by_permissions = place == "read-only" && permissions_stop_writes();
    if (by_permissions)
        reason = "Permission denied";
    QString earlier;
    if (place == "file") {
        QVERIFY(write_file(output_dir(), EARLIER_EXPORT));
        earlier = output_dir();
    } else {
        QVERIFY(QDir().mkpath(output_dir()));
        if (!by_permissions) {
            _mount = ScratchMount::tmpfs_on(output_dir(), SMALL_FILE_SYSTEM);
            if (!_mount)
                QSKIP("This machine does not let the test mount a small file system.");
        }
        earlier = place_earlier_export(output_dir(), "clip_trim.mp4");
        QVERIFY(!earlier.isEmpty());
        if (by_permissions) {
            _locked_folder = output_dir();
            QVERIFY(QFile::setPermissions(_locked_folder, QFile::ReadOwner | QFile::ExeOwner));
        } else if (place == "read-only") {
            QVERIFY(_mount->make_read_only());
        } else {
            QVERIFY(fill_leaving(output_dir(), place == "full" ? 0 : NEARLY_FULL_ROOM));
        }
    }
    const QByteArray earlier_digest = digest_of(earlier);

    drop_files({input});
    set_range("0", "1");
    const SeenBox failed = export_and_wait();
    QCOMPARE(digest_of(earlier), earlier_digest);
    QCOMPARE(digest_of(input), input_digest);
    // Nothing of the failed export is left beside the earlier one.
    if (place != "file") {
        QStringList left = output_entries();
        left.removeAll("filler");
        QCOMPARE(left, QStringList{"clip_trim.mp4"});
    }
    QVERIFY(footer_is_idle());
    QCOMPARE(failed.title, QStringLiteral("Export failed"));
    QCOMPARE(failed.icon, QMessageBox::Critical);
    QVERIFY2(failed.text.contains(reason), qPrintable(failed.text));
    // A folder that cannot be created stops the export before it starts: only the box tells.
    if (QByteArray(QTest::currentDataTag()) == "folder is a file")
        QCOMPARE(text_of("status_label"), QStringLiteral("Loaded ") + QFileInfo(input).fileName());
    else
        QVERIFY2(status_shows_failure(failed.text), qPrintable(text_of("status_label")));

    // Once the user has given the folder back, the same window exports into it.
    free_output_folder();
    const SeenBox done = export_and_wait();
    QCOMPARE(done.title, QStringLiteral("Export complete"));
    QCOMPARE(probed_codec_types(done.text.section(u'\n', 1, 1)), (QStringList{"video", "audio"}));
}

void TestBadInput::missing_programs_are_reported_data() {
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("missing");
    QTest::newRow("chosen folder has ffmpeg only, none on the search path") << "ffmpeg only"
                                                                            << "ffprobe";
    QTest::newRow("search path has ffprobe only") << "ffprobe on path"
                                                  << "ffmpeg";
    QTest::newRow("chosen folder's ffmpeg is a folder") << "ffmpeg is a folder"
                                                        << "ffmpeg";
}

void TestBadInput::missing_programs_are_reported() {
    QFETCH(QString, installed);
    QFETCH(QString, missing);
    const QString input = make_mp4(media_dir(), "clip.mp4", 2.0);
    QVERIFY(QDir().mkpath(output_dir()));
    const QString earlier = place_earlier_export(output_dir(), "clip_trim.mp4");
    QVERIFY(!earlier.isEmpty());
    const QByteArray input_digest = digest_of(input);
    const QByteArray earlier_digest = digest_of(earlier);

    Settings settings = default_settings();
    if (installed == "ffmpeg only") {
        settings["ffmpeg_path"] = QDir::toNativeSeparators(tools_with(FFMPEG_FILE)).toStdString();
        set_search_path({});
    } else if (installed == "ffprobe on path") {
        set_search_path(QFile::encodeName(tools_with(FFPROBE_FILE)));
    } else {
        // Any entry named ffmpeg makes the folder the chosen one, even one that cannot run.
        const QString tools = tools_with(FFPROBE_FILE);
        QVERIFY(QDir(tools).mkdir(FFMPEG_FILE));
        settings["ffmpeg_path"] = QDir::toNativeSeparators(tools).toStdString();
        set_search_path({});
    }
    reopen_window(settings);
    // The box names the program that is missing and where it was looked for; nothing runs.
    const QString named = "Velmora cannot find " + program_file(missing) + ", which it needs";

    drop_files({input});
    QCOMPARE(boxes().size(), 1);
    QCOMPARE(boxes().first().title, QStringLiteral("FFmpeg not found"));
    QCOMPARE(boxes().first().icon, QMessageBox::Warning);
    QVERIFY2(boxes().first().text.startsWith(named) && boxes().first().text.endsWith("Open Settings to choose the "
                                                                                     "FFmpeg folder?"),
             qPrintable(boxes().first().text));
    QVERIFY(footer_is_idle());
    QCOMPARE(text_of("file_name_label"), QStringLiteral("No file loaded"));
    QCOMPARE(digest_of(earlier), earlier_digest);
    QCOMPARE(digest_of(input), input_digest);
}

// Yes in the box opens Settings, where the FFmpeg folder is chosen.
void TestBadInput::missing_ffmpeg_offers_settings() {
    const QString input = make_mp4(media_dir(), "clip.mp4", 1.0);
    set_search_path({});
    reopen_window(default_settings());
    bool settings_shown = false;
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<SettingsDialog*>(top); dialog && dialog->isVisible()) {
                settings_shown = true;
                dialog->close();
            }
        }
    });
    closer.start(20);
    answer_next_box(QMessageBox::Yes);
    drop_files({input});
    QTRY_VERIFY_WITH_TIMEOUT(settings_shown, PATIENCE_MS);
    QCOMPARE(boxes().size(), 1);
    QCOMPARE(boxes().first().title, QStringLiteral("FFmpeg not found"));
}

VELMORA_TEST_MAIN(TestBadInput)
#include "test_bad_input.moc"
