// Choosing where results go, running an export and reporting how it ended.
#include "app.h"

#include "config.h"
#include "error.h"
#include "ui_post.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

#include <cstddef>

namespace velmora {

namespace {

// The command and the file it writes, kept together so that the path reported at the end is the
// one the command was built with.
struct ExportPlan {
    QString output;
    QStringList command;
};

// Both throw Error when no free output name can be chosen.
ExportPlan plan_trim(const QString& input, const QString& output_dir, double start, double end,
                     bool lossless) {
    const QString output = build_output_path(input, output_dir, QStringLiteral("_trim"));
    return {output, build_trim_command(input, output, start, end, lossless)};
}

// Unlike a trim, a conversion takes the extension of its output from the preset.
ExportPlan plan_conversion(const QString& input, const QString& output_dir, double start,
                           double end, const ConvertPreset& preset) {
    const QString output =
        build_output_path(input, output_dir, QStringLiteral("_converted"), preset.extension);
    return {output, build_convert_command(input, output, start, end, preset.args)};
}

} // namespace

// Export and Cancel are switched as opposites, so exactly one of them can be pressed. An empty
// status leaves the message on show as it is.
void VelmoraApp::_set_busy(bool busy, const QString& status) {
    _progress->setVisible(busy);
    _run_btn->setEnabled(!busy);
    _cancel_btn->setEnabled(busy);
    if (!status.isEmpty())
        _set_status(status);
}

void VelmoraApp::_pick_output() {
    const QString chosen = QFileDialog::getExistingDirectory(this, {}, _dialog_folder(_output_dir));
    // A cancelled dialog gives an empty path; the folder chosen before stays in use.
    if (chosen.isEmpty())
        return;
    _output_dir = QDir::toNativeSeparators(chosen);
    _output_label->setText(_output_dir);
    // The folder is in use from now on even when it cannot be remembered.
    try {
        save_setting("output_dir", _output_dir.toStdString());
    } catch (const std::exception&) {
    }
}

void VelmoraApp::_open_output_folder() {
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(_output_dir)))
        _show_box(QMessageBox::Warning, QStringLiteral("Cannot open folder"),
                  QStringLiteral("No file manager could open the output folder. Its path, to copy:\n\n") +
                      _output_dir);
}

// Checks in the order file, time format, start before end, and stops at the first that fails. Each
// failure shows its own box, so a caller that gets nullopt just returns. Equal times are refused
// too: 10 s to 10 s gives no clip.
std::optional<std::pair<double, double>> VelmoraApp::_validate_range() {
    if (!_media) {
        _show_box(QMessageBox::Warning, QStringLiteral("No file"),
                  QStringLiteral("Load an audio or video file first."));
        return std::nullopt;
    }
    const auto range = _parsed_range();
    if (!range) {
        _show_box(QMessageBox::Critical, QStringLiteral("Invalid time"),
                  QStringLiteral("Use MM:SS.ms or HH:MM:SS.ms format."));
        return std::nullopt;
    }
    if (range->second <= range->first) {
        _show_box(QMessageBox::Critical, QStringLiteral("Invalid range"),
                  QStringLiteral("End time must be after start time."));
        return std::nullopt;
    }
    return range;
}

// _job is set from the start of an export until _on_export_done, so a second call meanwhile does
// nothing. All checks and the choice of the output name come before the window turns busy; each
// early return therefore leaves the controls as they were.
void VelmoraApp::_run_export() {
    if (_job)
        return;
    // The range and the file on show still belong to the file loaded before, not the one the
    // user has just chosen.
    if (_probe_runner->busy()) {
        _show_box(QMessageBox::Information, QStringLiteral("Still reading"),
                  fit_to_show(_reading_name, QStringLiteral("Velmora is still reading "),
                              QStringLiteral(". Export once it is loaded, or press Escape to stop reading it.")));
        return;
    }
    const auto range = _validate_range();
    if (!range)
        return;
    const auto [start, end] = *range;
    ExportPlan plan;
    try {
        // The folder may have been removed since it was chosen.
        ensure_folder(_output_dir);
        // The visible tab decides between trimming and converting. The format menu's row is used
        // as the index into CONVERT_PRESETS, so the menu must list the presets in the table's
        // order.
        if (_mode_tabs->currentWidget() == _trim_page)
            plan = plan_trim(_media->path, _output_dir, start, end, _lossless_var->isChecked());
        else
            plan = plan_conversion(_media->path, _output_dir, start, end,
                                   CONVERT_PRESETS[std::size_t(_format_menu->currentIndex())]);
    } catch (const Error& error) {
        // No folder or no free name: nothing has started, only the box tells.
        _show_box(QMessageBox::Critical, QStringLiteral("Export failed"), error.message());
        return;
    }
    // Entered only once the plan stands: _on_export_done is what ends the busy state, and a return
    // after this line without a started job would leave Export disabled.
    _set_busy(true, QStringLiteral("Exporting…"));
    _start_job(plan.command, plan.output);
}

// The job reports on its worker thread; the window learns of it only through its post box.
void VelmoraApp::_start_job(const QStringList& command, const QString& output) {
    // The callback runs on the worker thread, so it holds its own copies of the post box and the
    // output path and touches no member. The window is used only inside the posted function.
    _job = std::make_unique<FFmpegJob>(
        command, [post_box = _post_box, output, this](bool success, const QString& message) {
            post_box->post([this, success, message, output] { _on_export_done(success, message, output); });
        });
    // Started only after _job is assigned, so that _cancel_job and the check in _run_export see
    // the job from its first moment.
    _job->start();
}

// Drops the job and frees the controls before it opens a box, because the box waits for an answer
// and the window should already be out of its busy state by then.
void VelmoraApp::_on_export_done(bool success, const QString& message, const QString& output_path) {
    _job.reset();
    _set_busy(false);
    if (success) {
        // The status line names only the file; the box below gives the whole path.
        _set_status(QStringLiteral("Saved to ") + QFileInfo(output_path).fileName(), SUCCESS);
        const auto answer = _show_box(QMessageBox::Question, QStringLiteral("Export complete"),
                                      QStringLiteral("Saved to:\n%1\n\nOpen output folder?").arg(output_path),
                                      QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes)
            _open_output_folder();
        return;
    }
    // Without a message the status line says that the export failed, while the box, whose title
    // says so already, gives "Unknown error".
    _set_status(message.isEmpty() ? QStringLiteral("Export failed") : message, ERROR);
    _show_box(QMessageBox::Critical, QStringLiteral("Export failed"),
              message.isEmpty() ? QStringLiteral("Unknown error") : message);
}

// Only asks the job to stop. _job stays set until _on_export_done has run, so no new export can
// start while the old one is still ending.
void VelmoraApp::_cancel_job() {
    if (!_job)
        return;
    _job->cancel();
    _set_status(QStringLiteral("Cancelling…"), WARNING);
}

} // namespace velmora
