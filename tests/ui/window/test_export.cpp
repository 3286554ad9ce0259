// Exporting the selected range: checks, real trims and conversions, cancel, the output folder.
#include "gui_fixture.h"

#include "config.h"
#include "files.h"
#include "media_fixtures.h"
#include "qtest_main.h"
#include "scratch_mount.h"
#include "theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTabWidget>
#include <QTest>

#include <algorithm>

using namespace velmora;
using namespace velmora::testing;

namespace {

// Drives the export window through its own buttons, fields and keys, and judges the outcome by the
// boxes it showed, the status line, the footer and the files probed on disk. A typical test loads
// a generated clip, sets a range, queues the answer to the box that is still to come, exports, and
// then compares. Answers and folder picks have to be queued before the action that raises the box
// or dialog. Functions ending in _data supply rows, and QtTest runs the test of the same name once
// for each row, with a new window each time.
constexpr qint64 SMALL_FILE_SYSTEM = 64 * 1024;

} // namespace

class TestExport : public GuiFixture {
    Q_OBJECT
private slots:
    // QtTest calls this before every test function and every data row, so counts such as
    // boxes().size() being 1 refer to one row alone.
    void init() { open_window(); }
    // QtTest runs this also after a failed or skipped test. One TestExport object serves all
    // tests, so a mount left in the member would stay in place for the next one; resetting an
    // empty pointer does nothing.
    void cleanup() {
        _mount.reset();
        close_window();
    }

    void invalid_requests_are_refused_data();
    void invalid_requests_are_refused();
    void lossless_trims_take_free_names();
    void a_long_output_path_keeps_the_question();
    void conversion_writes_the_chosen_format_data();
    void conversion_writes_the_chosen_format();
    void cancel_reports_cancelled_and_idles_the_footer_data();
    void cancel_reports_cancelled_and_idles_the_footer();
    void progress_shows_percentage_and_time_left();
    void output_folder_changed_during_export();
    void deleted_output_folder_is_created_again();
    void output_folder_that_cannot_be_created_is_reported();
    void picking_a_folder_keeps_other_settings();
    void cancelled_folder_dialog_changes_nothing();
    void folder_dialog_opens_at_the_output_folder();
    void folder_that_cannot_be_remembered_is_still_used_data();
    void folder_that_cannot_be_remembered_is_still_used();
    void folder_that_cannot_be_opened_is_named_data();
    void folder_that_cannot_be_opened_is_named();

private:
    // Filled only by the "full disk" row, and empty in the other tests. It is a member so that the
    // mount lasts until cleanup() rather than ending with the test function.
    std::unique_ptr<ScratchMount> _mount;
};

// The icon column holds an int because QMessageBox::Icon is cast on both sides of the comparison.
// In the "no file" row the two times stay unused, as the range is set only when a clip is loaded.
void TestExport::invalid_requests_are_refused_data() {
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("no file") << false << ""
                             << "" << int(QMessageBox::Warning) << "No file"
                             << "Load an audio or video file first.";
    QTest::newRow("letters in start") << true << "abc"
                                      << "1" << int(QMessageBox::Critical) << "Invalid time"
                                      << "Use MM:SS.ms or HH:MM:SS.ms format.";
    // Hours, minutes and seconds make three fields at most, so a fourth is a format error even
    // though every field is a number.
    QTest::newRow("too many fields in end") << true << "0"
                                            << "1:2:3:4" << int(QMessageBox::Critical) << "Invalid time"
                                            << "Use MM:SS.ms or HH:MM:SS.ms format.";
    // Both texts mean one second, so this row is refused only if the parsed times are compared and
    // not the strings. An End equal to Start counts as an invalid range.
    QTest::newRow("equal times") << true << "1"
                                 << "00:01.000" << int(QMessageBox::Critical) << "Invalid range"
                                 << "End time must be after start time.";
    // Inside the two seconds: a Start at the file's end is told as such.
    QTest::newRow("end before start") << true << "1.5"
                                      << "1" << int(QMessageBox::Critical) << "Invalid range"
                                      << "End time must be after start time.";
    // A minus sign is not a format error: -5 is read as a time and then refused by the range
    // check, hence the other title.
    QTest::newRow("start before the file's start") << true << "-5"
                                                   << "1" << int(QMessageBox::Critical) << "Invalid range"
                                                   << "Start cannot be before the file's start.";
}

