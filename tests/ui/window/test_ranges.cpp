// Several ranges, the tracks and the queue as a user drives them in the window: ranges added,
// edited through the fields, reordered, removed, undone and turned into cut-outs, exported one file
// each or joined, saved beside the media and read back; tracks unticked; files queued, one failing
// in the middle, one cancelled, all cancelled, and the window closed while the queue runs.
#include "gui_fixture.h"

#include "config.h"
#include "export_queue.h"
#include "files.h"
#include "indexed_media.h"
#include "media_fixtures.h"
#include "qtest_main.h"
#include "range_file.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

using namespace velmora;
using namespace velmora::testing;

// Drives the window through its own widgets and judges it by what a user would see: the rows of
// the list, the message boxes and the files in the output folder. Answers to message boxes are set
// before the action that raises the box. For the queue, the tests also reach the ExportQueue
// inside the window, to remove or cancel single entries and to wait for its end.
class TestRanges : public GuiFixture {
    Q_OBJECT
private slots:
    // Qt Test calls init() and cleanup() around every test function and every data row, so each
    // row drives a newly opened window.
    void init() { open_window(); }
    void cleanup() { close_window(); }

    void ranges_are_added_edited_reordered_removed_and_undone();
    void ranges_export_one_file_each_or_joined_data();
    void ranges_export_one_file_each_or_joined();
    void ranges_saved_beside_the_media_are_read_back();
    void saved_ranges_that_do_not_fit_are_refused_data();
    void saved_ranges_that_do_not_fit_are_refused();
    void unticked_tracks_are_left_out();
    void a_queue_with_a_failing_file_saves_the_others();
    void a_queued_file_and_the_whole_queue_can_be_cancelled();
    void closing_while_the_queue_runs_asks_first();

private:
    QTreeWidget* ranges() const { return find<QTreeWidget>("segments"); }
    // One string a row, such as "00:01.200-00:02.800 intro": columns 1 and 2 are start and end,
    // and column 4 is the name, added after a space only when there is one.
    QStringList range_rows() const {
        QStringList rows;
        for (int row = 0; row < ranges()->topLevelItemCount(); ++row) {
            const QTreeWidgetItem* item = ranges()->topLevelItem(row);
            rows << item->text(1) + "-" + item->text(2) + (item->text(4).isEmpty() ? "" : " " + item->text(4));
        }
        return rows;
    }
    // The button takes the range from the fields, so they are filled first. Two calls in a row
    // must give two rows: filling the fields for the second leaves the first range alone.
    void add_range(const QString& start, const QString& end) {
        set_range(start, end);
        press_widget(find<QPushButton>("add_range_btn"));
    }
    // Rows count from 0 in the order shown, so after a move the same number means another range.
    void choose_range(int row) { ranges()->setCurrentItem(ranges()->topLevelItem(row)); }
    // A text field has its own undo on Ctrl+Z, so the list takes the focus before the key is sent
    // to it.
    void undo() {
        ranges()->setFocus();
        QTest::keyClick(ranges(), Qt::Key_Z, Qt::ControlModifier);
    }
    // 6 s at 25 frames a second, 150 frames in all; the frame counts expected of the exports rest
    // on this.
    QString indexed_video() { return make_indexed_media(media_dir(), IndexedKind::H264Closed, 6.0, 1.0).path; }
    ExportQueue& queue() const { return *window().findChild<ExportQueue*>(); }
    QStringList queued_states() const {
        QStringList states;
        for (const QueueEntry& entry : queue().entries())
            states << queue_state_name(entry.state);
        return states;
    }
};

