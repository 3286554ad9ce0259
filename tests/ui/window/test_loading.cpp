// Getting a file in by dropping or picking it, and setting the range with fields and sliders.
#include "gui_fixture.h"

#include "config.h"
#include "ffmpeg_service.h"
#include "files.h"
#include "media_fixtures.h"
#include "observable_text.h"
#include "qtest_main.h"
#include "seconds_slider.h"
#include "theme.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QModelIndex>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <utility>

using namespace velmora;
using namespace velmora::testing;

namespace {

// Content for files that must exist on disk without being decodable. Tests use it both under names
// the drop check turns away and for a picked file that reaches the probe.
const QByteArray NOT_MEDIA = "not media\n";

} // namespace

// QtTest runs each private slot as a test, and feeds a slot the rows of the slot with the same
// name plus "_data". The helpers at the end sit in a plain private section so that they aren't run
// as tests.
class TestLoading : public GuiFixture {
    Q_OBJECT
private slots:
    // QtTest calls this before every test function and again before every data row, with cleanup()
    // after each, even when a check has failed. That is why the tests can start from "No file
    // loaded" and an empty list of boxes.
    void init() { open_window(); }
    void cleanup() { close_window(); }

    void drop_loads_first_supported_existing_item_data();
    void drop_loads_first_supported_existing_item();
    void drags_of_nothing_loadable_are_refused_data();
    void drags_of_nothing_loadable_are_refused();
    void file_gone_by_the_drop_is_reported();
    void drop_on_the_window_outside_the_zone_loads_too();
    void drop_zone_highlights_while_files_hover();
    void damaged_file_stops_the_drop_and_keeps_state();
    void dropped_folder_with_media_name_goes_to_the_probe();
    void picking_a_file_loads_and_describes_it();
    void picked_file_rejected_by_probe_keeps_previous_file();
    void file_dialog_opens_where_the_last_file_was();
    void format_menu_follows_the_kind_of_file();
    void video_formats_are_not_offered_for_audio_only_files_data();
    void video_formats_are_not_offered_for_audio_only_files();
    void zero_length_file_gets_a_minimal_slider_range();
    void a_header_that_overstates_the_length_is_named_in_the_line();

    void before_loading_range_controls_change_nothing_else();
    void typing_start_moves_both_sliders();
    void typing_end_moves_the_end_slider();
    void unreadable_field_leaves_sliders_alone();
    void start_slider_cannot_pass_end_slider();
    void press_on_track_jumps_there();
    void full_clip_and_new_file_reset_the_range();

    void observable_text_reports_every_write();
    void slider_reports_only_user_moves();

private:
    // The file always goes into media_dir(), so a test can build the same path again from the
    // name, as the tests using "clip.mp4" and "ten.mp4" do.
    QString make_video(const QString& name = "clip.mp4", double seconds = 3.0) {
        return make_mp4(media_dir(), name, seconds);
    }
    SecondsSlider* slider(const char* name) const { return find<SecondsSlider>(name); }
};

// Each row lists the dropped names in order and the one that must end up loaded. Unsupported and
// missing items before it are passed over, and of two loadable files the earlier one wins.
void TestLoading::drop_loads_first_supported_existing_item_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("loaded");
    QTest::newRow("text file, then video") << QStringList{"notes.txt", "clip.mp4"} << "clip.mp4";
    QTest::newRow("upper-case extension") << QStringList{"CLIP.MP4"} << "CLIP.MP4";
    QTest::newRow("missing file, then video") << QStringList{"missing.mp4", "clip.mp4"} << "clip.mp4";
    QTest::newRow("first of two videos") << QStringList{"clip.mp4", "song.mp3"} << "clip.mp4";
}