void TestExport::invalid_requests_are_refused() {
    QFETCH(bool, loaded);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(int, icon);
    QFETCH(QString, title);
    QFETCH(QString, text);
    if (loaded) {
        load(make_mp4(media_dir(), "clip.mp4", 2.0));
        set_range(start, end);
    }
    // Read after loading, so the later comparison shows that the refusal itself left the status
    // line alone.
    const QString status = text_of("status_label");
    press_widget(find<QPushButton>("run_btn"));
    // There is no waiting here: a refusal has to be reported by the time the button press returns,
    // before any export begins.
    QCOMPARE(boxes().size(), 1);
    QCOMPARE(int(boxes().first().icon), icon);
    QCOMPARE(boxes().first().title, title);
    QCOMPARE(boxes().first().text, text);
    QCOMPARE(text_of("status_label"), status);
    QVERIFY(footer_is_idle());
    // The output folder is made by an export, so its absence shows that the refused request got no
    // further than the checks.
    QVERIFY(!QFileInfo::exists(output_dir()));
}

// Exports the same range twice from one window. The first run answers No to opening the folder and
// the second Yes, so the two together cover both answers and the numbering of a name already
// taken.
void TestExport::lossless_trims_take_free_names() {
    load(make_mp4(media_dir(), "holiday.mp4", 4.0));
    set_range("1", "3");
    const QString first = QDir(output_dir()).filePath("holiday_trim.mp4");
    answer_next_box(QMessageBox::No);
    const SeenBox done = export_and_wait();
    QCOMPARE(done.title, QStringLiteral("Export complete"));
    QCOMPARE(done.icon, QMessageBox::Question);
    QCOMPARE(done.text, "Saved to:\n" + QDir::toNativeSeparators(first) + "\n\nOpen output folder?");
    QCOMPARE(text_of("status_label"), QStringLiteral("Saved to holiday_trim.mp4"));
    QCOMPARE(text_color_of("status_label"), SUCCESS);
    QVERIFY(footer_is_idle());
    QVERIFY(opened_urls().isEmpty());
    const double length = probed_duration(first);
    // The range from 1 to 3 asks for 2 s, but a lossless cut copies the stream and video can start
    // only at a keyframe. The length may therefore be off by a good part of a second, which is why
    // the limits are 1.5 and 3.5.
    QVERIFY2(length > 1.5 && length < 3.5, qPrintable(QString::number(length)));
    QCOMPARE(probed_codec_types(first), (QStringList{"video", "audio"}));

    // holiday_trim.mp4 now exists and the range is unchanged, so this run has to move on to
    // holiday_trim_1.mp4.
    answer_next_box(QMessageBox::Yes);
    QCOMPARE(export_and_wait().title, QStringLiteral("Export complete"));
    QCOMPARE(text_of("status_label"), QStringLiteral("Saved to holiday_trim_1.mp4"));
    QVERIFY(QFileInfo::exists(QDir(output_dir()).filePath("holiday_trim_1.mp4")));
    // Exactly one address is expected, since the first export was answered with No and opened
    // nothing.
    QCOMPARE(opened_urls(), QList<QUrl>{QUrl::fromLocalFile(QDir::toNativeSeparators(output_dir()))});
    // The folder opens with the new file selected in it, and so does Open folder afterwards.
    QCOMPARE(shown_files(), QStringList{QDir::toNativeSeparators(QDir(output_dir()).filePath("holiday_trim_1.mp4"))});
    press("Open folder");
    QCOMPARE(shown_files().size(), 2);
    QCOMPARE(shown_files().last(), shown_files().first());
}

