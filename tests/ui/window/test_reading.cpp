// Reading a file beside the window: the window stays usable while ffprobe runs, and the user can
// always get out of a read that does not end.
#include "gui_fixture.h"

#include "config.h"
#include "files.h"
#include "media_fixtures.h"
#include "processes.h"
#include "qtest_main.h"
#include "standin.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

using namespace velmora;
using namespace velmora::testing;

class TestReading : public GuiFixture {
    Q_OBJECT
private slots:
    void init() { open_window(); }
    void cleanup() { close_window(); }

    void the_window_stays_usable_while_a_file_is_read();
    void loading_another_file_replaces_the_read();
    void escape_abandons_the_read();
    void closing_the_window_ends_the_read();
    void export_waits_for_the_read();
    void a_slow_read_asks_whether_to_wait();
    void the_question_goes_when_the_read_ends();
    void a_pipe_named_like_media_is_refused_at_once();
    void what_the_file_is_when_it_cannot_be_read_data();
    void what_the_file_is_when_it_cannot_be_read();

private:
    QString started() const { return scratch_path("ffprobe-started"); }
    QString go() const { return scratch_path("ffprobe-go"); }

    // Opens the window again with an ffprobe that notes its process id, waits until go() exists,
    // and then becomes the real ffprobe.
    void use_held_ffprobe(const Steps& hold = {}) {
        const QString tools = scratch_path("tools");
        write_standin(tools, FFMPEG_FILE, Steps().exec(QStandardPaths::findExecutable("ffmpeg")));
        Steps steps = hold;
        write_standin(tools, FFPROBE_FILE,
                      steps.pid_to(started()).wait_for(go()).exec(QStandardPaths::findExecutable("ffprobe")));
        Settings settings = default_settings();
        settings["ffmpeg_path"] = QDir::toNativeSeparators(tools).toStdString();
        reopen_window(settings);
    }

    qint64 wait_for_ffprobe() {
        [&] { QTRY_VERIFY_WITH_TIMEOUT(pid_in(started()) > 0, PATIENCE_MS); }();
        return pid_in(started());
    }
};

void TestReading::the_window_stays_usable_while_a_file_is_read() {
    // Under the old probe the drop itself took this long, and returned with the file loaded.
    use_held_ffprobe(Steps().sleep(1500));
    QVERIFY(write_file(go()));
    const QString clip = make_mp4(media_dir(), "clip.mp4", 2.0);
    drop_without_waiting({clip});
    QVERIFY(reading());
    QCOMPARE(text_of("status_label"), QStringLiteral("Reading clip.mp4…"));
    QCOMPARE(text_of("file_name_label"), QStringLiteral("No file loaded"));
    type_into("start_entry", "1");
    QCOMPARE(text_of("start_entry"), QStringLiteral("1"));
    wait_until_read();
    QCOMPARE(text_of("file_name_label"), QStringLiteral("clip.mp4"));
    QCOMPARE(text_of("status_label"), QStringLiteral("Loaded clip.mp4"));
    QVERIFY(boxes().isEmpty());
}

void TestReading::loading_another_file_replaces_the_read() {
    use_held_ffprobe();
    const QString first = make_mp4(media_dir(), "first.mp4", 2.0);
    const QString second = make_mp4(media_dir(), "second.mp4", 3.0);
    drop_without_waiting({first});
    const qint64 first_ffprobe = wait_for_ffprobe();
    QVERIFY(QFile::remove(started()));
    drop_without_waiting({second});
    QCOMPARE(text_of("status_label"), QStringLiteral("Reading second.mp4…"));
    QTRY_VERIFY_WITH_TIMEOUT(process_is_gone(first_ffprobe), PATIENCE_MS);
    wait_for_ffprobe();
    QVERIFY(write_file(go()));
    wait_until_read();
    QCOMPARE(text_of("file_name_label"), QStringLiteral("second.mp4"));
    QCOMPARE(text_of("status_label"), QStringLiteral("Loaded second.mp4"));
    QVERIFY(boxes().isEmpty());
}

void TestReading::escape_abandons_the_read() {
    use_held_ffprobe();
    QVERIFY(write_file(go()));
    load(make_mp4(media_dir(), "before.mp4", 2.0));
    // The keyframes and what the frame-accurate option needs are read through that ffprobe too.
    wait_for_keyframes();
    QVERIFY(QFile::remove(go()) && QFile::remove(started()));
    drop_without_waiting({make_mp4(media_dir(), "clip.mp4", 2.0)});
    const qint64 ffprobe = wait_for_ffprobe();
    QTest::keyClick(&window(), Qt::Key_Escape);
    QVERIFY(!reading());
    QCOMPARE(text_of("status_label"), QStringLiteral("Loaded before.mp4"));
    QTRY_VERIFY_WITH_TIMEOUT(process_is_gone(ffprobe), PATIENCE_MS);
    QCOMPARE(text_of("file_name_label"), QStringLiteral("before.mp4"));
    QVERIFY(boxes().isEmpty());
}