void TestLoading::drop_loads_first_supported_existing_item() {
    QFETCH(QStringList, names);
    QFETCH(QString, loaded);
    // Encoded once under a name that no row drops, then copied to the names the row asks for.
    const QString video = make_video("source.mp4");
    QStringList paths;
    for (const QString& name : names) {
        const QString path = QDir(media_dir()).filePath(name);
        // The extension decides what gets created. The comparison is case-sensitive, but
        // "CLIP.MP4" still falls through to the copy branch; "missing.mp4" matches no branch and
        // stays absent.
        if (name.endsWith(".txt") || name.endsWith(".png"))
            QVERIFY(write_file(path, NOT_MEDIA));
        else if (name.endsWith(".mp3"))
            make_mp3(media_dir(), name);
        else if (name != "missing.mp4")
            copy_as(video, media_dir(), name);
        // The path is added even when no file was made, so the missing item really is part of the
        // drop.
        paths << path;
    }
    // All the paths arrive in a single drop. Items that were passed over must leave no trace: the
    // status line speaks only of the loaded file, and no message box appears.
    drop_files(paths);
    QCOMPARE(text_of("file_name_label"), loaded);
    QCOMPARE(text_of("status_label"), "Loaded " + loaded);
    QVERIFY(boxes().isEmpty());
}

void TestLoading::drags_of_nothing_loadable_are_refused_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason");
    // The reason always concerns the first item: with notes.txt and picture.png dragged together,
    // only notes.txt is named.
    const QList<std::pair<QStringList, QString>> refused{
        {{"notes.txt"}, "notes.txt is not an audio or video file"},
        {{"notes.txt", "picture.png"}, "notes.txt is not an audio or video file"},
        {{"missing.mp4"}, "missing.mp4 was not found"},
#ifdef Q_OS_UNIX
        // A link made by QFile::link is a shell shortcut on Windows.
        {{"loop.mp4"}, "loop.mp4 is a link that leads back to itself"},
#endif
        {{"https://example.com/clip.mp4"}, "https://example.com/clip.mp4 is not a file on this computer"}};
    // Each case is tried on the drop zone and on another part of the window, which gives ten rows
    // where the link case is compiled in (5 x 2) and eight elsewhere.
    for (const auto& [names, reason] : refused) {
        for (const char* target : {"drop_zone", "file_info"})
            QTest::addRow("%s on %s", qPrintable(names.join(", ")), target) << names << QString(target) << reason;
    }
}

// The pointer shows that nothing can be dropped, the zone stays dark and the status line says
// why, on the zone and elsewhere on the window alike.
void TestLoading::drags_of_nothing_loadable_are_refused() {
    QFETCH(QStringList, names);
    QFETCH(QString, target);
    QFETCH(QString, reason);
    QList<QUrl> items;
    for (const QString& name : names) {
        const QString path = QDir(media_dir()).filePath(name);
        if (name.startsWith("https:"))
            items << QUrl(name);
        else
            items << QUrl::fromLocalFile(path);
        // Only notes.txt and picture.png are written. The web address ends in ".mp4" too, so
        // nothing is created for it, and missing.mp4 has to stay absent.
        if (!name.endsWith(".mp4"))
            QVERIFY(write_file(path, NOT_MEDIA));
        // The link is given its own path as target. Unix allows a symbolic link to a target that
        // doesn't exist yet, so this makes a loop that can never be resolved to a file.
        if (name == "loop.mp4")
            QVERIFY(QFile::link(path, path));
    }
    // Nothing is released here: the refusal, its reason and the warning colour must all appear
    // while the items are still being dragged.
    QVERIFY(!drag_over(items, find<QWidget>(target)));
    // QColor::name() yields lower-case hex digits, so the search ignores case and doesn't depend
    // on how the style sheet spells the colour.
    QVERIFY(find<QWidget>("drop_zone")->styleSheet().contains(SURFACE_ELEVATED.name(), Qt::CaseInsensitive));
    QCOMPARE(text_of("status_label"), reason);
    QCOMPARE(text_color_of("status_label"), WARNING);
    QCOMPARE(text_of("file_name_label"), QStringLiteral("No file loaded"));
    QVERIFY(boxes().isEmpty());
}

// The drag is accepted while the file exists, and the file is deleted before the button is
// released. The earlier acceptance therefore can't be relied on at the drop; the file has to be
// looked for again, and its absence is told in the status line.
void TestLoading::file_gone_by_the_drop_is_reported() {
    const QString video = make_video();
    QVERIFY(drag_over_drop_zone({video}));
    QVERIFY(QFile::remove(video));
    release_drag({video});
    QCOMPARE(text_of("status_label"), QStringLiteral("clip.mp4 was not found"));
    QCOMPARE(text_of("file_name_label"), QStringLiteral("No file loaded"));
}

