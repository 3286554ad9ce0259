#pragma once

#include "export_queue.h"
#include "export_session.h"
#include "ffmpeg_service.h"
#include "file_names.h"
#include "result.h"
#include "settings_dialog.h"
#include "shown_text.h"
#include "smart_cut.h"
#include "theme.h"
#include "updater.h"

#include <QColor>
#include <QList>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>

class QLabel;
class QScrollArea;
class QSpacerItem;
class QTabWidget;
class QPushButton;
class QTimer;

namespace velmora {

class DropZone;
class ExportFooter;
class ExportQueue;
class QueuePanel;
class SegmentList;
class TrackList;
class ExportOptions;
class BoundedMessageBox;
class RangeEditor;
class SmartCutReader;
class PostBox;

// Whether any of the dropped items can be loaded.
bool has_loadable_item(const QList<QUrl>& urls);

// The main window: it owns the loaded file, the running export and the output folder.
class VelmoraApp : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize INITIAL_SIZE{920, 720};
    static constexpr QSize LEAST_SIZE{820, 640};

    explicit VelmoraApp(QWidget* parent = nullptr);
    ~VelmoraApp() override;

    // Loads the file as if it had been dropped on the window, or says why it cannot.
    void open_file(const QString& path);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Start-up and layout.
    std::optional<QPixmap> _load_icon_image() const;
    void _set_window_icon();
    QString _initial_output_dir();
    void _report_start_up_problems();
    void _build_ui();
    QWidget* _build_header();
    QWidget* _build_brand(QWidget* parent);
    QWidget* _build_actions(QWidget* parent);
    QWidget* _build_body_scroll();
    QWidget* _build_body();
    void _fit_body(int height);
    QWidget* _build_drop_zone(QWidget* parent);
    QWidget* _build_file_info(QWidget* parent);
    QWidget* _build_panel(QWidget* parent);
    QWidget* _build_lists(QWidget* parent);
    void _bind_events();
    void _bind_shortcuts();
    void _bind_play_keys();
    // The window with its frame keeps within the room its screen leaves beside the task bar.
    void _fit_to_screen();
    void _place_on_screen();
    void _set_status(const QString& text, const QColor& color = TEXT_MUTED);
    // Every box's text goes through fit_to_show: given as one text, all of it counts as outside.
    // Where a file or folder dialog opens: the folder when it exists, else the home folder.
    static QString _dialog_folder(const QString& folder);
    QMessageBox::StandardButton _show_box(QMessageBox::Icon icon, const QString& title, const QString& text,
                                          QMessageBox::StandardButtons buttons = QMessageBox::Ok);
    QMessageBox::StandardButton _show_box(QMessageBox::Icon icon, const QString& title, const ShownText& text,
                                          QMessageBox::StandardButtons buttons = QMessageBox::Ok);
    void _on_escape();

    // The ranges, the tracks and the queue.
    void _bind_lists();
    void _add_range();
    void _show_segment(const std::optional<Segment>& segment);
    void _follow_range(bool settled);
    void _save_ranges();
    void _load_ranges();
    void _show_file_meta();
    void _remember_quality();
    // Several files dropped: load the first, or queue them all for the current operation.
    void _offer_queue(const QStringList& files);
    QueueOperation _queue_operation() const;
    void _on_queue_finished();

    // Loading and range selection.
    void _enable_drag_drop();
    void _handle_drop(const QList<QUrl>& urls);
    void _refuse_drop(const QList<QUrl>& urls);
    void _browse_file();
    // Starts reading the file; the window changes only once the read has succeeded.
    void _load_file(const QString& path);
    bool _tools_missing(const Tools& tools);
    // The tools are those the read ran with, which the previews and the timeline go on with.
    void _finish_read(const QString& path, const Tools& tools, const Result<MediaInfo>& outcome);
    void _show_loaded(const QString& path, const Tools& tools, MediaInfo media);
    void _ask_whether_to_wait();
    void _abandon_read();
    void _end_read();
    void _remember_input_folder(const QString& path);
    // The frame-accurate option and the note on where a lossless cut starts.
    void _read_smart_cut_source(const Tools& tools, const QString& path);
    void _update_keyframe_note();
    void _update_smart_cut_line();
    void _update_smart_cut();
    // Why the frame-accurate option is off, or none when it can be chosen.
    std::optional<QString> _smart_cut_refusal() const;

