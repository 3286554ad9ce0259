// Getting a file into the window and choosing the range to export.
#include "app.h"

#include "drop_zone.h"
#include "error.h"
#include "result.h"
#include "observable_text.h"
#include "seconds_slider.h"

#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>

#include <algorithm>

namespace velmora {

// Entries are lower case and begin with the dot, because is_loadable_drop lowers a file's
// extension before it looks it up: "Clip.MP4" is found as ".mp4".
const QStringList SUPPORTED_EXTENSIONS{".aac", ".avi", ".flv",  ".m4a",  ".m4v", ".mkv",
                                       ".mov", ".mp3", ".mp4",  ".ogg",  ".wav", ".wma",
                                       ".wmv", ".flac", ".opus", ".webm"};

namespace {

// Stands in for the length of a file whose duration is 0, so that the sliders still get a range
// above zero.
constexpr double SMALLEST_SLIDER_RANGE = 0.001;

#ifdef Q_OS_WIN
const QString ALL_FILES_FILTER = QStringLiteral("All files (*.*)");
#else
// "*.*" would hide names without a dot here.
const QString ALL_FILES_FILTER = QStringLiteral("All files (*)");
#endif

// The probe runs on the UI thread, so the pointer shows that the window is busy meanwhile.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    // Qt stacks override cursors, and each restore takes one off. A copy would restore a second
    // time for a single set, so copying is ruled out.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Turns both kinds of exception into a Failure, so that _load_file has one error path. The guard
// ends with this function, so the normal pointer is back before an error box opens.
Result<MediaInfo> probe_with_wait_cursor(const QString& path) {
    const WaitCursor wait;
    try {
        return probe_media(path);
    } catch (const Error& error) {
        return Failure{error.message()};
    } catch (const std::exception& error) {
        return Failure{QString::fromLocal8Bit(error.what())};
    }
}

// toLocalFile gives an empty path for a URL that is no local file, such as a web link dragged from
// a browser; the first test drops those.
bool is_loadable_drop(const QString& path) {
    return !path.isEmpty() && SUPPORTED_EXTENSIONS.contains(file_extension(path).toLower()) &&
           QFileInfo::exists(path);
}

// Only a text that is no valid time becomes nullopt; other exceptions pass through.
std::optional<double> parsed(const QString& text) {
    try {
        return parse_time(text);
    } catch (const InvalidValue&) {
        return std::nullopt;
    }
}

} // namespace

// Needs both fields to parse but does not compare them: 20 s to 10 s comes back as it stands.
// _validate_range refuses such a range, and _update_clip_length shows it as length 0.
std::optional<std::pair<double, double>> VelmoraApp::_parsed_range() const {
    const std::optional<double> start = parsed(_start_var->get());
    const std::optional<double> end = parsed(_end_var->get());
    if (!start || !end)
        return std::nullopt;
    return std::pair{*start, *end};
}

// Both the window and the drop zone take drops. The zone reports its own through a signal, and
// dropEvent handles those that land elsewhere in the window; both end in _handle_drop.
void VelmoraApp::_enable_drag_drop() {
    setAcceptDrops(true);
    connect(_drop_zone, &DropZone::dropped, this, &VelmoraApp::_handle_drop);
}

// Looks only for URLs; whether one of them can be loaded is decided at the drop.
void VelmoraApp::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void VelmoraApp::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void VelmoraApp::dropEvent(QDropEvent* event) {
    event->acceptProposedAction();
    _handle_drop(event->mimeData()->urls());
}

// Loads the first file that qualifies and ignores the rest: of notes.txt, a.mp4 and b.mkv, it
// takes a.mp4. When none qualifies, the loaded file stays.
void VelmoraApp::_handle_drop(const QList<QUrl>& urls) {
    // Qt sends no leave event after a drop, so the highlight is cleared here, whether or not a
    // file gets loaded.
    _drop_zone->set_highlighted(false);
    for (const QUrl& url : urls) {
        const QString path = url.toLocalFile();
        if (is_loadable_drop(path)) {
            _load_file(path);
            return;
        }
    }
}

void VelmoraApp::_browse_file() {
    const QString filters =
        QStringLiteral("Media files (*.mp4 *.mkv *.mov *.avi *.webm *.mp3 *.wav *.flac *.aac *.ogg *.m4a);;") +
        ALL_FILES_FILTER;
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Select audio or video file"), {}, filters);
    if (!path.isEmpty())
        _load_file(path);
}

// Probes before it changes anything: when the probe fails, the earlier file, its labels and its
// range all stay.
void VelmoraApp::_load_file(const QString& path) {
    Result<MediaInfo> outcome = probe_with_wait_cursor(path);
    if (!outcome) {
        _show_box(QMessageBox::Critical, QStringLiteral("Cannot open file"), outcome.error());
        return;
    }
    _media = std::move(outcome).value();
    const QString name = QFileInfo(path).fileName();
    _file_name_label->setText(name);
    _file_meta_label->setText(QStringLiteral("Duration %1 · %2")
                                  .arg(format_time(_media->duration), _media->summary()));
    // The sliders get their range before _show_range places them on it. A file of duration 0 gets
    // a range of 0.001 s, while its fields still show 0.
    const double range = std::max(_media->duration, SMALLEST_SLIDER_RANGE);
    _start_slider->set_range_seconds(range);
    _end_slider->set_range_seconds(range);
    _show_range(0.0, _media->duration);
    _update_clip_length();
    _set_status(QStringLiteral("Loaded ") + name);
    // On a combo box that is not editable, setCurrentText selects an entry only on a match and
    // otherwise changes nothing, so these texts must equal the menu's entries. The row selected
    // here is the preset _run_export uses.
    if (_media->is_video())
        _format_menu->setCurrentText(QStringLiteral("MP4 (video)"));
    else if (_media->is_audio())
        _format_menu->setCurrentText(QStringLiteral("MP3 (audio)"));
}

// Fields first, so that their rules run, and sliders last, so that both end on the whole range.
void VelmoraApp::_show_range(double start, double end) {
    _start_var->set(format_time(start));
    _end_var->set(format_time(end));
    _start_slider->set_seconds(start);
    _end_slider->set_seconds(end);
}

void VelmoraApp::_select_full() {
    if (_media)
        _show_range(0.0, _media->duration);
}

// The start cannot be dragged past the end: with the end at 10 s, a drag to 12 s puts the slider
// back to 10 s and writes 10 s into the field.
void VelmoraApp::_on_start_slider(double value) {
    if (!_media)
        return;
    if (value > _end_slider->seconds()) {
        value = _end_slider->seconds();
        _start_slider->set_seconds(value);
    }
    _start_var->set(format_time(value));
}

// The mirror of _on_start_slider: with the start at 5 s, an end dragged to 3 s is set back to 5 s.
void VelmoraApp::_on_end_slider(double value) {
    if (!_media)
        return;
    if (value < _start_slider->seconds()) {
        value = _start_slider->seconds();
        _end_slider->set_seconds(value);
    }
    _end_var->set(format_time(value));
}

// Moves the sliders to the typed times and leaves the fields as typed. While either text is no
// valid time, the sliders stay where they are.
void VelmoraApp::_sync_from_entries() {
    if (!_media)
        return;
    if (const auto range = _parsed_range()) {
        // std::clamp requires its upper bound not to be below the lower one, so a negative
        // duration counts as 0.
        const double duration = std::max(_media->duration, 0.0);
        const double clamped_start = std::clamp(range->first, 0.0, duration);
        // Uses the clamped start, so the end never lies before it. In a file of 60 s, 50 to 90
        // gives 50 and 60, and 70 to 20 gives 60 and 60.
        const double clamped_end = std::max(std::min(range->second, duration), clamped_start);
        _start_slider->set_seconds(clamped_start);
        _end_slider->set_seconds(clamped_end);
    }
    _update_clip_length();
}

// Measures the range in the text fields, not the sliders, so it can say when a typed time is
// invalid. An end before the start counts as length 0.
void VelmoraApp::_update_clip_length() {
    if (!_media) {
        _duration_label->setText(QStringLiteral("Clip length: —"));
        return;
    }
    const auto range = _parsed_range();
    if (!range) {
        _duration_label->setText(QStringLiteral("Clip length: invalid time"));
        return;
    }
    const double length = std::max(range->second - range->first, 0.0);
    _duration_label->setText(QStringLiteral("Clip length: ") + format_time(length));
}

} // namespace velmora