void TestLoading::drop_on_the_window_outside_the_zone_loads_too() {
    drop_files({make_video()}, find<QWidget>("file_info"));
    QCOMPARE(text_of("file_name_label"), QStringLiteral("clip.mp4"));
}

// Follows the fill of the zone through idle, hover, leave, hover again and drop. Both ways of
// ending a hover, leaving and dropping, have to bring back the idle colour.
void TestLoading::drop_zone_highlights_while_files_hover() {
    QWidget* zone = find<QWidget>("drop_zone");
    const auto filled_with = [zone](const QColor& color) {
        return zone->styleSheet().contains(color.name(), Qt::CaseInsensitive);
    };
    QVERIFY(filled_with(SURFACE_ELEVATED));
    drag_over_drop_zone({make_video()});
    QVERIFY(filled_with(BORDER));
    leave_drop_zone();
    QVERIFY(filled_with(SURFACE_ELEVATED));
    // Uses the clip.mp4 already made for the first hover.
    drag_over_drop_zone({QDir(media_dir()).filePath("clip.mp4")});
    drop_files({QDir(media_dir()).filePath("clip.mp4")});
    QVERIFY(filled_with(SURFACE_ELEVATED));
}

// The damaged file comes first and has a good video after it. It passes the drop check, so it is
// the item chosen, and its failure in the probe ends the drop: the video behind it isn't tried,
// and the labels stay as they were before the drop.
void TestLoading::damaged_file_stops_the_drop_and_keeps_state() {
    const QString damaged = make_damaged(media_dir());
    drop_files({damaged, make_video()});
    QCOMPARE(boxes().size(), 1);
    QCOMPARE(boxes().first().icon, QMessageBox::Critical);
    QCOMPARE(boxes().first().title, QStringLiteral("Cannot open file"));
    QVERIFY(!boxes().first().text.isEmpty());
    // The cursor state is recorded with the box, so this checks the moment the box was shown. The
    // check at the end of the test covers the time after it.
    QVERIFY2(!boxes().first().wait_cursor, "the wait cursor was still up under the box");
    QCOMPARE(text_of("file_name_label"), QStringLiteral("No file loaded"));
    QCOMPARE(text_of("status_label"), QStringLiteral("Ready"));
    QVERIFY(!QApplication::overrideCursor());
}

// The drop check lets a folder through when its name has a media extension. The refusal comes from
// the probe, and so as a box and not as a status line reason.
void TestLoading::dropped_folder_with_media_name_goes_to_the_probe() {
    QVERIFY(QDir(media_dir()).mkdir("clips.mp4"));
    drop_files({QDir(media_dir()).filePath("clips.mp4")});
    QCOMPARE(boxes().size(), 1);
    QCOMPARE(boxes().first().title, QStringLiteral("Cannot open file"));
}

