// The lists beside the drop zone: the ranges of the loaded file, its tracks, and the queue of files.
#include "app.h"

#include "bounded_message_box.h"
#include "config.h"
#include "error.h"
#include "export_footer.h"
#include "export_options.h"
#include "queue_panel.h"
#include "range_editor.h"
#include "range_file.h"
#include "segment_list.h"
#include "track_list.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QTabWidget>
#include <QTimer>

namespace velmora {

namespace {

// The values serve as tab indexes from 0 to 2, so their order must match the order of the addTab
// calls in _build_lists.
enum ListTab { RangesTab, TracksTab, QueueTab };

} // namespace

QWidget* VelmoraApp::_build_lists(QWidget* parent) {
    _lists = new QTabWidget(parent);
    _lists->setObjectName(QStringLiteral("lists"));
    _lists->setDocumentMode(true);
    _lists->setAccessibleName(QStringLiteral("Ranges, tracks and queue"));
    // As tall as the drop zone and the file's information beside it, never taller.
    _lists->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    _segments = new SegmentList(_lists);
    _tracks = new TrackList(_lists);
    // The queue belongs to the window rather than to the tabs, and it is created before the panel,
    // which takes it in its constructor.
    _queue = new ExportQueue(this);
    _queue_panel = new QueuePanel(_queue, _lists);
    _lists->addTab(_segments, QStringLiteral("Ranges"));
    _lists->addTab(_tracks, QStringLiteral("Tracks"));
    _lists->addTab(_queue_panel, QStringLiteral("Queue"));
    return _lists;
}

// The range editor and the options must already exist, as well as the lists, because their signals
// are connected here too.
void VelmoraApp::_bind_lists() {
    connect(_segments, &SegmentList::add_requested, this, &VelmoraApp::_add_range);
    connect(_segments, &SegmentList::selection_changed, this, &VelmoraApp::_show_segment);
    // The strip is redrawn from the list's full state, so one function serves both signals: the
    // ranges themselves may change, or only which of them is selected.
    const auto show_on_strip = [this] {
        _range->show_segments({_segments->segments(), _segments->selected(), _segments->cut_out()});
    };
    connect(_segments, &SegmentList::changed, this, show_on_strip);
    connect(_segments, &SegmentList::selection_changed, this, show_on_strip);
    connect(_segments, &SegmentList::changed, this, [this] {
        // An empty list shows no count: three ranges give "Ranges (3)", and none gives "Ranges".
        _lists->setTabText(RangesTab, _segments->segments().empty()
                                          ? QStringLiteral("Ranges")
                                          : QStringLiteral("Ranges (%1)").arg(_segments->segments().size()));
    });
    connect(_segments, &SegmentList::save_requested, this, &VelmoraApp::_save_ranges);
    connect(_segments, &SegmentList::load_requested, this, &VelmoraApp::_load_ranges);
    // The handle and its position are ignored, since _follow_range reads both ends from the fields
    // again.
    connect(_range, &RangeEditor::handle_moved, this,
            [this](RangeHandle, double, bool settled) { _follow_range(settled); });
    connect(_tracks, &TrackList::changed, this, &VelmoraApp::_show_file_meta);
    connect(_options, &ExportOptions::format_changed, this,
            [this] { _options->show_quality(quality_for(load_user_settings(), _options->preset().extension)); });
    connect(_options, &ExportOptions::quality_changed, this, &VelmoraApp::_remember_quality);
    // The quality is kept per file extension and shown again at each change of format. The format
    // chosen at the start sends no such signal here, so its quality is fetched once by hand.
    _options->show_quality(quality_for(load_user_settings(), _options->preset().extension));
    connect(_queue, &ExportQueue::entry_changed, this, &VelmoraApp::_update_title);
    connect(_queue, &ExportQueue::finished, this, &VelmoraApp::_on_queue_finished);
    connect(_queue, &ExportQueue::entry_added, this,
            [this] { _lists->setTabText(QueueTab, QStringLiteral("Queue (%1)").arg(_queue->entries().size())); });
}

// Start to End as the fields hold them becomes a range of the list.
void VelmoraApp::_add_range() {
    if (!_media)
        return;
    const auto range = _range->parsed_range();
    // parsed_range can return ends that are equal or reversed, so they are compared here. A range
    // from 5 to 5 seconds is turned down like one from 8 to 5.
    if (!range || range->second <= range->first) {
        _set_status(QStringLiteral("Set a Start before End to add it as a range"), WARNING);
        return;
    }
    _segments->add({range->first, range->second, {}});
    _lists->setCurrentIndex(RangesTab);
}

void VelmoraApp::_show_segment(const std::optional<Segment>& segment) {
    // When nothing is selected any more, the editor keeps the range it was showing.
    if (segment)
        _range->select(segment->start, segment->end);
}

// The fields and sliders edit the selected range.
void VelmoraApp::_follow_range(bool settled) {
    // Moves that are still under way are passed over, so a drag changes the list once, when it
    // settles, and not at each step.
    if (!settled || !_segments->selected())
        return;
    // Fields that cannot be read, or an end that is not after the start, leave the selected range
    // with its last valid bounds.
    if (const auto range = _range->parsed_range(); range && range->second > range->first)
        _segments->update_selected(range->first, range->second);
}

// Written beside the media only when asked, and never over another file without a Yes.
void VelmoraApp::_save_ranges() {
    if (!_media || _segments->segments().empty())
        return;
    const QString path = ranges_file_path(_media->path);
    if (QFileInfo::exists(path) &&
        _show_box(QMessageBox::Question, QStringLiteral("Save ranges"),
                  fit_to_show(QFileInfo(path).fileName(), {}, QStringLiteral(" exists. Replace it?")),
                  QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // QSaveFile writes to a temporary file and puts it in place of the target only at commit. If
    // opening, writing or committing fails, an earlier file of ranges is left intact.
    QSaveFile file(path);
    const QByteArray text = ranges_file_text(*_media, {_segments->segments(), _segments->cut_out()});
    // The steps run in this order and stop at the first failure. A write that took fewer bytes
    // than the text holds counts as one, so a truncated file is never committed.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        _show_box(QMessageBox::Warning, QStringLiteral("Save ranges"),
                  fit_to_show(path, QStringLiteral("Cannot save "), QStringLiteral(": ") + file.errorString()));
        return;
    }
    _set_status(QStringLiteral("Saved the ranges to ") + QFileInfo(path).fileName(), SUCCESS);
}

void VelmoraApp::_load_ranges() {
    if (!_media)
        return;
    // A file that cannot be read leaves the list untouched. One that can replaces the whole list
    // instead of adding to it.
    const Result<SavedRanges> saved = read_ranges_file(*_media);
    if (!saved) {
        _show_box(QMessageBox::Warning, QStringLiteral("Load ranges"), saved.error());
        return;
    }
    _segments->replace(saved->segments);
    // The setting is changed through its button, so that whatever follows a click on it follows
    // here too. The button is found by its object name, which must stay the same as the one
    // SegmentList gives it.
    if (_segments->cut_out() != saved->cut_out)
        _segments->findChild<QAbstractButton*>(QStringLiteral("cut_out"))->setChecked(saved->cut_out);
}

void VelmoraApp::_show_file_meta() {
    if (!_media)
        return;
    const QString kept = _tracks->kept_text();
    const QString tracks = _tracks->selection() ? QStringLiteral(" · ") + kept : QString();
    // Only the media's description is fitted to the line. The text on the kept tracks is added
    // afterwards, and only when there is a selection, so the fitting cannot cut it off.
    _file_meta_label->setText(fit_to_line(describe_media(*_media)) + tracks);
}

// The choice holds for this run even when it cannot be remembered.
void VelmoraApp::_remember_quality() {
    // Storing under the extension is what lets quality_for find this choice when the same format
    // is picked again.
    const QString extension = _options->preset().extension;
    const ConvertQuality quality = _options->quality();
    [[maybe_unused]] const Result<> saved =
        change_settings([&](UserSettings& settings) { remember_quality(settings, extension, quality); });
}

void VelmoraApp::_offer_queue(const QStringList& files) {
    BoundedMessageBox box(
        QMessageBox::Question, QStringLiteral("Several files"),
        fit_to_show(QStringLiteral("%1 files were dropped. Load the first into the window, or queue "
                                   "them all for the current operation (%2)?")
                        .arg(files.size())
                        .arg(_options->trim_chosen() ? QStringLiteral("trim") : _options->preset().name)),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    // The standard buttons only carry new labels, so the answers below read as Yes for queueing
    // all and No for loading the first. Cancel, or closing the box, drops the files without doing
    // anything.
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Queue all"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Load the first"));
    const int answer = box.exec();
    // The list must not be empty, as first() requires an element.
    if (answer == QMessageBox::No)
        return _load_file(files.first());
    if (answer != QMessageBox::Yes)
        return;
    // The operation is built once, before the loop, so all the files of one drop are queued with
    // the same settings.
    const QueueOperation operation = _queue_operation();
    for (const QString& file : files)
        _queue->add(file, operation);
    _lists->setCurrentIndex(QueueTab);
    _set_status(QStringLiteral("Queued %1 files").arg(files.size()));
}

