// Long file names, folders and messages: cut short in the middle with "…", whole in their
// tooltips, shown as typed and never widening the window.
#include "gui_fixture.h"

#include "elided_label.h"
#include "environment.h"
#include "files.h"
#include "media_fixtures.h"
#include "platform.h"
#include "qtest_main.h"
#include "settings_dialog.h"

#include <QDir>
#include <QLayout>
#include <QPointer>
#include <QTest>

using namespace velmora;
using namespace velmora::testing;

namespace {

const QString ELLIPSIS = QStringLiteral("…");

// Characters a tooltip or label would take for markup, then enough to overflow any row.
QString long_name(const QString& extension) {
#ifdef Q_OS_WIN
    // Windows file names cannot hold < or >; character references would show as markup too.
    const QString start = QStringLiteral("Holiday &lt;i&gt;in Lisbon &amp; Porto ");
#else
    const QString start = QStringLiteral("Holiday <i>in Lisbon &amp; Porto ");
#endif
    return start + QString(150, u'x') + QStringLiteral(" end") + extension;
}

} // namespace

class TestLongTexts : public GuiFixture {
    Q_OBJECT
private slots:
    void cleanup() { close_window(); }

    void long_name_and_status_are_cut_in_the_middle();
    void long_output_folder_is_cut_in_the_middle();
    void settings_folders_are_cut_in_the_middle();
    void short_texts_are_whole_and_have_no_tooltip();

private:
    void expect_cut_in_the_middle(ElidedLabel* label, const QString& whole);
};

// Both ends of the text stay in view: the start says what it is, the end its kind or outcome.
void TestLongTexts::expect_cut_in_the_middle(ElidedLabel* label, const QString& whole) {
    QVERIFY(label);
    QCOMPARE(label->text(), whole);
    const QString shown = label->shown_text();
    QVERIFY2(shown.contains(ELLIPSIS), qPrintable(label->objectName() + ": " + shown));
    const QStringList ends = shown.split(ELLIPSIS);
    QCOMPARE(ends.size(), 2);
    QVERIFY2(!ends[0].isEmpty() && whole.startsWith(ends[0]), qPrintable(shown));
    QVERIFY2(!ends[1].isEmpty() && whole.endsWith(ends[1]), qPrintable(shown));
    QVERIFY(label->fontMetrics().horizontalAdvance(shown) <= label->contentsRect().width());
    QCOMPARE(hover_tooltip(label), whole);
}

void TestLongTexts::long_name_and_status_are_cut_in_the_middle() {
    open_window();
    const QString name = long_name(QStringLiteral(".mp4"));
    load(make_mp4(media_dir(), name, 1.0));
    expect_cut_in_the_middle(find<ElidedLabel>("file_name_label"), name);
    auto* status = find<ElidedLabel>("status_label");
    expect_cut_in_the_middle(status, "Loaded " + name);
    // The status line stops 8 before the buttons, on one line.
    const QWidget* buttons = find<QWidget>("buttons");
    QCOMPARE(status->mapTo(&window(), QPoint(status->width(), 0)).x() + 8, buttons->mapTo(&window(), QPoint(0, 0)).x());
    QCOMPARE(status->height(), status->minimumSizeHint().height());
    QCOMPARE(window().size(), VelmoraApp::INITIAL_SIZE);
    QVERIFY(window().layout()->minimumSize().width() <= window().minimumWidth());
}

void TestLongTexts::long_output_folder_is_cut_in_the_middle() {
    // Shown, not created: a folder outside the scratch folders, which exist only once it opens.
    const QString folder = QDir::toNativeSeparators(QDir::temp().filePath(long_name(QString())));
    Settings settings = default_settings();
    settings["output_dir"] = folder.toStdString();
    open_window(settings);
    expect_cut_in_the_middle(find<ElidedLabel>("output_label"), folder);
    QVERIFY(window().layout()->minimumSize().width() <= window().minimumWidth());
}

void TestLongTexts::settings_folders_are_cut_in_the_middle() {
    open_window();
    const QString ffmpeg_folder = QDir::toNativeSeparators(scratch_path(long_name(QString())));
    QVERIFY(write_file(QDir(ffmpeg_folder).filePath(program_file("ffmpeg"))));
    const QString data_root = scratch_path(long_name(QString()) + QStringLiteral(" data"));
    ScopedEnvironment data("LOCALAPPDATA", QFile::encodeName(data_root));
    Settings settings = default_settings();
    settings["ffmpeg_path"] = ffmpeg_folder.toStdString();
    save_settings(settings);
    QPointer<SettingsDialog> dialog = new SettingsDialog(&window());
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    expect_cut_in_the_middle(dialog->findChild<ElidedLabel*>("ffmpeg_label"), ffmpeg_folder);
    // The data folder line is cut on its own; the line above it stays whole.
    auto* info = dialog->findChild<ElidedLabel*>("info_label");
    const QString data_line = "Data: " + QDir::toNativeSeparators(QDir(data_root).filePath("Velmora"));
    QCOMPARE(info->text().section('\n', 1), data_line);
    const QStringList shown = info->shown_text().split('\n');
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown[0], info->text().section('\n', 0, 0));
    QVERIFY(shown[1].contains(ELLIPSIS));
    QCOMPARE(hover_tooltip(info), info->text());
    dialog->close();
}

void TestLongTexts::short_texts_are_whole_and_have_no_tooltip() {
    open_window();
    load(make_mp4(media_dir(), QStringLiteral("holiday.mp4"), 1.0));
    for (const char* name : {"file_name_label", "status_label", "output_label"}) {
        auto* label = find<ElidedLabel>(name);
        QCOMPARE(label->shown_text(), label->text());
        QCOMPARE(hover_tooltip(label), QString());
    }
}

VELMORA_TEST_MAIN(TestLongTexts)
#include "test_long_texts.moc"