void TestLoading::picking_a_file_loads_and_describes_it() {
    const QString path = make_video("holiday.mp4", 2.0);
    pick_file(path);
    QCOMPARE(dialogs().size(), 1);
    QCOMPARE(dialogs().first().title, QStringLiteral("Select audio or video file"));
#ifdef Q_OS_WIN
    const QString all_files = QStringLiteral("All files (*.*)");
#else
    const QString all_files = QStringLiteral("All files (*)");
#endif
    // The extra parentheses are needed because the preprocessor doesn't treat braces as grouping:
    // without them the comma inside the list would split it into two macro arguments.
    QCOMPARE(
        dialogs().first().filters,
        (QStringList{"Media files (*.mp4 *.mkv *.mov *.avi *.webm *.mp3 *.wav *.flac *.aac *.ogg *.m4a)", all_files}));

    // The expected length is read back from the file, since an encoded clip needn't last exactly
    // the 2.0 seconds asked for.
    const QString length = format_time(probed_duration(path));
    QCOMPARE(text_of("file_name_label"), QStringLiteral("holiday.mp4"));
    // The line is checked from both ends because the bit rate in between depends on the encoder.
    // The text is passed as the failure message, as startsWith() alone would not show what was
    // found.
    QVERIFY2(text_of("file_meta_label").startsWith("Duration " + length + " · MP4 · 320×240 · H264 · AAC"),
             qPrintable(text_of("file_meta_label")));
    QVERIFY2(text_of("file_meta_label").endsWith(" kbps · 25 fps"), qPrintable(text_of("file_meta_label")));
    QCOMPARE(text_of("start_entry"), QStringLiteral("00:00.000"));
    QCOMPARE(text_of("end_entry"), length);
    QCOMPARE(text_of("duration_label"), "Clip length: " + length);
    QCOMPARE(text_of("status_label"), QStringLiteral("Loaded holiday.mp4"));
    QCOMPARE(text_color_of("status_label"), TEXT_MUTED);
    // Compares raw slider positions, so the handles must sit exactly on the ends of their tracks
    // whatever the length of the file.
    QCOMPARE(slider("start_slider")->value(), slider("start_slider")->minimum());
    QCOMPARE(slider("end_slider")->value(), slider("end_slider")->maximum());
    QVERIFY(!QApplication::overrideCursor());

    // A cancelled dialog changes nothing; a press on the zone itself opens it as well.
    cancel_next_dialog();
    QTest::mouseClick(find<QWidget>("drop_zone"), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QCOMPARE(dialogs().size(), 2);
    QCOMPARE(text_of("file_name_label"), QStringLiteral("holiday.mp4"));
}

// pick_file() hands over a path that the media filter of the dialog wouldn't list, so the probe
// has to reject it. The earlier clip must survive in both the name and the status line.
void TestLoading::picked_file_rejected_by_probe_keeps_previous_file() {
    load(make_video());
    const QString notes = QDir(media_dir()).filePath("notes.txt");
    QVERIFY(write_file(notes, NOT_MEDIA));
    pick_file(notes);
    QCOMPARE(boxes().size(), 1);
    QCOMPARE(boxes().first().title, QStringLiteral("Cannot open file"));
    QCOMPARE(boxes().first().text, QStringLiteral("notes.txt is not an audio or video file FFmpeg can read."));
    QCOMPARE(text_of("file_name_label"), QStringLiteral("clip.mp4"));
    QCOMPARE(text_of("status_label"), QStringLiteral("Loaded clip.mp4"));
}

void TestLoading::file_dialog_opens_where_the_last_file_was() {
    // Opens the dialog with Ctrl+O and reports the folder it started in. The cancel must be
    // arranged before the key press, and the window must be active for its shortcut to fire.
    // dialogs() keeps growing during a test, so the last entry is the one just opened; an empty
    // string means that none has opened.
    const auto next_dialog_folder = [this] {
        cancel_next_dialog();
        activate_window();
        QTest::keyClick(&window(), Qt::Key_O, Qt::ControlModifier);
        return dialogs().isEmpty() ? QString() : dialogs().last().directory;
    };
    QCOMPARE(next_dialog_folder(), QDir::toNativeSeparators(home_dir()));

    load(make_video());
    const QString media = QDir::toNativeSeparators(media_dir());
    QCOMPARE(load_user_settings().last_input_dir, media);
    // Written like every other key: the rest of the settings stay.
    QCOMPARE(load_settings().value("check_updates", true), false);
    QVERIFY(load_user_settings().output_dir);
    QCOMPARE(next_dialog_folder(), media);

    const QString other = QDir(media_dir()).filePath("other");
    QVERIFY(QDir().mkpath(other));
    // The mp3 lies in a different folder from the video, so the remembered folder has to change
    // with this pick.
    pick_file(make_mp3(other));
    QCOMPARE(load_user_settings().last_input_dir, QDir::toNativeSeparators(other));

    // Remembered across runs; a folder that has gone since gives the home folder.
    reopen_window(std::nullopt);
    QCOMPARE(next_dialog_folder(), QDir::toNativeSeparators(other));
    // The setting still names this folder after it is deleted, so the next dialog has to notice
    // that it is gone.
    QVERIFY(QDir(other).removeRecursively());
    QCOMPARE(next_dialog_folder(), QDir::toNativeSeparators(home_dir()));
}

void TestLoading::format_menu_follows_the_kind_of_file() {
    auto* menu = find<QComboBox>("format_menu");
    load(make_video());
    QCOMPARE(menu->currentText(), QStringLiteral("MP4 (video)"));
    load(make_mp3(media_dir()));
    QCOMPARE(menu->currentText(), QStringLiteral("MP3 (audio)"));
    menu->setCurrentText(QStringLiteral("FLAC (audio)"));
    // A file with neither stream kind leaves the choice alone.
    const QString still = make_still(media_dir());
    pick_file(still);
    QCOMPARE(text_of("file_name_label"), QStringLiteral("still.png"));
    QCOMPARE(menu->currentText(), QStringLiteral("MP4 (video)"));
}

// A cover picture is stored in the file as a video stream, which is why an mp3 that has one keeps
// the video formats.
void TestLoading::video_formats_are_not_offered_for_audio_only_files_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("video_offered");
    QTest::newRow("audio only") << "mp3" << false;
    QTest::newRow("audio with a cover picture") << "mp3 with cover" << true;
    QTest::newRow("video") << "mp4" << true;
}

