// What ffprobe and ffmpeg print reaches the user cut to a readable size: message boxes stay on the
// screen, the whole text stays behind "Show Details…", and the status line stays one line.
// tests/CMakeLists.txt runs this program a second time on a screen scaled by two.
#include "gui_fixture.h"

#include "config.h"
#include "media_fixtures.h"
#include "qtest_main.h"
#include "shown_text.h"
#include "standin.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QStandardPaths>
#include <QTest>

using namespace velmora;
using namespace velmora::testing;

namespace {

const QByteArray ERROR_LINE = "[h264 @ 0x55d0c0a0] error while decoding MB 12 3, bytestream -7\n";

Steps error_lines(int count) {
    Steps steps;
    for (int line = 0; line < count; ++line)
        steps.err(ERROR_LINE);
    return steps;
}

// Lines of the box's own text, the lead and tail around the outside text included.
qsizetype line_count(const QString& text) {
    return text.count(u'\n') + 1;
}

} // namespace

class TestOutsideText : public GuiFixture {
    Q_OBJECT
private slots:
    void init() { open_window(); }
    void cleanup() { close_window(); }

    void ffprobe_floods_are_cut_data();
    void ffprobe_floods_are_cut();
    void ffmpeg_floods_are_cut();
    void a_word_wider_than_the_box_is_whole_behind_the_details();

private:
    // Opens the window again with a folder of programs: the stand-ins given, the real ones else.
    void use_programs(const std::optional<Steps>& ffmpeg, const std::optional<Steps>& ffprobe) {
        const QString tools = scratch_path("tools");
        const auto place = [&](const QString& name, const std::optional<Steps>& steps) {
            write_standin(tools, name, steps.value_or(Steps().exec(QStandardPaths::findExecutable(name))));
        };
        place(FFMPEG_FILE, ffmpeg);
        place(FFPROBE_FILE, ffprobe);
        Settings settings = default_settings();
        settings["ffmpeg_path"] = QDir::toNativeSeparators(tools).toStdString();
        reopen_window(settings);
    }

    // The cut is marked by "…", on a line of its own where the cut fell at a line's end.
    void expect_bounded(const SeenBox& box, const QString& details_start) {
        QVERIFY2(line_count(box.text) <= SHOWN_LINES + 1, qPrintable(QString::number(line_count(box.text))));
        QVERIFY2(box.text.size() <= SHOWN_CHARACTERS + 2, qPrintable(QString::number(box.text.size())));
        QVERIFY(box.text.endsWith(u'\u2026'));
        QVERIFY2(box.details.startsWith(details_start), qPrintable(box.details.left(200)));
        QVERIFY2(box.details.size() <= DETAILS_CHARACTERS + 2, qPrintable(QString::number(box.details.size())));
        QVERIFY2(box.size.width() <= box.screen.width() && box.frame.height() <= box.screen.height(),
                 qPrintable(QStringLiteral("box %1×%2 on a screen of %3×%4")
                                .arg(box.frame.width())
                                .arg(box.frame.height())
                                .arg(box.screen.width())
                                .arg(box.screen.height())));
    }
};

void TestOutsideText::ffprobe_floods_are_cut_data() {
    QTest::addColumn<Steps>("ffprobe");
    QTest::addColumn<QString>("details_start");
    QTest::newRow("426 error lines") << error_lines(426).exit_with(1) << QString::fromUtf8(ERROR_LINE.repeated(100));
    QTest::newRow("5 MB of error text") << Steps().err_repeat(5 * 1024 * 1024, 'e').exit_with(1)
                                        << QString(64 * 1024, u'e');
}

void TestOutsideText::ffprobe_floods_are_cut() {
    QFETCH(Steps, ffprobe);
    QFETCH(QString, details_start);
    use_programs(std::nullopt, ffprobe);
    drop_files({make_mp4(media_dir(), "clip.mp4", 1.0)});
    QCOMPARE(boxes().size(), 1);
    QCOMPARE(boxes().first().title, QStringLiteral("Cannot open file"));
    expect_bounded(boxes().first(), details_start);
    QCOMPARE(text_of("status_label"), QStringLiteral("Ready"));
}

// A failure's message goes into the status line too, which once grew by 426 lines and pushed the
// Trim tab out of the window.
void TestOutsideText::ffmpeg_floods_are_cut() {
    use_programs(error_lines(426).exit_with(1), std::nullopt);
    load(make_mp4(media_dir(), "clip.mp4", 1.0));
    const QSize window_size = window().size();
    const int status_height = find<QLabel>("status_label")->height();
    const SeenBox failed = export_and_wait();
    QCOMPARE(failed.title, QStringLiteral("Export failed"));
    expect_bounded(failed, QString::fromUtf8(ERROR_LINE.repeated(100)).trimmed());
    QVERIFY(footer_is_idle());
    QVERIFY(text_of("status_label").startsWith(QString::fromUtf8(ERROR_LINE.trimmed())));
    QVERIFY(!text_of("status_label").contains(u'\n'));
    QCOMPARE(window().size(), window_size);
    QCOMPARE(find<QLabel>("status_label")->height(), status_height);
    const auto* lossless = find<QCheckBox>("lossless");
    QVERIFY(lossless->isVisible());
    QVERIFY(window().rect().contains(QRect(lossless->mapTo(&window(), QPoint(0, 0)), lossless->size())));
}

// Qt wraps a box's text only between words and cuts off a longer one at the box's edge.
void TestOutsideText::a_word_wider_than_the_box_is_whole_behind_the_details() {
    const QByteArray word = "/mnt/share/" + QByteArray(600, 'x') + ".mp4:";
    use_programs(std::nullopt, Steps().err(word + " Invalid data found when processing input\n").exit_with(1));
    drop_files({make_mp4(media_dir(), "clip.mp4", 1.0)});
    QCOMPARE(boxes().size(), 1);
    const QString message = QString::fromUtf8(word) + " Invalid data found when processing input";
    QCOMPARE(boxes().first().text, message);
    QCOMPARE(boxes().first().details, message);
    QVERIFY(boxes().first().size.width() <= boxes().first().screen.width());
}

VELMORA_TEST_MAIN(TestOutsideText)
#include "test_outside_text.moc"
