// Choosing where results go, running an export, following it and reporting how it ended.
#include "app.h"

#include "config.h"
#include "error.h"
#include "range_check.h"
#include "range_editor.h"
#include "smart_cut_reads.h"
#include "ui_post.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <cmath>
#include <cstddef>

namespace velmora {

namespace {

constexpr int PROGRESS_STEPS = 1000;
// As much of ffmpeg's warnings as the completion box shows before its question; the rest is
// behind "Show Details…".
constexpr ShownLimits SHOWN_WARNINGS{5, 600};

// "1:05", or "1:02:05" from an hour on.
QString clock_text(double seconds) {
    const auto whole = static_cast<qint64>(std::ceil(std::max(seconds, 0.0)));
    const auto two_digits = [](qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QChar(u'0')); };
    if (whole < 3600)
        return QStringLiteral("%1:%2").arg(whole / 60).arg(two_digits(whole % 60));
    return QStringLiteral("%1:%2:%3").arg(whole / 3600).arg(two_digits(whole / 60 % 60), two_digits(whole % 60));
}

QString percent_text(double fraction) {
    return QStringLiteral("%1 %").arg(static_cast<int>(std::floor(fraction * 100.0)));
}

// "42 %", then "42 % · 1:05 left" once the speed is known.
QString progress_text(double fraction, std::optional<double> seconds_left) {
    if (!seconds_left)
        return percent_text(fraction);
    return percent_text(fraction) + QStringLiteral(" · ") + clock_text(*seconds_left) + QStringLiteral(" left");
}

} // namespace

void VelmoraApp::_set_busy(bool busy, const QString& status) {
    // The bar starts sliding, for as long as the export has reported no progress.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _export_fraction.reset();
    _time_left = {};
    if (busy) {
        _progress_delay->start();
    } else {
        _progress_delay->stop();
        _progress->hide();
    }
    _run_btn->setEnabled(!busy);
    _cancel_btn->setEnabled(busy);
    _update_title();
    if (!status.isEmpty())
        _set_status(status);
}

void VelmoraApp::_pick_output() {
    const QString chosen = QFileDialog::getExistingDirectory(this, {}, _dialog_folder(_output_dir));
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
                  QStringLiteral("No file manager could open the output folder. Its path, to copy:\n\n") + _output_dir);
}

std::optional<std::pair<double, double>> VelmoraApp::_validate_range() {
    if (!_media) {
        _show_box(QMessageBox::Warning, QStringLiteral("No file"),
                  QStringLiteral("Load an audio or video file first."));
        return std::nullopt;
    }
    const auto range = _range->parsed_range();
    if (!range) {
        _show_box(QMessageBox::Critical, QStringLiteral("Invalid time"),
                  QStringLiteral("Use MM:SS.ms or HH:MM:SS.ms format."));
        return std::nullopt;
    }
    Result<std::pair<double, double>> checked = checked_range(range->first, range->second, _media->duration);
    if (!checked) {
        _show_box(QMessageBox::Critical, QStringLiteral("Invalid range"), checked.error());
        return std::nullopt;
    }
    return checked.value();
}

bool VelmoraApp::_exporting() const {
    return _job || _smart_range_reader->busy();
}

void VelmoraApp::_run_export() {
    if (_exporting())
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
    try {
        // The folder may have been removed since it was chosen.
        ensure_folder(_output_dir);
    } catch (const Error& error) {
        // No folder: nothing has started, only the box tells.
        _show_box(QMessageBox::Critical, QStringLiteral("Export failed"), error.message());
        return;
    }
    const Tools tools = find_tools();
    const bool trim = _mode_tabs->currentWidget() == _trim_page;
    if (trim && _smart_cut_chosen()) {
        _start_smart_cut(tools, start, end);
        return;
    }
    _run_plan(trim ? plan_trim(tools, *_media, _output_dir, start, end, _lossless_var->isChecked())
                   : plan_conversion(tools, *_media, _output_dir, start, end,
                                     CONVERT_PRESETS[std::size_t(_format_menu->currentIndex())]));
}