// ffmpeg would end such a conversion with "Output file #0 does not contain any stream".
void TestLoading::video_formats_are_not_offered_for_audio_only_files() {
    QFETCH(QString, kind);
    QFETCH(bool, video_offered);
    auto* menu = find<QComboBox>("format_menu");
    // An audio file after a video one, and the other way round, both start from a full menu.
    load(kind == "mp4" ? make_mp3(media_dir()) : make_video());
    // The first load is always of the other kind, so what it did to the menu must be undone or
    // replaced by this one. For "mp3 with cover" the last argument is true and the file gets its
    // picture; the 2.0 is spelled out only to reach that argument.
    load(kind == "mp4" ? make_video("second.mp4") : make_mp3(media_dir(), "second.mp3", 2.0, kind != "mp3"));
    QStringList offered;
    for (int i = 0; i < menu->count(); ++i) {
        // QComboBox has no getter for whether an entry is enabled, so the flags and the tooltip
        // are read from its model.
        const QModelIndex format = menu->model()->index(i, 0);
        const bool enabled = menu->model()->flags(format).testFlag(Qt::ItemIsEnabled);
        const bool video = menu->itemText(i).endsWith("(video)");
        // Audio formats are enabled for every row. "MP4 (video)" gives video = true, so it is
        // enabled only when video_offered is true, and is greyed out for the plain mp3.
        QCOMPARE(enabled, !video || video_offered);
        QCOMPARE(format.data(Qt::ToolTipRole).toString(),
                 enabled ? QString() : QStringLiteral("Needs a video stream; this file has only audio"));
        if (enabled)
            offered << menu->itemText(i);
    }
    QCOMPARE(menu->currentText(), kind == "mp3" ? QStringLiteral("MP3 (audio)") : QStringLiteral("MP4 (video)"));
    // Stepping through the menu with the keys never lands on a format that is not offered.
    choose_tab("Convert");
    menu->setFocus();
    QStringList reached{menu->currentText()};
    // Going down count() times reaches the last selectable entry from any starting point, and the
    // longer run of Up presses then covers the whole menu back to the first. Each format landed on
    // is noted once.
    for (int step = 0; step < menu->count(); ++step) {
        QTest::keyClick(menu, Qt::Key_Down);
        if (!reached.contains(menu->currentText()))
            reached << menu->currentText();
    }
    for (int step = 0; step < 2 * menu->count(); ++step) {
        QTest::keyClick(menu, Qt::Key_Up);
        if (!reached.contains(menu->currentText()))
            reached << menu->currentText();
    }
    // Formats are collected in the order they were visited, so both lists are sorted before
    // comparing. Equality proves two things: no disabled format was landed on, and each enabled
    // one can be reached by keys.
    reached.sort();
    offered.sort();
    QCOMPARE(reached, offered);
}

