// Getting a file into the window and choosing the range to export.
#include "app.h"

#include "bounded_message_box.h"
#include "config.h"
#include "drop_zone.h"
#include "export_footer.h"
#include "export_options.h"
#include "file_names.h"
#include "range_editor.h"
#include "result.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace velmora {

const QStringList SUPPORTED_EXTENSIONS{".aac", ".avi", ".flv", ".m4a", ".m4v", ".mkv",  ".mov",  ".mp3",
                                       ".mp4", ".ogg", ".wav", ".wma", ".wmv", ".flac", ".opus", ".webm"};

namespace {

#ifdef Q_OS_WIN
const QString ALL_FILES_FILTER = QStringLiteral("All files (*.*)");
#else
// "*.*" would hide names without a dot here.
const QString ALL_FILES_FILTER = QStringLiteral("All files (*)");
#endif

QString reading_status(const QString& name) {
    return QStringLiteral("Reading %1…").arg(name);
}

// Why a dropped item cannot be loaded, or none when it can: something, a file or a folder, must
// exist at its path, and its extension must be one of the supported ones.
std::optional<QString> drop_refusal(const QUrl& url) {
    const QString path = url.toLocalFile();
    if (path.isEmpty())
        return shown_name(url.toDisplayString()) + QStringLiteral(" is not a file on this computer");
    const QString name = shown_name(QFileInfo(path).fileName());
    if (!SUPPORTED_EXTENSIONS.contains(file_extension(path).toLower()))
        return name + QStringLiteral(" is not an audio or video file");
    if (!QFileInfo::exists(path))
        return name + (links_in_a_loop(path) ? QStringLiteral(" is a link that leads back to itself")
                                             : QStringLiteral(" was not found"));
    return std::nullopt;
}

} // namespace

bool has_loadable_item(const QList<QUrl>& urls) {
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return !drop_refusal(url); });
}

void VelmoraApp::_enable_drag_drop() {
    setAcceptDrops(true);
    connect(_drop_zone, &DropZone::dropped, this, &VelmoraApp::_handle_drop);
}

// A drag of nothing loadable is refused at once: the pointer shows that it cannot drop, the zone
// does not light up, and the status line says why. Drags that the zone refuses end up here too.
void VelmoraApp::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (has_loadable_item(urls)) {
        event->acceptProposedAction();
        return;
    }
    event->ignore();
    _refuse_drop(urls);
}