// The path is outside text and is cut to fit; the question under it never is.
void TestExport::a_long_output_path_keeps_the_question() {
#ifdef Q_OS_WIN
    QSKIP("Windows refuses paths this long");
#endif
    QString folder = scratch_path("deep");
    // Runs from a to k, so it nests 11 folders of 200 characters, about 2200 characters with the
    // separators. Each name stays below the usual limit of 255 for one name, and the whole below
    // Linux's limit of 4096 for a path.
    for (char letter = 'a'; letter < 'l'; ++letter)
        folder = QDir(folder).filePath(QString(200, QLatin1Char(letter)));
    QVERIFY(QDir().mkpath(folder));
    Settings settings = default_settings();
    settings["output_dir"] = QDir::toNativeSeparators(folder).toStdString();
    // The window has to be opened again to take the folder from the settings. Starting from
    // default_settings() leaves every other setting at its default.
    reopen_window(settings);
    load(make_mp4(media_dir(), "clip.mp4", 2.0));
    set_range("0", "1");
    answer_next_box(QMessageBox::No);
    const SeenBox done = export_and_wait();
    QCOMPARE(done.title, QStringLiteral("Export complete"));
    QVERIFY2(done.text.startsWith("Saved to:\n") && done.text.endsWith("\n\nOpen output folder?"),
             qPrintable(done.text.right(200)));
    QVERIFY(QFileInfo::exists(QDir(folder).filePath("clip_trim.mp4")));
}

// The streams column lists what must be left in the result: WAV holds no picture and GIF no sound,
// while MKV keeps both.
void TestExport::conversion_writes_the_chosen_format_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("streams");
    QTest::newRow("wav from mp4") << "clip.mp4"
                                  << "WAV (audio)"
                                  << "clip_converted.wav" << QStringList{"audio"};
    QTest::newRow("gif from mov") << "clip.mov"
                                  << "GIF (video)"
                                  << "clip_converted.gif" << QStringList{"video"};
    QTest::newRow("mkv from mp4") << "clip.mp4"
                                  << "MKV (video)"
                                  << "clip_converted.mkv" << QStringList{"video", "audio"};
}

void TestExport::conversion_writes_the_chosen_format() {
    QFETCH(QString, input);
    QFETCH(QString, preset);
    QFETCH(QString, output);
    QFETCH(QStringList, streams);
    load(make_mp4(media_dir(), input, 3.0));
    set_range("0.5", "2");
    choose_tab("Convert");
    // A combo box that is not editable ignores a text it does not list, so the preset in the data
    // row has to match the menu entry exactly. Otherwise the previous format stays chosen and the
    // output name below does not match.
    find<QComboBox>("format_menu")->setCurrentText(preset);
    QCOMPARE(export_and_wait().title, QStringLiteral("Export complete"));
    QCOMPARE(text_of("status_label"), "Saved to " + output);
    const QString path = QDir(output_dir()).filePath(output);
    QCOMPARE(probed_codec_types(path), streams);
    const double length = probed_duration(path);
    // From 0.5 to 2 is 1.5 s, so lengths between 1.35 and 1.65 s pass. A result of the whole 3 s
    // clip, one that ignored the range, fails.
    QVERIFY2(qAbs(length - 1.5) < 0.15, qPrintable(QString::number(length)));
}

void TestExport::cancel_reports_cancelled_and_idles_the_footer_data() {
    QTest::addColumn<bool>("keyboard");
    QTest::newRow("buttons") << false;
    QTest::newRow("keyboard") << true;
}