// A still picture loads with a length of zero. The sliders are given 0.001 seconds so that their
// range isn't empty, while the End field and the clip length go on showing zero.
void TestLoading::zero_length_file_gets_a_minimal_slider_range() {
    const QString still = make_still(media_dir());
    pick_file(still);
    QCOMPARE(text_of("file_name_label"), QStringLiteral("still.png"));
    QCOMPARE(slider("start_slider")->maximum_seconds(), 0.001);
    QCOMPARE(slider("end_slider")->maximum_seconds(), 0.001);
    QCOMPARE(text_of("end_entry"), QStringLiteral("00:00.000"));
    QCOMPARE(text_of("duration_label"), QStringLiteral("Clip length: 00:00.000"));
}

// FFprobe 5.1 gives the header's ten hours, FFprobe 7 the streams' four seconds; either way the
// range is the four seconds, and the line tells of a claim that was not believed.
void TestLoading::a_header_that_overstates_the_length_is_named_in_the_line() {
    // The streams last 4 seconds and the header is made to say 36000 seconds, which is 10 x 3600
    // and appears as 10:00:00.000.
    const QString path = make_overstated_mp4(media_dir(), "long-header.mp4", 4.0, 36000.0);
    // Asks the probe itself whether it saw the header's claim, so the test needs no check of the
    // FFprobe version to know which line to expect.
    const bool claim_heard = probe_media(path).header_duration.has_value();
    pick_file(path);
    QCOMPARE(text_of("end_entry"), QStringLiteral("00:04.000"));
    const QString line = claim_heard ? QStringLiteral("Duration 00:04.000 (the header claims 10:00:00.000) \u00B7 MP4")
                                     : QStringLiteral("Duration 00:04.000 \u00B7 MP4");
    QVERIFY2(text_of("file_meta_label").startsWith(line), qPrintable(text_of("file_meta_label")));
}

// With no file loaded the sliders can be moved, but nothing is passed on: dragging leaves the
// fields at zero, typing leaves the sliders where they are, and the clip length stays a dash.
void TestLoading::before_loading_range_controls_change_nothing_else() {
    drag_slider("start_slider", 0.0, 0.5);
    QVERIFY(slider("start_slider")->seconds() > 0.0);
    drag_slider("end_slider", 1.0, 0.5);
    QCOMPARE(text_of("start_entry"), QStringLiteral("00:00.000"));
    QCOMPARE(text_of("end_entry"), QStringLiteral("00:00.000"));
    // Taken after the drag, so that typing "7" is compared with a position other than zero.
    const double start_position = slider("start_slider")->seconds();
    type_into("start_entry", "7");
    QCOMPARE(slider("start_slider")->seconds(), start_position);
    type_into("end_entry", "9");
    QCOMPARE(text_of("duration_label"), QStringLiteral("Clip length: —"));
}

void TestLoading::typing_start_moves_both_sliders() {
    load(make_video("ten.mp4", 10.0));
    type_into("end_entry", "3");
    // Start at 5 lies past End at 3, so the end slider is pushed along to 5. The End field keeps
    // its 3 seconds, and the length is shown as zero and not as minus 2. The field typed into last
    // still reads "5", while the other one is in its full form.
    type_into("start_entry", "5");
    QCOMPARE(slider("start_slider")->seconds(), 5.0);
    QCOMPARE(slider("end_slider")->seconds(), 5.0);
    QCOMPARE(text_of("duration_label"), QStringLiteral("Clip length: 00:00.000"));
    QCOMPARE(text_of("start_entry"), QStringLiteral("5"));
    QCOMPARE(text_of("end_entry"), QStringLiteral("00:03.000"));

    // Values beyond the file are limited where they place the sliders, not in the fields.
    type_into("end_entry", "99");
    // The length is worked out from the fields and not from the limited sliders: 99 - (-4) = 103
    // seconds, shown as 01:43.000. The sliders stand at 0 and at the end of the file.
    type_into("start_entry", "-4");
    QCOMPARE(slider("start_slider")->seconds(), 0.0);
    QCOMPARE(slider("end_slider")->seconds(), slider("end_slider")->maximum_seconds());
    QCOMPARE(text_of("duration_label"), QStringLiteral("Clip length: 01:43.000"));
}

