// Choosing where results go, running an export, following it and reporting how it ended.
#include "app.h"

#include "config.h"
#include "export_footer.h"
#include "export_options.h"
#include "export_session.h"
#include "file_manager.h"
#include "range_editor.h"
#include "segment_list.h"
#include "track_list.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>

namespace velmora {

namespace {

// As much of ffmpeg's warnings as the completion box shows before its question; the rest is
// behind "Show Details…".
constexpr ShownLimits SHOWN_WARNINGS{5, 600};

} // namespace

// Both ends of an export pass through here: _run_export with true, and _show_refusal and
// _on_export_done with false. The fraction and the time estimate are dropped before the title is
// redrawn, since a session that has just started is already busy and _update_title would show the
// last export's percentage. An empty status leaves the status line alone, so callers that end an
// export can set their own text.
void VelmoraApp::_set_busy(bool busy, const QString& status) {
    _export_fraction.reset();
    _time_left = {};
    _footer->set_busy(busy);
    _update_title();
    if (!status.isEmpty())
        _set_status(status);
}

void VelmoraApp::_pick_output() {
    // The dialog returns an empty string when it is dismissed, and the folder in use then stays as
    // it was.
    const QString chosen = QFileDialog::getExistingDirectory(this, {}, _dialog_folder(_output_dir));
    if (chosen.isEmpty())
        return;
    _output_dir = QDir::toNativeSeparators(chosen);
    _footer->show_output_dir(_output_dir);
    // The folder is in use from now on even when it cannot be remembered.
    const QString folder = _output_dir;
    if (const Result<> saved = change_settings([&folder](UserSettings& settings) { settings.output_dir = folder; });
        !saved)
        show_save_failure(this, saved.error(),
                          QStringLiteral("Exports go to the chosen folder until Velmora is closed."));
}

// The file saved last is shown selected, while it is still in the folder that is opened.
void VelmoraApp::_open_output_folder() {
    // The folders are compared as QDir objects rather than as text, because _output_dir is kept
    // with native separators while QFileInfo works with forward slashes.
    const bool saved_here = !_last_saved.isEmpty() && QFileInfo(_last_saved).dir() == QDir(_output_dir);
    if (!show_in_file_manager(_output_dir, saved_here ? _last_saved : QString()))
        _show_box(QMessageBox::Warning, QStringLiteral("Cannot open folder"),
                  QStringLiteral("No file manager could open the output folder. Its path, to copy:\n\n") +
                      shown_name(_output_dir));
}

// The checks run from the cheapest to the most specific, and each one that fails leaves the window
// as it was. The busy state is entered only after the session has accepted the request, and
// _on_export_done leaves it again.
void VelmoraApp::_run_export() {
    if (_session->busy())
        return;
    // The range and the file on show still belong to the file loaded before, not the one the
    // user has just chosen.
    if (_probe_runner->busy()) {
        _show_box(QMessageBox::Information, QStringLiteral("Still reading"),
                  fit_to_show(_reading_name, QStringLiteral("Velmora is still reading "),
                              QStringLiteral(". Export once it is loaded, or press Escape to stop reading it.")));
        return;
    }
    if (!_media) {
        _show_box(QMessageBox::Warning, QStringLiteral("No file"),
                  QStringLiteral("Load an audio or video file first."));
        return;
    }
    // An empty result means the fields could not be read as times. Whether the end lies after the
    // start is a separate question, which the session can answer with an InvalidRange refusal.
    const auto range = _range->parsed_range();
    if (!range) {
        _show_box(QMessageBox::Critical, QStringLiteral("Invalid time"),
                  QStringLiteral("Use MM:SS.ms or HH:MM:SS.ms format."));
        return;
    }
    // The request is built before the tools are checked because it is what looks them up, so the
    // export runs with the same tools that were tested.
    const ExportRequest request = _export_request(range->first, range->second);
    if (_tools_missing(request.tools))
        return;
    if (const std::optional<ExportRefusal> refusal = _session->start(request))
        return _show_refusal(*refusal);
    _set_busy(true, QStringLiteral("Exporting…"));
}

// What the controls ask for: the file, the range and the mode, into the output folder.
ExportRequest VelmoraApp::_export_request(double start, double end) const {
    // The caller must have made sure that _media is set. The frame-accurate branch also needs
    // _smart_source and the whole keyframe index, as it dereferences both.
    ExportRequest request;
    request.media = *_media;
    request.start = start;
    request.end = end;
    request.mode = ExportMode::Convert;
    request.output_dir = _output_dir;
    // Settings are loaded anew for each request, so a change to the tools or the naming applies to
    // the next export. The folder comes from _output_dir instead, since that one holds even when
    // it could not be saved.
    const UserSettings settings = load_user_settings();
    request.tools = find_tools(settings);
    request.naming = settings.output_names;
    request.segments = _segments->segments();
    request.cut_out = _segments->cut_out();
    request.join = _segments->join();
    request.tracks = _tracks->selection();
    request.quality = _options->quality();
    if (!_options->trim_chosen()) {
        request.preset = _options->preset();
    } else if (_options->frame_accurate_chosen()) {
        request.mode = ExportMode::FrameAccurate;
        // The shared source is const and lacks the keyframe index, so the request gets a copy of
        // its own with the index filled in. _smart_source itself stays unchanged for later
        // exports.
        auto source = std::make_shared<SmartCutSource>(*_smart_source);
        source->index = *_range->keyframes().whole();
        request.smart_source = std::move(source);
    } else {
        request.mode = _options->lossless() ? ExportMode::Lossless : ExportMode::Reencode;
        // The index is handed on as whole() gives it, without the dereference that the
        // frame-accurate branch makes.
        request.keyframes = _range->keyframes().whole();
    }
    return request;
}

// Nothing was written: the box says why, and for a frame-accurate cut what to do instead.
void VelmoraApp::_show_refusal(const ExportRefusal& refusal) {
    using Reason = ExportRefusal::Reason;
    _set_busy(false);
    switch (refusal.reason) {
    case Reason::Busy: return;
    case Reason::InvalidRange:
        _show_box(QMessageBox::Critical, QStringLiteral("Invalid range"), refusal.message);
        return;
    case Reason::Tracks: _show_box(QMessageBox::Warning, QStringLiteral("Tracks"), refusal.message); return;
    case Reason::OutputFolder:
    case Reason::OutputName: _show_box(QMessageBox::Critical, QStringLiteral("Export failed"), refusal.message); return;
    case Reason::FrameAccurate:
        _set_status(QStringLiteral("No frame-accurate cut of this range"));
        _show_box(QMessageBox::Warning, QStringLiteral("Cannot cut frame-accurately"),
                  refusal.message +
                      QStringLiteral("\n\nUntick “Frame-accurate start and end” for a lossless cut from the keyframe, "
                                     "or untick Lossless to re-encode the range."));
        return;
    }
}

void VelmoraApp::_on_export_progress(const ExportProgress& progress) {
    _export_fraction = progress.fraction;
    // _time_left keeps state from one report to the next, so each report must go through it once.
    // _set_busy starts it afresh for the next export.
    _footer->show_progress(progress, _time_left.update(progress));
    _update_title();
}

void VelmoraApp::_on_export_done(const ExportReport& report) {
    // The controls are released first, because the boxes below block until they are answered.
    _set_busy(false);
    if (_quit_when_done) {
        // When quitting, no result is shown. Whichever ends last closes the window: if the queue
        // is still active here, _on_queue_finished does it.
        if (!_queue->active())
            close();
        return;
    }
    if (report.success) {
        _show_saved(report);
        return;
    }
    const QString& message = report.message;
    _set_status(message.isEmpty() ? QStringLiteral("Export failed") : message, ERROR);
    // A failed export may have saved some files before it stopped. With two of them, a and b, the
    // message ends with "Saved before it:" and then a and b on lines of their own.
    const QString saved = report.saved_paths.isEmpty()
                              ? QString()
                              : QStringLiteral("\n\nSaved before it:\n") + report.saved_paths.join(u'\n');
    _show_box(QMessageBox::Critical, QStringLiteral("Export failed"),
              (message.isEmpty() ? QStringLiteral("Unknown error") : message) + saved);
}

void VelmoraApp::_show_saved(const ExportReport& report) {
    if (report.saved_paths.size() > 1) {
        // This is set before the question is asked, since a Yes leads to _open_output_folder,
        // which reads it to choose the file to select. Of several files, the first is selected.
        _last_saved = report.saved_paths.front();
        _set_status(QStringLiteral("Saved %1 files").arg(report.saved_paths.size()), SUCCESS);
        const auto answer = _show_box(QMessageBox::Question, QStringLiteral("Export complete"),
                                      fit_to_show(shown_name(report.saved_paths.join(u'\n')),
                                                  QStringLiteral("Saved %1 files:\n").arg(report.saved_paths.size()),
                                                  QStringLiteral("\n\nOpen output folder?")),
                                      QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes)
            _open_output_folder();
        return;
    }
    _last_saved = report.saved_path;
    _set_status(QStringLiteral("Saved to ") + shown_name(QFileInfo(report.saved_path).fileName()), SUCCESS);
    const auto buttons = QMessageBox::Yes | QMessageBox::No;
    const QString question = (report.note.isEmpty() ? QString() : QStringLiteral("\n\n") + report.note) +
                             QStringLiteral("\n\nOpen output folder?");
    // The first argument of fit_to_show is the part that may be shortened, and the lead and the
    // question stand around it. Without warnings that part is the path. With warnings it is
    // FFmpeg's text, held to SHOWN_WARNINGS, and the path moves into the lead.
    const auto answer =
        report.warnings.isEmpty()
            ? _show_box(QMessageBox::Question, QStringLiteral("Export complete"),
                        fit_to_show(shown_name(report.saved_path), QStringLiteral("Saved to:\n"), question), buttons)
            : _show_box(QMessageBox::Question, QStringLiteral("Export complete"),
                        fit_to_show(report.warnings,
                                    QStringLiteral("Saved with warnings to:\n%1\n\nFFmpeg reported:\n")
                                        .arg(shown_name(report.saved_path)),
                                    question, SHOWN_WARNINGS),
                        buttons);
    if (answer == QMessageBox::Yes)
        _open_output_folder();
}

void VelmoraApp::_cancel_job() {
    if (!_session->busy())
        return;
    // This only asks the session to stop. The footer stays busy until the export reports its end,
    // because nothing here calls _set_busy.
    _session->cancel();
    _set_status(QStringLiteral("Cancelling…"), WARNING);
}

// A queue's progress covers all of its files.
void VelmoraApp::_update_title() {
    // An active queue takes precedence over a single export. It is tested for null because it
    // exists only once _build_lists has run, whereas _session must exist before the first call. An
    // export that has not yet reported progress has no fraction and gets the plain title.
    const bool out_of_sight = isMinimized() || !isActiveWindow();
    if (_queue && _queue->active() && out_of_sight)
        setWindowTitle(percent_text(_queue->fraction()) + QStringLiteral(" — ") + window_title());
    else if (_session->busy() && _export_fraction && out_of_sight)
        setWindowTitle(percent_text(*_export_fraction) + QStringLiteral(" — ") + window_title());
    else
        setWindowTitle(window_title());
}

void VelmoraApp::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // These two events change what isActiveWindow and isMinimized answer, so the percentage comes
    // and goes at once instead of at the next progress report.
    if (event->type() == QEvent::ActivationChange || event->type() == QEvent::WindowStateChange)
        _update_title();
}

// An export that nobody is left to see through would never be checked or published: closing
// stops it first, and the window closes once the job has removed what it wrote.
bool VelmoraApp::_export_lets_close() {
    // This is asked twice, because the box runs its own event loop and exports go on behind it.
    const auto running = [this] { return _session->busy() || _queue->active(); };
    if (!running())
        return true;
    // A second attempt to close while the exports are stopping is turned down without asking
    // again.
    if (_quit_when_done)
        return false;
    const QString question = _queue->active() ? QStringLiteral("The queue is running. Stop it and quit?")
                                              : QStringLiteral("An export is running. Stop it and quit?");
    const auto answer = _show_box(QMessageBox::Question, QStringLiteral("Export running"), question,
                                  QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return false;
    // The exports may have ended while the question was open.
    if (!running())
        return true;
    // The flag must be set before anything is cancelled: the queue can finish inside cancel_all,
    // and _on_queue_finished would otherwise show its summary instead of closing the window.
    _quit_when_done = true;
    _queue->cancel_all();
    _cancel_job();
    return false;
}

} // namespace velmora
