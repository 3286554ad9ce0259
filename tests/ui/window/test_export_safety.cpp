// Exports that never lose, hide or misstate anything, through the real window and real ffmpeg:
// results are checked before they are called saved, nothing in the output folder is replaced,
// every track is kept, and quitting during an export stops it cleanly.
#include "gui_fixture.h"

#include "files.h"
#include "held_export.h"
#include "media_fixtures.h"
#include "qtest_main.h"
#include "theme.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace velmora;
using namespace velmora::testing;

namespace {

const QByteArray USERS_FILE = "a file of the user's, made while the export ran\n";

QString saved_path_in(const SeenBox& box) {
    return box.text.section(u'\n', 1, 1);
}

} // namespace

class TestExportSafety : public GuiFixture {
    Q_OBJECT
private slots:
    void init() { open_window(); }
    void cleanup() { close_window(); }

    // The name is chosen when Export is pressed; a file that appears under it before the result
    // is published stays as it is, and the result takes the next name.
    void a_file_made_under_the_chosen_name_meanwhile_survives() {
        load(make_mp4(media_dir(), "clip.mp4", 3.0));
        set_range("0", "2");
        press_widget(find<QPushButton>("run_btn"));
        const QString users = QDir(output_dir()).filePath("clip_trim.mp4");
        QVERIFY(write_file(users, USERS_FILE));
        QTRY_COMPARE_WITH_TIMEOUT(boxes().size(), 1, PATIENCE_MS);
        QCOMPARE(boxes().first().title, QStringLiteral("Export complete"));
        const QString saved = QDir::toNativeSeparators(QDir(output_dir()).filePath("clip_trim_1.mp4"));
        QCOMPARE(saved_path_in(boxes().first()), saved);
        QCOMPARE(text_of("status_label"), QStringLiteral("Saved to clip_trim_1.mp4"));
        QCOMPARE(read_file(users), USERS_FILE);
        QCOMPARE(probed_codec_types(saved), (QStringList{"video", "audio"}));
        QCOMPARE(output_entries(), (QStringList{"clip_trim.mp4", "clip_trim_1.mp4"}));
    }

    // Two copies of the program that export the same name into one folder at the same moment.
    void two_windows_exporting_one_name_keep_both_results() {
        const QString clip = make_mp4(media_dir(), "clip.mp4", 3.0);
        load(clip);
        VelmoraApp& other = open_another_window();
        load_into(other, clip);
        press_widget(find<QPushButton>("run_btn"));
        press_widget(other.findChild<QPushButton*>("run_btn"));
        QTRY_COMPARE_WITH_TIMEOUT(boxes().size(), 2, PATIENCE_MS);
        QStringList saved;
        for (const SeenBox& box : boxes()) {
            QCOMPARE(box.title, QStringLiteral("Export complete"));
            saved << saved_path_in(box);
            const auto* status = box.owner->findChild<QLabel*>("status_label");
            QCOMPARE(status->text(), "Saved to " + QFileInfo(saved.last()).fileName());
        }
        QVERIFY2(saved[0] != saved[1], qPrintable(saved.join(", ")));
        for (const QString& path : saved)
            QVERIFY2(qAbs(probed_duration(path) - 3.0) < 0.2, qPrintable(path));
        QCOMPARE(output_entries(), (QStringList{"clip_trim.mp4", "clip_trim_1.mp4"}));
    }

    // The longest name a file system takes, which no output name built from it fits.
    void a_name_that_cannot_be_had_is_told_before_the_export_runs() {
#ifdef Q_OS_WIN
        QSKIP("Windows reports a name longer than it allows as missing, not as too long.");
#endif
        const QString name = QString(251, u'n') + ".mp4";
        load(copy_as(make_mp4(media_dir(), "clip.mp4", 1.0), media_dir(), name));
        press_widget(find<QPushButton>("run_btn"));
        QCOMPARE(boxes().size(), 1);
        QCOMPARE(boxes().first().title, QStringLiteral("Export failed"));
        QVERIFY2(boxes().first().text.contains(QStringLiteral("File name too long")), qPrintable(boxes().first().text));
        QVERIFY(footer_is_idle());
        QCOMPARE(text_of("status_label"), "Loaded " + name);
        QCOMPARE(output_entries(), QStringList());
    }

    void closing_during_an_export_asks_and_stops_it() {
        load(make_mp4(media_dir(), "long.mp4", 60.0));
        find<QCheckBox>("lossless")->setChecked(false);
        press_widget(find<QPushButton>("run_btn"));
        QTRY_VERIFY_WITH_TIMEOUT(!output_entries().isEmpty(), PATIENCE_MS);

        answer_next_box(QMessageBox::No);
        window().close();
        QTRY_COMPARE(boxes().size(), 1);
        QCOMPARE(boxes().first().title, QStringLiteral("Export running"));
        QCOMPARE(boxes().first().text, QStringLiteral("An export is running. Stop it and quit?"));
        QVERIFY(window().isVisible());
        QCOMPARE(text_of("status_label"), QStringLiteral("Exporting…"));

        answer_next_box(QMessageBox::Yes);
        window().close();
        QTRY_VERIFY_WITH_TIMEOUT(!window().isVisible(), PATIENCE_MS);
        QCOMPARE(boxes().size(), 2);
        QCOMPARE(output_entries(), QStringList());
        // The window shut without a word about the export it was asked to stop.
        QTest::qWait(200);
        QCOMPARE(boxes().size(), 2);
    }

