// A program killed while it saves its settings must leave the old file or the new one, never a
// cut or empty one. The saving process is this test program itself, started with --save-loop:
// it saves two large maps in turn until the test kills it at a random moment.

#include "config.h"
#include "qtest_main.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace velmora;

namespace {

const char* const SAVE_LOOP = "--save-loop";
// The saver marks the start and the end of every save on its output, so the test knows which
// save the kill interrupted.
const char SAVE_STARTS = '+';
const char SAVE_ENDS = '-';

// Large enough that writing one takes a moment, and with characters that are written escaped.
Settings big_settings(const QString& filler, bool check_updates) {
    Settings settings = Settings::object();
    settings["output_dir"] = filler.repeated(200 * 1024 / filler.size()).toStdString();
    settings["check_updates"] = check_updates;
    settings["window"] = {{"size", {1280, 720}}, {"title", filler.toStdString()}};
    return settings;
}

// What save number `save` of a saver writes: the two maps in turn. The test's own write before a
// saver starts counts as save -1, so every save replaces one map by the other.
const Settings& saved_settings(qsizetype save) {
    static const Settings first = big_settings(QStringLiteral("caf\u00e9 \u4e2d "), false);
    static const Settings second = big_settings(QStringLiteral("D:\\Clips\\"), true);
    return save % 2 == 0 ? first : second;
}

[[noreturn]] void save_loop() {
    for (qsizetype save = 0;; ++save) {
        std::fputc(SAVE_STARTS, stdout);
        std::fflush(stdout);
        save_settings(saved_settings(save));
        std::fputc(SAVE_ENDS, stdout);
        std::fflush(stdout);
    }
}

} // namespace

class TestSettingsDurability : public QObject {
    Q_OBJECT

    QTemporaryDir _data;

private slots:
    // The savers inherit the data folder.
    void initTestCase() {
        QVERIFY(_data.isValid());
        qputenv("LOCALAPPDATA", QFile::encodeName(_data.path()));
    }

    void a_killed_save_leaves_the_old_or_the_new_settings() {
        bool killed_during_a_save = false;
        save_settings(saved_settings(-1));
        for (int round = 0; round < 200; ++round) {
            QProcess saver;
            saver.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(SAVE_LOOP)});
            QVERIFY2(saver.waitForStarted(), qPrintable(saver.errorString()));
            QVERIFY2(saver.waitForReadyRead(10000), "the saver did not start saving");
            // The moment of the kill is the point of the test, so it waits rather than polls.
            std::this_thread::sleep_for(std::chrono::microseconds(QRandomGenerator::global()->bounded(20000)));
            saver.kill();
            QVERIFY(saver.waitForFinished());
            const QByteArray marks = saver.readAllStandardOutput();

            const qsizetype finished = marks.count(SAVE_ENDS);
            const bool interrupted = marks.endsWith(SAVE_STARTS);
            killed_during_a_save = killed_during_a_save || interrupted;
            const Settings& before = saved_settings(finished - 1);
            const Settings& during = saved_settings(finished);
            const Settings loaded = load_settings();
            QVERIFY2(loaded == before || (interrupted && loaded == during),
                     qPrintable(QStringLiteral("round %1: after %2 finished saves%3, the file holds %4 bytes")
                                    .arg(round)
                                    .arg(finished)
                                    .arg(interrupted ? QStringLiteral(" and one begun") : QString())
                                    .arg(QFileInfo(settings_path()).size())));
            if (loaded != saved_settings(-1))
                save_settings(saved_settings(-1));
        }
        QVERIFY2(killed_during_a_save, "no kill landed inside a save");
    }
};

int main(int argc, char** argv) {
    if (argc == 2 && qstrcmp(argv[1], SAVE_LOOP) == 0)
        save_loop();
    int status = 0;
    {
        QCoreApplication app(argc, argv);
        TestSettingsDurability test;
        QTEST_SET_MAIN_SOURCE_PATH
        status = QTest::qExec(&test, argc, argv);
    }
    return velmora::testing::end_tests(status);
}

#include "test_settings_durability.moc"