// A typed End moves the end slider as a typed Start moves the start slider, limited to the file.
void TestLoading::typing_end_moves_the_end_slider() {
    load(make_video("ten.mp4", 10.0));
    // Remembered from the freshly loaded file, where the slider stands at its end. Typing 20 for a
    // clip of about 10 seconds must bring it back to this same place, though the length reads 20
    // seconds.
    const double end_position = slider("end_slider")->seconds();
    type_into("start_entry", "0");
    type_into("end_entry", "20");
    QCOMPARE(text_of("duration_label"), QStringLiteral("Clip length: 00:20.000"));
    QCOMPARE(slider("end_slider")->seconds(), end_position);
    type_into("end_entry", "0:02.5");
    QCOMPARE(text_of("duration_label"), QStringLiteral("Clip length: 00:02.500"));
    QCOMPARE(slider("end_slider")->seconds(), 2.5);
}

void TestLoading::unreadable_field_leaves_sliders_alone() {
    load(make_video("ten.mp4", 10.0));
    type_into("start_entry", "2");
    // "abc" can't be read as a time, so the label says so and the slider stays at 2.0, the last
    // position that came from a readable value.
    type_into("start_entry", "abc");
    QCOMPARE(text_of("duration_label"), QStringLiteral("Clip length: invalid time"));
    QCOMPARE(slider("start_slider")->seconds(), 2.0);
    type_into("end_entry", "1:2:3:4");
    QCOMPARE(text_of("duration_label"), QStringLiteral("Clip length: invalid time"));
}

void TestLoading::start_slider_cannot_pass_end_slider() {
    load(make_video("ten.mp4", 10.0));
    drag_slider("end_slider", 1.0, 0.4);
    const double end = slider("end_slider")->seconds();
    // A drag ends on a whole pixel, so 0.4 of 10 seconds is only roughly 4. The checks that follow
    // use the value actually reached.
    QVERIFY2(end > 2.0 && end < 6.0, qPrintable(QString::number(end)));
    QCOMPARE(text_of("end_entry"), format_time(end));
    // Aims for 0.9 of the track, well beyond the end slider, so the handle has to stop where the
    // end slider is.
    drag_slider("start_slider", 0.0, 0.9);
    // The Start field's rule then puts both sliders on the field's millisecond.
    QVERIFY(qAbs(slider("start_slider")->seconds() - end) < 0.001);
    QCOMPARE(slider("start_slider")->seconds(), slider("end_slider")->seconds());
    QCOMPARE(text_of("start_entry"), format_time(end));
    QCOMPARE(text_of("duration_label"), QStringLiteral("Clip length: 00:00.000"));

    // The same rule from the other side: the end slider is pulled towards 0.1 and stops at the
    // start slider, with equal text in both fields.
    drag_slider("end_slider", 0.4, 0.1);
    QCOMPARE(slider("end_slider")->seconds(), slider("start_slider")->seconds());
    QCOMPARE(text_of("end_entry"), text_of("start_entry"));
}

void TestLoading::press_on_track_jumps_there() {
    load(make_video("ten.mp4", 10.0));
    // One press in the middle of the track must take the handle there at once. A step towards the
    // pointer would leave it below the 4 seconds demanded here.
    press_slider_at("start_slider", 0.5);
    const double start = slider("start_slider")->seconds();
    QVERIFY2(start > 4.0 && start < 6.0, qPrintable(QString::number(start)));
    QCOMPARE(text_of("start_entry"), format_time(start));
    // The expected length is computed from the text of the fields, which is rounded to
    // milliseconds. Using the slider values instead could differ in the last digit.
    const double length = parse_time(text_of("end_entry")) - parse_time(text_of("start_entry"));
    QCOMPARE(text_of("duration_label"), "Clip length: " + format_time(length));

    slider("end_slider")->setFocus();
    // A single key step has to move End away from the full length, and the field must follow the
    // slider just as it does for the mouse.
    QTest::keyClick(slider("end_slider"), Qt::Key_Left);
    QVERIFY(text_of("end_entry") != format_time(probed_duration(QDir(media_dir()).filePath("ten.mp4"))));
    QCOMPARE(text_of("end_entry"), format_time(slider("end_slider")->seconds()));
}