    // A source whose end is missing: ffmpeg ends cleanly with a file of a few hundred bytes.
    // The header claims 4 s; ffmpeg copies the 1.9 s that are there and ends cleanly.
    void a_result_shorter_than_its_source_claims_is_no_success() {
        load(make_cut_off(media_dir(), "cut.mkv", 4.0));
        const SeenBox failed = export_and_wait();
        QCOMPARE(failed.title, QStringLiteral("Export failed"));
        QCOMPARE(failed.icon, QMessageBox::Critical);
        QVERIFY2(failed.text.startsWith(QStringLiteral("The result is 1.9 s long, 4.0 s were asked for.")),
                 qPrintable(failed.text));
        QCOMPARE(text_color_of("status_label"), ERROR);
        QCOMPARE(output_entries(), QStringList());
    }

    void an_output_folder_removed_during_the_export_fails_it() {
#ifdef Q_OS_WIN
        QSKIP("Windows removes no folder while the export holds a file open in it.");
#endif
        load(make_mp4(media_dir(), "long.mp4", 30.0));
        find<QCheckBox>("lossless")->setChecked(false);
        press_widget(find<QPushButton>("run_btn"));
        QTRY_VERIFY_WITH_TIMEOUT(export_has_written(), PATIENCE_MS);
        QVERIFY(QDir(output_dir()).removeRecursively());
        QTRY_COMPARE_WITH_TIMEOUT(boxes().size(), 1, PATIENCE_MS);
        QCOMPARE(boxes().first().title, QStringLiteral("Export failed"));
        QCOMPARE(boxes().first().text, QStringLiteral("The output folder %1 was removed during the export.")
                                           .arg(QDir::toNativeSeparators(output_dir())));
        QCOMPARE(text_color_of("status_label"), ERROR);
    }

    // What an export of a program that was killed left in the output folder goes when the window
    // opens again.
    void left_overs_of_a_killed_export_go_when_the_window_opens() {
        QVERIFY(QDir().mkpath(output_dir()));
        HeldExport("trim", make_mp4(media_dir(), "clip.mp4", 3.0), output_dir(), scratch_path("held")).kill();
        QVERIFY(!output_entries().isEmpty());
        reopen_window();
        QTRY_COMPARE_WITH_TIMEOUT(output_entries(), QStringList(), PATIENCE_MS);
    }

    // A scratched source decodes with error lines into a result of the whole length.
    void a_good_result_with_error_lines_is_saved_with_warnings() {
        load(make_scratched(media_dir(), "scratched.mkv", 4.0));
        find<QCheckBox>("lossless")->setChecked(false);
        const SeenBox done = export_and_wait();
        QCOMPARE(done.title, QStringLiteral("Export complete"));
        const QString saved = QDir::toNativeSeparators(QDir(output_dir()).filePath("scratched_trim.mkv"));
        QVERIFY2(done.text.startsWith("Saved with warnings to:\n" + saved + "\n\nFFmpeg reported:\n"),
                 qPrintable(done.text));
        QVERIFY2(done.text.endsWith(QStringLiteral("\n\nOpen output folder?")), qPrintable(done.text));
        QCOMPARE(text_of("status_label"), QStringLiteral("Saved to scratched_trim.mkv"));
        QVERIFY(qAbs(probed_duration(saved) - 4.0) < 0.2);
    }

    void the_range_is_checked_against_the_file_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<double>("length");
        // END is the End field as loading fills it, PAST the same rounded from half a millisecond later.
        const QString refusal = "Start must be before the file ends at END.";
        QTest::newRow("start past the end") << "5"
                                            << "8" << refusal << 0.0;
        QTest::newRow("start at the end") << "END"
                                          << "8" << refusal << 0.0;
        QTest::newRow("end past the end is the end") << "1"
                                                     << "8"
                                                     << "" << 2.0;
        QTest::newRow("end a rounding past the end") << "0"
                                                     << "PAST"
                                                     << "" << 3.0;
    }

    void the_range_is_checked_against_the_file() {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, refusal);
        QFETCH(double, length);
        load(make_mp4(media_dir(), "clip.mp4", 3.0));
        // Re-encoded, so that the result begins exactly at Start.
        find<QCheckBox>("lossless")->setChecked(false);
        const QString file_end = text_of("end_entry");
        const QString just_past = format_time(parse_time(file_end) + 0.0005);
        const auto filled = [&](QString text) { return text.replace("END", file_end).replace("PAST", just_past); };
        set_range(filled(start), filled(end));
        const SeenBox box = export_and_wait();
        if (!refusal.isEmpty()) {
            QCOMPARE(box.title, QStringLiteral("Invalid range"));
            QCOMPARE(box.icon, QMessageBox::Critical);
            QCOMPARE(box.text, filled(refusal));
            QVERIFY(footer_is_idle());
            QVERIFY(!QFileInfo::exists(output_dir()));
            return;
        }
        QCOMPARE(box.title, QStringLiteral("Export complete"));
        QVERIFY2(qAbs(probed_duration(saved_path_in(box)) - length) < 0.3, qPrintable(saved_path_in(box)));
    }

    void every_track_is_named_and_kept() {
        load(make_tracks(media_dir(), "film.mkv", 2.0, true));
        QVERIFY2(text_of("file_meta_label").contains(QStringLiteral("AAC \u00B7 2 audio tracks \u00B7 subtitles")),
                 qPrintable(text_of("file_meta_label")));
        const SeenBox done = export_and_wait();
        QCOMPARE(done.title, QStringLiteral("Export complete"));
        QCOMPARE(probed_codec_types(saved_path_in(done)), (QStringList{"video", "audio", "audio", "subtitle"}));
    }
};

VELMORA_TEST_MAIN(TestExportSafety)
#include "test_export_safety.moc"