void TestRanges::ranges_are_added_edited_reordered_removed_and_undone() {
    load(make_mp4(media_dir(), "clip.mp4", 3.0));
    add_range("00:00.400", "00:01.000");
    add_range("00:01.600", "00:02.400");
    QCOMPARE(range_rows(), (QStringList{"00:00.400-00:01.000", "00:01.600-00:02.400"}));
    // Chosen, a range is in the fields, and the fields edit it.
    choose_range(1);
    QCOMPARE(text_of("start_entry"), QStringLiteral("00:01.600"));
    set_range("00:01.200", "00:02.800");
    QCOMPARE(range_rows(), (QStringList{"00:00.400-00:01.000", "00:01.200-00:02.800"}));
    press_widget(find<QPushButton>("range_up_btn"));
    QCOMPARE(range_rows(), (QStringList{"00:01.200-00:02.800", "00:00.400-00:01.000"}));
    // Setting the item's text makes the tree report a changed item, as typing a name in place
    // does, so the name becomes a step of its own to undo.
    ranges()->topLevelItem(0)->setText(4, "intro");
    QCOMPARE(range_rows().first(), QStringLiteral("00:01.200-00:02.800 intro"));
    // After the move, row 1 is the range from 00:00.400, and that is the one removed.
    choose_range(1);
    press_widget(find<QPushButton>("remove_range_btn"));
    QCOMPARE(range_rows(), QStringList{"00:01.200-00:02.800 intro"});
    // Each change undone in turn: the removal, the name, the move, the edit.
    undo();
    QCOMPARE(range_rows().size(), 2);
    undo();
    QCOMPARE(range_rows(), (QStringList{"00:01.200-00:02.800", "00:00.400-00:01.000"}));
    undo();
    QCOMPARE(range_rows(), (QStringList{"00:00.400-00:01.000", "00:01.200-00:02.800"}));
    undo();
    // One undo brings back both ends, 00:01.600 and 00:02.400: start and end set through the
    // fields count as a single change.
    QCOMPARE(range_rows(), (QStringList{"00:00.400-00:01.000", "00:01.600-00:02.400"}));
    // The cut-out option belongs to the same undo history as the ranges.
    find<QCheckBox>("cut_out")->click();
    undo();
    QVERIFY(!find<QCheckBox>("cut_out")->isChecked());
    // A new file starts a new list.
    load(make_mp4(media_dir(), "other.mp4", 2.0));
    QCOMPARE(range_rows(), QStringList());
}

void TestRanges::ranges_export_one_file_each_or_joined_data() {
    QTest::addColumn<bool>("join");
    QTest::addColumn<bool>("cut_out");
    QTest::addColumn<QStringList>("saved");
    QTest::addColumn<QList<int>>("frames");
    // Each range lasts 1 s, so each file holds 25 frames.
    QTest::newRow("one file each") << false << false
                                   << QStringList{"h264-closed_00.00.01.000-00.00.02.000.mp4",
                                                  "h264-closed_00.00.04.000-00.00.05.000.mp4"}
                                   << QList<int>{25, 25};
    // Two ranges of 1 s make 2 × 25 = 50 frames in one file.
    QTest::newRow("joined") << true << false << QStringList{"h264-closed_joined.mp4"} << QList<int>{50};
    // Cutting out keeps the rest: 6 s less the two ranges of 1 s leaves 4 s, or 100 frames.
    QTest::newRow("cut out and joined") << true << true << QStringList{"h264-closed_joined.mp4"} << QList<int>{100};
}

// Re-encoded, so that each range holds exactly its frames.
void TestRanges::ranges_export_one_file_each_or_joined() {
    QFETCH(bool, join);
    QFETCH(bool, cut_out);
    QFETCH(QStringList, saved);
    QFETCH(QList<int>, frames);
    load(indexed_video());
    // The later range is added first and then overtaken with the Up button, so the list reaches
    // the export in an order made by a move.
    add_range("00:04.000", "00:05.000");
    add_range("00:01.000", "00:02.000");
    choose_range(1);
    press_widget(find<QPushButton>("range_up_btn"));
    if (join)
        find<QCheckBox>("join_ranges")->click();
    if (cut_out)
        find<QCheckBox>("cut_out")->click();
    // A click toggles, so this counts on the box being ticked when the window opens.
    find<QCheckBox>("lossless")->click();
    // choose_range() left a row selected; the export is to run with none.
    ranges()->clearSelection();
    const SeenBox ended = export_and_wait();
    QCOMPARE(ended.title, QStringLiteral("Export complete"));
    QCOMPARE(output_entries(), saved);
    for (qsizetype at = 0; at < saved.size(); ++at) {
        const std::vector<DecodedFrame> shown = decode_frames(QDir(output_dir()).filePath(saved[at]));
        // QCOMPARE wants both sides of one type, hence the cast from the vector's unsigned size.
        QCOMPARE(int(shown.size()), frames[at]);
    }
    // The count alone would not show a cut at the wrong place. The first file starts at 1 s, which
    // is frame 25 of the source.
    if (!cut_out && !join)
        QCOMPARE(decode_frames(QDir(output_dir()).filePath(saved[0])).front().index, 25);
}