void TestReading::closing_the_window_ends_the_read() {
    use_held_ffprobe();
    drop_without_waiting({make_mp4(media_dir(), "clip.mp4", 2.0)});
    const qint64 ffprobe = wait_for_ffprobe();
    window().close();
    QTRY_VERIFY_WITH_TIMEOUT(process_is_gone(ffprobe), PATIENCE_MS);
    QVERIFY(!reading());
}

// Until the new file is read, the range and the file on show are those of the one before.
void TestReading::export_waits_for_the_read() {
    use_held_ffprobe();
    QVERIFY(write_file(go()));
    load(make_mp4(media_dir(), "before.mp4", 2.0));
    wait_for_keyframes();
    QVERIFY(QFile::remove(go()));
    drop_without_waiting({make_mp4(media_dir(), "chosen.mp4", 2.0)});
    press_widget(find<QPushButton>("run_btn"));
    QTRY_COMPARE(boxes().size(), 1);
    QCOMPARE(boxes().first().title, QStringLiteral("Still reading"));
    QCOMPARE(boxes().first().text,
             QStringLiteral("Velmora is still reading chosen.mp4. Export once it is loaded, or press Escape "
                            "to stop reading it."));
    QVERIFY(footer_is_idle());
    QVERIFY(!QDir(output_dir()).exists() || QDir(output_dir()).isEmpty());
    QVERIFY(reading());
}

void TestReading::a_slow_read_asks_whether_to_wait() {
    use_held_ffprobe();
    answer_next_box(QMessageBox::Yes);
    answer_next_box(QMessageBox::No);
    drop_without_waiting({make_mp4(media_dir(), "clip.mp4", 2.0)});
    const qint64 ffprobe = wait_for_ffprobe();
    // The patience is shortened only once ffprobe runs (which restarts its timer): on a loaded
    // machine ffprobe may take longer to start than the short one, and "Give up" would then come
    // before there is an ffprobe to end.
    find<QTimer>("read_patience")->setInterval(200);
    QTRY_COMPARE_WITH_TIMEOUT(boxes().size(), 2, PATIENCE_MS);
    for (const SeenBox& asked : boxes()) {
        QCOMPARE(asked.title, QStringLiteral("Still reading"));
        QCOMPARE(asked.text, QStringLiteral("Velmora is still reading clip.mp4. It may be on a slow or "
                                            "disconnected drive.\n\nKeep waiting?"));
    }
    // "Give up" ends the read and its ffprobe, and leaves the window as it was.
    QVERIFY(!reading());
    QTRY_VERIFY_WITH_TIMEOUT(process_is_gone(ffprobe), PATIENCE_MS);
    QCOMPARE(text_of("status_label"), QStringLiteral("Ready"));
    QCOMPARE(text_of("file_name_label"), QStringLiteral("No file loaded"));
    QCOMPARE(boxes().size(), 2);
}

void TestReading::the_question_goes_when_the_read_ends() {
    use_held_ffprobe();
    find<QTimer>("read_patience")->setInterval(200);
    leave_next_box_open();
    drop_without_waiting({make_mp4(media_dir(), "clip.mp4", 2.0)});
    QTRY_COMPARE_WITH_TIMEOUT(boxes().size(), 1, PATIENCE_MS);
    QVERIFY(write_file(go()));
    wait_until_read();
    QCOMPARE(text_of("file_name_label"), QStringLiteral("clip.mp4"));
    QTRY_VERIFY_WITH_TIMEOUT(!window().findChild<QMessageBox*>(), PATIENCE_MS);
    QCOMPARE(boxes().size(), 1);
}

// Opening a pipe waits until something writes into it; the window never opens one.
void TestReading::a_pipe_named_like_media_is_refused_at_once() {
#ifdef Q_OS_WIN
    QSKIP("Windows has no named pipes among the files of a folder");
#else
    const QString pipe = QDir(media_dir()).filePath("clip.mp4");
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    drop_files({pipe});
    QCOMPARE(boxes().size(), 1);
    QCOMPARE(boxes().first().title, QStringLiteral("Cannot open file"));
    QCOMPARE(boxes().first().text, QStringLiteral("clip.mp4 is a device or pipe, not a file."));
    QCOMPARE(text_of("status_label"), QStringLiteral("Ready"));
#endif
}

void TestReading::what_the_file_is_when_it_cannot_be_read_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty file") << "empty.mp4"
                                << "empty.mp4 is empty.";
    QTest::newRow("text") << "notes.mp4"
                          << "notes.mp4 is not an audio or video file FFmpeg can read.";
}

void TestReading::what_the_file_is_when_it_cannot_be_read() {
    QFETCH(QString, name);
    const QString path = QDir(media_dir()).filePath(name);
    QVERIFY(write_file(path, name == "notes.mp4" ? QByteArray("Shopping list\n") : QByteArray()));
    load(make_mp4(media_dir(), "good.mp4", 2.0));
    drop_files({path});
    QCOMPARE(boxes().size(), 1);
    QCOMPARE(boxes().first().title, QStringLiteral("Cannot open file"));
    QTEST(boxes().first().text, "message");
    QCOMPARE(text_of("file_name_label"), QStringLiteral("good.mp4"));
    QCOMPARE(text_of("status_label"), QStringLiteral("Loaded good.mp4"));
}

VELMORA_TEST_MAIN(TestReading)
#include "test_reading.moc"