void TestLoading::full_clip_and_new_file_reset_the_range() {
    const QString first = make_video("ten.mp4", 10.0);
    load(first);
    const QString full_end = format_time(probed_duration(first));
    type_into("start_entry", "2");
    type_into("end_entry", "4");
    press("Full clip");
    QCOMPARE(text_of("start_entry"), QStringLiteral("00:00.000"));
    QCOMPARE(text_of("end_entry"), full_end);
    QCOMPARE(text_of("duration_label"), "Clip length: " + full_end);
    QCOMPARE(slider("start_slider")->seconds(), 0.0);
    QCOMPARE(slider("end_slider")->seconds(), slider("end_slider")->maximum_seconds());

    // The range is changed again, once by slider and once by field, so that loading the next file
    // has something to reset from both.
    drag_slider("start_slider", 0.0, 0.3);
    type_into("end_entry", "5");
    const QString second = make_video("short.mp4", 2.0);
    load(second);
    const double second_length = probed_duration(second);
    QCOMPARE(text_of("start_entry"), QStringLiteral("00:00.000"));
    QCOMPARE(text_of("end_entry"), format_time(second_length));
    QCOMPARE(slider("start_slider")->seconds(), 0.0);
    // The second clip is much shorter, so the slider's range must shrink with it: a maximum left
    // over from the 10-second file would fail the next check, which allows a difference of 0.01
    // seconds from the probed length.
    QCOMPARE(slider("end_slider")->maximum_seconds(), slider("end_slider")->seconds());
    QVERIFY(qAbs(slider("end_slider")->maximum_seconds() - second_length) < 0.01);
}

void TestLoading::observable_text_reports_every_write() {
    QLineEdit field;
    ObservableText value(&field, &field);
    QSignalSpy writes(&value, &ObservableText::written);
    value.set("00:01.000");
    // Writing the same text again must count as a second write. QLineEdit's textChanged stays
    // silent when the text is equal, so that signal alone wouldn't be enough.
    value.set("00:01.000");
    QCOMPARE(writes.size(), 2);
    QCOMPARE(field.text(), QStringLiteral("00:01.000"));
    // The cursor is put at the end so that the typed "5" is appended, giving "00:01.0005". One key
    // press makes one report, the third in all.
    field.setCursorPosition(field.text().size());
    QTest::keyClicks(&field, "5");
    QCOMPARE(writes.size(), 3);
    QCOMPARE(value.get(), QStringLiteral("00:01.0005"));
}

// Values set by code are limited to the range without a report: 25 becomes 10, -1 becomes 0, and
// 4.25 becomes 2 when the range shrinks to 2 seconds. Without that silence, code reacting to
// moved_by_user would also run when the program itself places the slider.
void TestLoading::slider_reports_only_user_moves() {
    SecondsSlider slider;
    slider.resize(300, 30);
    QSignalSpy moves(&slider, &SecondsSlider::moved_by_user);
    slider.set_range_seconds(10.0);
    slider.set_seconds(25.0);
    QCOMPARE(slider.seconds(), 10.0);
    slider.set_seconds(-1.0);
    QCOMPARE(slider.seconds(), 0.0);
    slider.set_seconds(4.25);
    slider.set_range_seconds(2.0);
    QCOMPARE(slider.seconds(), 2.0);
    QCOMPARE(moves.size(), 0);
    // Home moves the handle from 2 to 0 as a user would, so exactly one signal is sent, with the
    // new position in seconds as its argument.
    QTest::keyClick(&slider, Qt::Key_Home);
    QCOMPARE(moves.size(), 1);
    QCOMPARE(moves.first().first().toDouble(), 0.0);
}

// The class with Q_OBJECT is defined in this .cpp, so the moc output has to be included below,
// after the full class definition; otherwise the class's meta-object code would be missing at link
// time.
VELMORA_TEST_MAIN(TestLoading)
#include "test_loading.moc"