void TestRanges::ranges_saved_beside_the_media_are_read_back() {
    const QString clip = make_mp4(media_dir(), "clip.mp4", 3.0);
    load(clip);
    add_range("00:00.400", "00:01.000");
    add_range("00:01.600", "00:02.400");
    find<QCheckBox>("cut_out")->click();
    const QString saved = ranges_file_path(clip);
    // Nothing is written beside the media unless asked.
    QVERIFY(!QFileInfo::exists(saved));
    press_widget(find<QPushButton>("save_ranges_btn"));
    QVERIFY(QFileInfo::exists(saved));
    // A second save asks before it replaces the file; No keeps it.
    const QByteArray first = read_file(saved);
    // A third range makes the list differ from the file, so a save that went ahead despite the No
    // would change its bytes.
    add_range("00:02.640", "00:02.880");
    answer_next_box(QMessageBox::No);
    press_widget(find<QPushButton>("save_ranges_btn"));
    QCOMPARE(boxes().last().title, QStringLiteral("Save ranges"));
    QCOMPARE(read_file(saved), first);
    // Loading another file and coming back empties the list, and the saved ranges stay unread
    // until the button asks for them.
    load(make_mp4(media_dir(), "other.mp4", 3.0));
    load(clip);
    QCOMPARE(range_rows(), QStringList());
    press_widget(find<QPushButton>("load_ranges_btn"));
    // Two ranges and not three: the third was never saved.
    QCOMPARE(range_rows(), (QStringList{"00:00.400-00:01.000", "00:01.600-00:02.400"}));
    QVERIFY(find<QCheckBox>("cut_out")->isChecked());
}

void TestRanges::saved_ranges_that_do_not_fit_are_refused_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");
    // The test's clip lasts 3 s, so an end at 9 s lies beyond it.
    QTest::newRow("past the end") << QByteArray(R"({"version":1,"ranges":[{"start":1,"end":9}]})")
                                  << "a range lies outside it.";
    // Both times lie within the 3 s; only their order is wrong.
    QTest::newRow("backwards") << QByteArray(R"({"version":1,"ranges":[{"start":2,"end":1}]})")
                               << "a range lies outside it.";
    QTest::newRow("not ranges") << QByteArray("[1, 2, 3]") << "it is not a list of ranges Velmora saved.";
    // JSON allows the trailing spaces, so only the size is at fault: 1,048,576 spaces and 25 bytes
    // of JSON, just over the limit.
    QTest::newRow("larger than 1 MiB") << QByteArray(R"({"version":1,"ranges":[]})") + QByteArray(1 << 20, ' ')
                                       << "it is larger than 1 MiB.";
    // The first raw string ends with the quote that opens the name and the last begins with the
    // one that closes it. The range itself, 0 to 1 s, would fit.
    QTest::newRow("a name too long") << QByteArray(R"({"version":1,"ranges":[{"start":0,"end":1,"name":")") +
                                            QByteArray(200, 'n') + QByteArray(R"("}]})")
                                     << "a range's name is too long.";
}

void TestRanges::saved_ranges_that_do_not_fit_are_refused() {
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    const QString clip = make_mp4(media_dir(), "clip.mp4", 3.0);
    QVERIFY(write_file(ranges_file_path(clip), text));
    load(clip);
    press_widget(find<QPushButton>("load_ranges_btn"));
    QCOMPARE(boxes().size(), 1);
    QCOMPARE(boxes().first().text, "The saved ranges do not fit this file: " + reason);
    // A refused file leaves no range behind.
    QCOMPARE(range_rows(), QStringList());
}

// Unticked in the list, the second sound and the subtitles stay out of a lossless cut; the
// information line counts what is kept.
void TestRanges::unticked_tracks_are_left_out() {
    load(make_tracks(media_dir(), "tracks.mkv", 2.0, true));
    auto* tracks = find<QTreeWidget>("tracks");
    QCOMPARE(tracks->topLevelItemCount(), 4);
    // Rows 0 and 1, the picture and the first sound, stay ticked.
    tracks->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
    tracks->topLevelItem(3)->setCheckState(0, Qt::Unchecked);
    QVERIFY2(text_of("file_meta_label").endsWith(" · 2 of 4 tracks kept"), qPrintable(text_of("file_meta_label")));
    set_range("00:00.000", "00:01.600");
    QCOMPARE(export_and_wait().title, QStringLiteral("Export complete"));
    QCOMPARE(probed_codec_types(QDir(output_dir()).filePath("tracks_trim.mkv")), (QStringList{"video", "audio"}));
}