// The name is taken when the result is published; a name that cannot be had at all is told
// now, before the export runs for nothing.
void VelmoraApp::_run_plan(ExportPlan plan) {
    if (const Result<QString> name = first_free_name(plan.target); !name) {
        _set_busy(false);
        _show_box(QMessageBox::Critical, QStringLiteral("Export failed"), name.error());
        return;
    }
    _set_busy(true, QStringLiteral("Exporting…"));
    _start_job(std::move(plan));
}

// The job reports on its worker thread; the window learns of it only through its post box.
void VelmoraApp::_start_job(ExportPlan plan) {
    _job = std::make_unique<FFmpegJob>(
        std::move(plan),
        [post_box = _post_box, this](const ExportReport& report) {
            post_box->post([this, report] { _on_export_done(report); });
        },
        [post_box = _post_box, this](const ExportProgress& progress) {
            post_box->post([this, progress] { _on_export_progress(progress); });
        });
    _job->start();
}

void VelmoraApp::_on_export_progress(const ExportProgress& progress) {
    if (!_job)
        return;
    _export_fraction = progress.fraction;
    _progress->setRange(0, PROGRESS_STEPS);
    _progress->setValue(static_cast<int>(std::lround(progress.fraction * PROGRESS_STEPS)));
    // QProgressBar would read %p, %v and %m in its format as placeholders; the text holds none.
    _progress->setFormat(progress_text(progress.fraction, _time_left.update(progress)));
    _progress->setTextVisible(true);
    _update_title();
}

void VelmoraApp::_on_export_done(const ExportReport& report) {
    _job.reset();
    _set_busy(false);
    if (_quit_when_done) {
        close();
        return;
    }
    if (report.success) {
        _show_saved(report);
        return;
    }
    const QString& message = report.message;
    _set_status(message.isEmpty() ? QStringLiteral("Export failed") : message, ERROR);
    _show_box(QMessageBox::Critical, QStringLiteral("Export failed"),
              message.isEmpty() ? QStringLiteral("Unknown error") : message);
}

void VelmoraApp::_show_saved(const ExportReport& report) {
    _set_status(QStringLiteral("Saved to ") + QFileInfo(report.saved_path).fileName(), SUCCESS);
    const auto buttons = QMessageBox::Yes | QMessageBox::No;
    const QString question = (report.note.isEmpty() ? QString() : QStringLiteral("\n\n") + report.note) +
                             QStringLiteral("\n\nOpen output folder?");
    const auto answer =
        report.warnings.isEmpty()
            ? _show_box(QMessageBox::Question, QStringLiteral("Export complete"),
                        fit_to_show(report.saved_path, QStringLiteral("Saved to:\n"), question), buttons)
            : _show_box(QMessageBox::Question, QStringLiteral("Export complete"),
                        fit_to_show(report.warnings,
                                    QStringLiteral("Saved with warnings to:\n%1\n\nFFmpeg reported:\n")
                                        .arg(clean_outside_text(report.saved_path)),
                                    question, SHOWN_WARNINGS),
                        buttons);
    if (answer == QMessageBox::Yes)
        _open_output_folder();
}

void VelmoraApp::_cancel_job() {
    if (_smart_range_reader->busy()) {
        // Nothing has been written yet.
        _smart_range_reader->cancel();
        _on_export_done(ExportReport{false, CANCELLED, {}, {}});
        return;
    }
    if (!_job)
        return;
    _job->cancel();
    _set_status(QStringLiteral("Cancelling…"), WARNING);
}

void VelmoraApp::_update_title() {
    const bool out_of_sight = isMinimized() || !isActiveWindow();
    if (_job && _export_fraction && out_of_sight)
        setWindowTitle(percent_text(*_export_fraction) + QStringLiteral(" — ") + window_title());
    else
        setWindowTitle(window_title());
}

void VelmoraApp::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange || event->type() == QEvent::WindowStateChange)
        _update_title();
}

// An export that nobody is left to see through would never be checked or published: closing
// stops it first, and the window closes once the job has removed what it wrote.
bool VelmoraApp::_export_lets_close() {
    if (!_job)
        return true;
    if (_quit_when_done)
        return false;
    const auto answer =
        _show_box(QMessageBox::Question, QStringLiteral("Export running"),
                  QStringLiteral("An export is running. Stop it and quit?"), QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return false;
    // The export may have ended while the question was open.
    if (!_job)
        return true;
    _quit_when_done = true;
    _cancel_job();
    return false;
}

} // namespace velmora