    // Export.
    void _set_busy(bool busy, const QString& status = {});
    void _pick_output();
    void _open_output_folder();
    void _run_export();
    ExportRequest _export_request(double start, double end) const;
    void _show_refusal(const ExportRefusal& refusal);
    void _on_export_progress(const ExportProgress& progress);
    void _on_export_done(const ExportReport& report);
    void _show_saved(const ExportReport& report);
    void _cancel_job();
    // Whether the window may close now; asks first when an export or the queue runs, and stops
    // them on a Yes.
    bool _export_lets_close();
    // The title shows the export's progress while the window is minimised or behind others.
    void _update_title();

    // Updates and settings.
    void _check_updates_silent();
    void _check_updates_manual();
    // A silent check shows its answer only when it offers a newer version.
    enum class UpdateCheck { None, Silent, Manual };
    void _request_update_check(UpdateCheck kind);
    void _handle_update(const Result<UpdateInfo>& info);
    void _open_download_page(const QString& address);
    void _open_settings();

    std::optional<MediaInfo> _media;
    ExportSession* _session = nullptr;
    // Of the running export, once it has reported progress.
    std::optional<double> _export_fraction;
    TimeLeftEstimate _time_left;
    // The window closes once the export it stops has ended.
    bool _quit_when_done = false;
    QString _output_dir;
    // The file the last export saved, to show selected in the folder.
    QString _last_saved;
    std::optional<QPixmap> _icon_image;
    std::shared_ptr<PostBox> _post_box;
    // The update check under way, whose answer is shown as this kind of check's.
    UpdateCheck _update_check = UpdateCheck::None;
    // What start-up could not create, and why the settings file could not be read, said once when
    // the window is up.
    QStringList _folder_problems;
    std::optional<QString> _settings_notice;
    // The folder of each file loaded is remembered; a failure to is said once a run.
    bool _input_folder_failure_said = false;

    struct Status {
        QString text;
        QColor color;
    };
    // Reading a file: ffprobe's runner, the wait after which the window asks whether to go on,
    // that question while it is open, and the status line to put back when the read fails.
    ToolRunner* _probe_runner = nullptr;
    QTimer* _read_patience = nullptr;
    QPointer<BoundedMessageBox> _patience_box;
    QString _reading_name;
    Status _status_before_read;
    // The frame-accurate cut's reads of the loaded file, once.
    SmartCutReader* _smart_source_reader = nullptr;
    // What was read of the loaded file, without its keyframe index (the range editor reads that),
    // or why it could not be read.
    std::shared_ptr<const SmartCutSource> _smart_source;
    // Whether ffmpeg starts a copy as the keyframe note says, known before the rest of the source.
    std::optional<bool> _ffmpeg_capable;
    std::optional<QString> _smart_source_failure;

    // Placed on its screen at the first show, refitted whenever it moves to another screen.
    bool _placed = false;
    QWidget* _body = nullptr;
    QScrollArea* _body_scroll = nullptr;
    QSpacerItem* _band = nullptr;
    DropZone* _drop_zone = nullptr;
    QLabel* _file_name_label = nullptr;
    QLabel* _file_meta_label = nullptr;
    ExportOptions* _options = nullptr;
    RangeEditor* _range = nullptr;
    QTabWidget* _lists = nullptr;
    SegmentList* _segments = nullptr;
    TrackList* _tracks = nullptr;
    QueuePanel* _queue_panel = nullptr;
    ExportQueue* _queue = nullptr;
    ExportFooter* _footer = nullptr;
    QPushButton* _settings_btn = nullptr;
    QPushButton* _updates_btn = nullptr;
};

// "Velmora — Audio & Video Trimmer".
QString window_title();

int run();
// The same with the program's arguments: a file among them is opened in the window.
int run(int argc, char** argv);

} // namespace velmora