// Three files, the second of which cannot be read: the others are saved, and the summary says which
// failed and why.
void TestRanges::a_queue_with_a_failing_file_saves_the_others() {
    // This file lies outside the dropped folder, so it is only the source of the copies and is not
    // queued itself.
    const QString clip = make_mp4(media_dir(), "a.mp4", 2.0);
    const QString folder = QDir(media_dir()).filePath("phone");
    QDir().mkpath(folder);
    copy_as(clip, folder, "1.mp4");
    make_damaged(folder, "2.mp4");
    copy_as(clip, folder, "3.mp4");
    choose_tab("Convert");
    answer_next_box(QMessageBox::Yes);
    drop_files({folder});
    QCOMPARE(boxes().first().title, QStringLiteral("Several files"));
    QTRY_VERIFY_WITH_TIMEOUT(!queue().active(), PATIENCE_MS);
    QCOMPARE(queued_states(), (QStringList{"Saved", "Failed", "Saved"}));
    // The summary may come a moment after the queue goes idle, so the test waits for it too.
    QTRY_COMPARE(boxes().last().title, QStringLiteral("Queue finished"));
    QVERIFY2(boxes().last().text.startsWith("Saved 2 of 3 files."), qPrintable(boxes().last().text));
    QVERIFY2(boxes().last().text.contains("Failed:\n2.mp4: "), qPrintable(boxes().last().text));
    QCOMPARE(output_entries(), (QStringList{"1_converted.mp3", "3_converted.mp3"}));
}

void TestRanges::a_queued_file_and_the_whole_queue_can_be_cancelled() {
    const QString clip = make_mp4(media_dir(), "a.mp4", 6.0);
    QStringList files;
    for (const char* name : {"1.mp4", "2.mp4", "3.mp4", "4.mp4"})
        files << copy_as(clip, media_dir(), name);
    choose_tab("Convert");
    answer_next_box(QMessageBox::Yes);
    // Paused before the drop, the queue starts nothing, so all four files can be seen waiting.
    queue().set_paused(true);
    drop_files(files);
    // One file removed while it waits, one cancelled while it waits, one as it starts, and then all.
    QCOMPARE(queued_states(), (QStringList{"Waiting", "Waiting", "Waiting", "Waiting"}));
    // Removing takes the entry off the list, while cancelling keeps it there as "Cancelled": four
    // entries become three.
    queue().remove(queue().entries().back().id);
    queue().cancel(queue().entries()[1].id);
    QCOMPARE(queued_states(), (QStringList{"Waiting", "Cancelled", "Waiting"}));
    // Pressed while paused, the button lets the queue go on, and the first file is being read by
    // the time the press returns.
    press_widget(find<QPushButton>("queue_pause_btn"));
    QCOMPARE(queued_states().first(), QStringLiteral("Reading"));
    queue().cancel(queue().entries().front().id);
    press_widget(find<QPushButton>("queue_cancel_all_btn"));
    QTRY_VERIFY_WITH_TIMEOUT(!queue().active(), PATIENCE_MS);
    QCOMPARE(queued_states(), (QStringList{"Cancelled", "Cancelled", "Cancelled"}));
    // Leaves time for a late output file to appear before the folder is checked.
    QTest::qWait(200);
    QCOMPARE(output_entries(), QStringList());
}

// Closing asks; a Yes stops every file, removes what they wrote, and then the window closes.
void TestRanges::closing_while_the_queue_runs_asks_first() {
    const QString clip = make_mp4(media_dir(), "a.mp4", 6.0);
    choose_tab("Convert");
    answer_next_box(QMessageBox::Yes);
    drop_files({copy_as(clip, media_dir(), "1.mp4"), copy_as(clip, media_dir(), "2.mp4")});
    // The question is about a running queue, so closing waits until it runs.
    QTRY_VERIFY_WITH_TIMEOUT(queue().running(), PATIENCE_MS);
    answer_next_box(QMessageBox::No);
    window().close();
    QCOMPARE(boxes().last().text, QStringLiteral("The queue is running. Stop it and quit?"));
    QVERIFY(window().isVisible());
    answer_next_box(QMessageBox::Yes);
    window().close();
    // After the Yes the window may stay until the files are stopped, so its closing is waited for.
    QTRY_VERIFY_WITH_TIMEOUT(!window().isVisible(), PATIENCE_MS);
    QCOMPARE(output_entries(), QStringList());
}

VELMORA_TEST_MAIN(TestRanges)
#include "test_ranges.moc"