// What the controls ask for, for any file: the mode and format, their choices and the folder.
QueueOperation VelmoraApp::_queue_operation() const {
    // This parallels _export_request but leaves out what belongs to one file: the media, the
    // range, the segments and the keyframes. A frame-accurate operation therefore names only its
    // mode, with no source attached. The preset and the quality are filled in only for a
    // conversion.
    QueueOperation operation;
    const UserSettings settings = load_user_settings();
    operation.tools = find_tools(settings);
    operation.naming = settings.output_names;
    operation.output_dir = _output_dir;
    operation.tracks = _tracks->selection();
    if (!_options->trim_chosen()) {
        operation.mode = ExportMode::Convert;
        operation.preset = _options->preset();
        operation.quality = _options->quality();
    } else if (_options->frame_accurate_chosen()) {
        operation.mode = ExportMode::FrameAccurate;
    } else {
        operation.mode = _options->lossless() ? ExportMode::Lossless : ExportMode::Reencode;
    }
    return operation;
}

void VelmoraApp::_on_queue_finished() {
    _update_title();
    // The queue may end inside the close that stops it; the window closes once that has returned.
    if (_quit_when_done) {
        // If a single export is still stopping, nothing is closed here, and _on_export_done closes
        // the window when that one ends.
        if (!_session->busy())
            QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    const auto answer = _show_box(QMessageBox::Information, QStringLiteral("Queue finished"),
                                  fit_to_show(_queue->summary(), {}, QStringLiteral("\n\nOpen output folder?")),
                                  QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes)
        _open_output_folder();
}

} // namespace velmora