// Follows one export from start to cancel and checks the footer at each stage: idle, exporting,
// cancelling, cancelled and idle again. The rows differ only in whether buttons or Ctrl+E and
// Escape give the commands.
void TestExport::cancel_reports_cancelled_and_idles_the_footer() {
    QFETCH(bool, keyboard);
    // A re-encode long enough that the cancel always arrives while ffmpeg works.
    load(make_mp4(media_dir(), "long.mp4", 60.0));
    find<QCheckBox>("lossless")->setChecked(false);
    QWidget* footer = find<QWidget>("footer");
    QProgressBar* progress = find<QProgressBar>("progress");
    // The height and the label's position are noted while idle, so that the end of the test can
    // show that the footer returns to the same layout.
    const int idle_height = footer->height();
    const QPoint status_at = find<QWidget>("status_label")->pos();

    if (keyboard)
        QTest::keyClick(&window(), Qt::Key_E, Qt::ControlModifier);
    else
        press_widget(find<QPushButton>("run_btn"));
    QCOMPARE(text_of("status_label"), QStringLiteral("Exporting…"));
    // The bar appears once the export has run for a moment.
    QTRY_VERIFY(progress->isVisible());
    QVERIFY(!find<QPushButton>("run_btn")->isEnabled());
    QVERIFY(find<QPushButton>("cancel_btn")->isEnabled());
    // Polled, because the new height need not be in place at the moment the bar turns visible.
    QTRY_COMPARE(footer->height(), idle_height + progress->height() + 8);

    // A second Export while one runs does nothing.
    QTest::keyClick(&window(), Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(text_of("status_label"), QStringLiteral("Exporting…"));
    // Waits until output has been written, so that the cancel has a partial file to remove.
    // Without this the check for an empty output folder at the end could pass without proving
    // anything.
    QTRY_VERIFY_WITH_TIMEOUT(export_has_written(), PATIENCE_MS);

    if (keyboard)
        QTest::keyClick(&window(), Qt::Key_Escape);
    else
        press_widget(find<QPushButton>("cancel_btn"));
    // Compared at once, without a wait: this text lasts only until the export has stopped, and a
    // pause here could let "Cancelled" replace it.
    QCOMPARE(text_of("status_label"), QStringLiteral("Cancelling…"));
    QCOMPARE(text_color_of("status_label"), WARNING);
    QTRY_COMPARE_WITH_TIMEOUT(boxes().size(), 1, PATIENCE_MS);
    QCOMPARE(boxes().first().title, QStringLiteral("Export failed"));
    QCOMPARE(boxes().first().icon, QMessageBox::Critical);
    QCOMPARE(boxes().first().text, QStringLiteral("Cancelled"));
    QCOMPARE(text_of("status_label"), QStringLiteral("Cancelled"));
    QCOMPARE(text_color_of("status_label"), ERROR);
    QVERIFY(footer_is_idle());
    QTRY_COMPARE(footer->height(), idle_height);
    QCOMPARE(find<QWidget>("status_label")->pos(), status_at);
    // No partial file, and no percentage left for the next export.
    QCOMPARE(output_entries(), QStringList());
    QVERIFY(!progress->isTextVisible());
    // With a minimum of 0, a maximum of 0 is Qt's busy mode, the sliding bar with which the next
    // export begins.
    QCOMPARE(progress->maximum(), 0);
    QCOMPARE(window().windowTitle(), window_title());
}

// The bar slides until ffmpeg's first report, then counts up with the time left; the status line
// keeps "Exporting…", and the title carries the percentage while the window is out of sight.
void TestExport::progress_shows_percentage_and_time_left() {
    // ffmpeg reports twice a second: a re-encode of three minutes lasts a few seconds even on a
    // fast machine, long enough for a report with the time left. How many reports come depends on
    // the machine's speed.
    load(make_mp4(media_dir(), "long.mp4", 180.0));
    find<QCheckBox>("lossless")->setChecked(false);
    press_widget(find<QPushButton>("run_btn"));
    window().showMinimized();
    // Accepts "7 %" and "7 % · 0:03 left", but not "101 %" or a time without two digits for the
    // seconds. The title pattern below takes the percentage alone, without the time left.
    const QRegularExpression bar_text("^([0-9]{1,2}|100) %( · [0-9]+:[0-9]{2} left)?$");
    const QRegularExpression title("^([0-9]{1,2}|100) % — Velmora — Audio & Video Trimmer$");
    QStringList texts;
    bool title_showed_progress = false;
    // Reads texts anew at each call, so the wait below sees what the connected lambda has added in
    // the meantime.
    const auto shows_time_left = [&] {
        return std::any_of(texts.begin(), texts.end(), [](const QString& text) { return text.endsWith(" left"); });
    };
    // Every report retitles the window while it is out of sight, so each text the bar shows is
    // noted, also when several reports arrive between two looks of the wait below. The noting
    // ends with this function, also when a check below fails while the export runs on.
    {
        // The connection ends when this object is destroyed. It is declared after the variables
        // the lambda refers to, so it goes before them, even when the wait below returns early
        // from the test on a failure.
        QObject noting;
        connect(&window(), &QWidget::windowTitleChanged, &noting, [&](const QString& shown_title) {
            const QString text = progress_text();
            if (!text.isEmpty() && !texts.contains(text))
                texts << text;
            title_showed_progress = title_showed_progress || title.match(shown_title).hasMatch();
        });
        // A box also ends the wait, so an export that finishes without ever showing a time left is
        // reported at once by the check below, with the texts seen, instead of after the full
        // timeout.
        QTRY_VERIFY_WITH_TIMEOUT(shows_time_left() || !boxes().isEmpty(), PATIENCE_MS);
    }
    for (const QString& text : texts)
        QVERIFY2(bar_text.match(text).hasMatch(), qPrintable(text));
    // Also catches an empty list, which the loop above would pass without checking anything.
    QVERIFY2(shows_time_left(), qPrintable(texts.join(" | ")));
    QCOMPARE(text_of("status_label"), QStringLiteral("Exporting…"));
    QVERIFY2(title_showed_progress, qPrintable(window().windowTitle()));
    window().showNormal();
    activate_window();
    // The status line has just shown the export still running, so this proves that the plain title
    // returns because the window is in sight, not because the export has ended.
    QCOMPARE(window().windowTitle(), window_title());

    QTRY_COMPARE_WITH_TIMEOUT(boxes().size(), 1, PATIENCE_MS);
    QCOMPARE(boxes().first().title, QStringLiteral("Export complete"));
    QVERIFY(footer_is_idle());
    QCOMPARE(progress_text(), QString());
    QCOMPARE(window().windowTitle(), window_title());
}

// Picks another folder while ffmpeg works. The running export must finish in the folder it began
// with, while the label and the offer to open the folder already follow the new choice.
void TestExport::output_folder_changed_during_export() {
    load(make_mp4(media_dir(), "long.mp4", 30.0));
    // Re-encoding the 30 s clip takes longer than a lossless copy, which leaves time to pick the
    // folder before the export ends.
    find<QCheckBox>("lossless")->setChecked(false);
    const QString later = scratch_path("later");
    QVERIFY(QDir().mkpath(later));
    press_widget(find<QPushButton>("run_btn"));
    QCOMPARE(text_of("status_label"), QStringLiteral("Exporting…"));
    pick_in_next_dialog(later);
    press("Browse");
    QCOMPARE(dialogs().size(), 1);
    QCOMPARE(dialogs().first().directory, QDir::toNativeSeparators(output_dir()));
    QCOMPARE(text_of("output_label"), QDir::toNativeSeparators(later));

    answer_next_box(QMessageBox::Yes);
    QTRY_COMPARE_WITH_TIMEOUT(boxes().size(), 1, PATIENCE_MS);
    QCOMPARE(boxes().first().title, QStringLiteral("Export complete"));
    QVERIFY(QFileInfo::exists(QDir(output_dir()).filePath("long_trim.mp4")));
    QVERIFY(!QFileInfo::exists(QDir(later).filePath("long_trim.mp4")));
    // Yes opens the folder chosen now, not the one that received the file.
    QCOMPARE(opened_urls(), QList<QUrl>{QUrl::fromLocalFile(QDir::toNativeSeparators(later))});
    // The new folder holds no result to select.
    QCOMPARE(shown_files(), QStringList{QString()});
}

void TestExport::deleted_output_folder_is_created_again() {
    load(make_mp4(media_dir(), "clip.mp4", 2.0));
    set_range("0", "1");
    QCOMPARE(export_and_wait().title, QStringLiteral("Export complete"));
    QVERIFY(QDir(output_dir()).removeRecursively());
    QCOMPARE(export_and_wait().title, QStringLiteral("Export complete"));
    // The plain name without a number shows that the name is looked up on disk for each export:
    // the first result went with the folder, so clip_trim.mp4 is free again.
    QVERIFY(QFileInfo::exists(QDir(output_dir()).filePath("clip_trim.mp4")));
}

void TestExport::output_folder_that_cannot_be_created_is_reported() {
    // A regular file where a parent folder would have to be. No folder can be made below a file,
    // whatever the user's rights, so creating the output folder fails on every system.
    const QString blocker = QDir(media_dir()).filePath("blocker");
    QVERIFY(write_file(blocker));
    const QString impossible = QDir::toNativeSeparators(QDir(blocker).filePath("out"));
    reopen_window(Settings{{"check_updates", false}, {"output_dir", impossible.toStdString()}});
    load(make_mp4(media_dir(), "clip.mp4", 2.0));
    press_widget(find<QPushButton>("run_btn"));
    // Reported before the button press returns, so no export was started; that is also why the
    // status line still shows the loaded clip below.
    QCOMPARE(boxes().size(), 1);
    QCOMPARE(boxes().first().title, QStringLiteral("Export failed"));
    QCOMPARE(boxes().first().icon, QMessageBox::Critical);
    QVERIFY2(boxes().first().text.contains(impossible), qPrintable(boxes().first().text));
    QVERIFY(footer_is_idle());
    QCOMPARE(text_of("status_label"), QStringLiteral("Loaded clip.mp4"));
}

void TestExport::picking_a_folder_keeps_other_settings() {
    // The extra entry is one that picking a folder has no reason to touch. It would be lost if the
    // settings were written from scratch instead of changed in place.
    reopen_window(Settings{{"check_updates", false},
                           {"output_dir", QDir::toNativeSeparators(output_dir()).toStdString()},
                           {"extra", {1, 2}}});
    const QString chosen = scratch_path("chosen");
    QVERIFY(QDir().mkpath(chosen));
    pick_in_next_dialog(chosen);
    press("Browse");
    QCOMPARE(text_of("output_label"), QDir::toNativeSeparators(chosen));
    const Settings settings = load_settings();
    // Comparing the whole dump catches a key that was dropped, added or altered, and a failure
    // prints both texts.
    QCOMPARE(QString::fromStdString(settings.dump()),
             QString::fromStdString(Settings{
                 {"check_updates", false},
                 {"output_dir", QDir::toNativeSeparators(chosen).toStdString()},
                 {"extra", {1, 2}}}.dump()));
}

void TestExport::cancelled_folder_dialog_changes_nothing() {
    // Taken before the dialog opens, as the state that a cancelled dialog has to leave behind.
    const QString before = QString::fromStdString(load_settings().dump());
    cancel_next_dialog();
    press("Browse");
    QCOMPARE(dialogs().size(), 1);
    QCOMPARE(text_of("output_label"), QDir::toNativeSeparators(output_dir()));
    QCOMPARE(QString::fromStdString(load_settings().dump()), before);
}

// An output folder that does not exist yet (it is made by the first export) cannot be opened.
void TestExport::folder_dialog_opens_at_the_output_folder() {
    // Cancelling keeps the output folder as it is, so both rounds ask about the same folder and
    // differ only in whether it exists.
    cancel_next_dialog();
    press("Browse");
    QCOMPARE(dialogs().size(), 1);
    // While the output folder is missing, the dialog falls back to the home folder.
    QCOMPARE(dialogs().last().directory, QDir::toNativeSeparators(home_dir()));
    QVERIFY(QDir().mkpath(output_dir()));
    cancel_next_dialog();
    press("Browse");
    QCOMPARE(dialogs().size(), 2);
    QCOMPARE(dialogs().last().directory, QDir::toNativeSeparators(output_dir()));
}

void TestExport::folder_that_cannot_be_remembered_is_still_used_data() {
    QTest::addColumn<QString>("reason");
    QTest::newRow("settings file is a folder") << "directory";
    // The test compares this row's name to decide which failure to set up. Renamed here alone, the
    // row would run the other setup and look for the wrong reason.
    QTest::newRow("full disk") << "No space left on device";
}

// The folder picked is used all the same; the box says why it is not remembered, and the folder
// of the files loaded meanwhile, which is remembered without asking, says so once.
void TestExport::folder_that_cannot_be_remembered_is_still_used() {
    QFETCH(QString, reason);
    if (QByteArrayView(QTest::currentDataTag()) == "full disk") {
        // The small size lets the test fill the disk with a few kilobytes of filler instead of
        // using up a real one.
        _mount = ScratchMount::tmpfs_on(data_dir(), SMALL_FILE_SYSTEM);
        if (!_mount)
            QSKIP("This machine does not let the test mount a small file system.");
        // Measured after mounting, so the filler takes exactly the room that is left and the
        // settings have none.
        const qint64 room = QStorageInfo(data_dir()).bytesAvailable();
        QVERIFY(write_file(QDir(data_dir()).filePath("filler"), QByteArray(room, 'f')));
    } else {
        // A folder put in place of the settings file makes every later attempt to write that file
        // fail.
        QVERIFY(QFile::remove(settings_file()));
        QVERIFY(QDir().mkpath(settings_file()));
    }
    const QString chosen = scratch_path("chosen");
    QVERIFY(QDir().mkpath(chosen));
    pick_in_next_dialog(chosen);
    press("Browse");
    QCOMPARE(text_of("output_label"), QDir::toNativeSeparators(chosen));
    QCOMPARE(boxes().size(), 1);
    QCOMPARE(boxes().first().title, QStringLiteral("Cannot save settings"));
    // The shared beginning of both boxes, the one after picking a folder and the one after loading
    // a file. The reason from the system follows it.
    const QString failure =
        QStringLiteral("Cannot save the settings to %1: ").arg(QDir::toNativeSeparators(settings_file()));
    QVERIFY2(boxes().first().text.startsWith(failure) && boxes().first().text.contains(reason),
             qPrintable(boxes().first().text));
    QVERIFY(boxes().first().text.endsWith("\n\nExports go to the chosen folder until Velmora is closed."));

    // Loading stores the clip's folder in the settings, which fails for the same reason and brings
    // the second box.
    load(make_mp4(media_dir(), "clip.mp4", 2.0));
    QCOMPARE(boxes().size(), 2);
    QVERIFY2(boxes().last().text.startsWith(failure) &&
                 boxes().last().text.endsWith("This is said once until Velmora is started again."),
             qPrintable(boxes().last().text));
    // Two more loads, each with a folder to remember. The count stays at 2, which shows that the
    // notice is not repeated.
    load(make_mp3(media_dir()));
    load(QDir(media_dir()).filePath("clip.mp4"));
    QCOMPARE(boxes().size(), 2);
    set_range("0", "1");
    QCOMPARE(export_and_wait().title, QStringLiteral("Export complete"));
    // The export lands in the picked folder although the settings could not store it, as the first
    // box promised.
    QVERIFY(QFileInfo::exists(QDir(chosen).filePath("clip_trim.mp4")));
}

void TestExport::folder_that_cannot_be_opened_is_named_data() {
    QTest::addColumn<bool>("after_export");
    QTest::newRow("Open folder") << false;
    QTest::newRow("Yes after an export") << true;
}

// With no file manager to open it, the folder's path is shown where it can be copied.
void TestExport::folder_that_cannot_be_opened_is_named() {
    QFETCH(bool, after_export);
    // Leaves nothing that could open the folder, so both ways of asking for it have to end in the
    // warning box.
    remove_url_handlers();
    const QString folder = QDir::toNativeSeparators(output_dir());
    if (after_export) {
        load(make_mp4(media_dir()));
        answer_next_box(QMessageBox::Yes);
        export_and_wait();
        // The warning is raised by the answer to the first box, so it may come a moment after
        // export_and_wait() returns.
        QTRY_COMPARE(boxes().size(), 2);
        QCOMPARE(boxes().first().title, QStringLiteral("Export complete"));
    } else {
        press("Open folder");
        QCOMPARE(boxes().size(), 1);
    }
    // The last box is the warning in both rows: the only one after the button, the second after an
    // export.
    const SeenBox box = boxes().last();
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, QStringLiteral("Cannot open folder"));
    QCOMPARE(box.text, "No file manager could open the output folder. Its path, to copy:\n\n" + folder);
    // As plain text, a path containing characters such as < or & is shown as it is and not read as
    // markup, so what is copied is the real path.
    QCOMPARE(box.text_format, Qt::PlainText);
    QVERIFY(box.selectable);
}

// The class with Q_OBJECT is declared in this .cpp file, so the generated .moc has to be included
// below it. Without that the program does not link, for want of the meta-object code.
VELMORA_TEST_MAIN(TestExport)
#include "test_export.moc"