void VelmoraApp::dragMoveEvent(QDragMoveEvent* event) {
    if (has_loadable_item(event->mimeData()->urls()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void VelmoraApp::dropEvent(QDropEvent* event) {
    event->acceptProposedAction();
    _handle_drop(event->mimeData()->urls());
}

void VelmoraApp::_handle_drop(const QList<QUrl>& urls) {
    _drop_zone->set_highlighted(false);
    for (const QUrl& url : urls) {
        if (!drop_refusal(url)) {
            _load_file(url.toLocalFile());
            return;
        }
    }
    _refuse_drop(urls);
}

// The first item's reason stands for all: most drops hold a single file. A drag of something
// else than files (a piece of text) is refused without a word.
void VelmoraApp::_refuse_drop(const QList<QUrl>& urls) {
    if (urls.isEmpty())
        return;
    if (const auto reason = drop_refusal(urls.first()))
        _set_status(*reason, WARNING);
}

// The dialog opens in the folder of the last file loaded, in this run or an earlier one.
void VelmoraApp::_browse_file() {
    const QString filters =
        QStringLiteral("Media files (*.mp4 *.mkv *.mov *.avi *.webm *.mp3 *.wav *.flac *.aac *.ogg *.m4a);;") +
        ALL_FILES_FILTER;
    const QString start = _dialog_folder(load_user_settings().last_input_dir.value_or(QString()));
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Select audio or video file"), start, filters);
    if (!path.isEmpty())
        _load_file(path);
}

// ffprobe runs beside the window, which stays usable; a file loaded meanwhile replaces this read,
// and whatever it finds is applied only when it ends.
void VelmoraApp::_load_file(const QString& path) {
    const Tools tools = find_tools(load_user_settings());
    if (_tools_missing(tools))
        return;
    _end_read();
    _status_before_read = {_footer->status_text(), _footer->status_color()};
    _probe_runner->start(probe_request(tools, path), this, [this, path, tools](const Result<ToolExit>& run) {
        _finish_read(path, tools, probe_outcome(path, run));
    });
    _reading_name = shown_name(QFileInfo(path).fileName());
    _set_status(reading_status(_reading_name));
    _read_patience->start();
}

// Without FFmpeg nothing can be read or exported: the box says which program is missing, where
// Velmora looks for it, and offers the place to choose it.
bool VelmoraApp::_tools_missing(const Tools& tools) {
    const std::optional<QString> missing = missing_program(tools);
    if (!missing)
        return false;
    const auto answer = _show_box(
        QMessageBox::Warning, QStringLiteral("FFmpeg not found"),
        QStringLiteral("Velmora cannot find %1, which it needs to read and export files. It looks in the FFmpeg "
                       "folder chosen in Settings, in the folder “ffmpeg” beside Velmora, and on the system's "
                       "PATH.\n\nOpen Settings to choose the FFmpeg folder?")
            .arg(*missing),
        QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes)
        _open_settings();
    return true;
}

void VelmoraApp::_finish_read(const QString& path, const Tools& tools, const Result<MediaInfo>& outcome) {
    _end_read();
    if (outcome)
        _show_loaded(path, tools, outcome.value());
    else
        _show_box(QMessageBox::Critical, QStringLiteral("Cannot open file"), outcome.error());
}

// The question stays open while the read goes on, and goes when the read ends by itself.
void VelmoraApp::_ask_whether_to_wait() {
    const ShownText question =
        fit_to_show(_reading_name, QStringLiteral("Velmora is still reading "),
                    QStringLiteral(". It may be on a slow or disconnected drive.\n\nKeep waiting?"));
    auto* box = new BoundedMessageBox(QMessageBox::Question, QStringLiteral("Still reading"), question,
                                      QMessageBox::Yes | QMessageBox::No, this); // owned by the window
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->button(QMessageBox::Yes)->setText(QStringLiteral("Keep waiting"));
    box->button(QMessageBox::No)->setText(QStringLiteral("Give up"));
    connect(box, &QMessageBox::finished, this, [this](int answer) {
        if (answer == QMessageBox::Yes)
            _read_patience->start();
        else
            _abandon_read();
    });
    _patience_box = box;
    box->open();
}

void VelmoraApp::_abandon_read() {
    if (!_probe_runner->busy())
        return;
    _probe_runner->cancel();
    _end_read();
}

// The status line goes back to what it said before, unless something else has spoken since. A
// read that another one replaces ends here too, before the runner drops it.
void VelmoraApp::_end_read() {
    _read_patience->stop();
    if (_patience_box) {
        _patience_box->disconnect(this);
        _patience_box->close();
    }
    if (_footer->status_text() == reading_status(_reading_name))
        _set_status(_status_before_read.text, _status_before_read.color);
}

void VelmoraApp::_show_loaded(const QString& path, const Tools& tools, MediaInfo media) {
    _media = std::move(media);
    const QString name = shown_name(QFileInfo(path).fileName());
    _file_name_label->setText(fit_to_line(name));
    _file_meta_label->setText(fit_to_line(describe_media(*_media)));
    // The test of ffmpeg goes first: the keyframe note waits for it, and the range's previews and
    // timeline start programs of their own. The range's load then updates the option and the note.
    _read_smart_cut_source(tools, path);
    _range->load(*_media, tools);
    _fit_body(_body->height());
    _set_status(QStringLiteral("Loaded ") + name);
    _options->offer_formats_for(*_media);
    _remember_input_folder(path);
}

void VelmoraApp::_remember_input_folder(const QString& path) {
    const QString folder = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
    const Result<> saved = change_settings([&folder](UserSettings& settings) { settings.last_input_dir = folder; });
    // Every file loaded tries again, but the user hears of it once.
    if (saved || _input_folder_failure_said)
        return;
    _input_folder_failure_said = true;
    show_save_failure(this, saved.error(),
                      QStringLiteral("The file dialog will not remember the folder of the files you "
                                     "load. This is said once until Velmora is started again."));
}

} // namespace velmora
