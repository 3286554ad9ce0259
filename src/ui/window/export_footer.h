#pragma once

#include "export_progress.h"
#include "theme.h"

#include <QColor>
#include <QFrame>
#include <QString>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace velmora {

// The window's footer: the output folder with Browse, the progress bar, the status line and the
// buttons Open folder, Export and Cancel. It shows what the window tells it and says which
// button was pressed.
class ExportFooter : public QFrame {
    Q_OBJECT
public:
    explicit ExportFooter(const QString& output_dir, QWidget* parent);

    void show_output_dir(const QString& folder);
    // Export off and Cancel on while busy; the bar slides until the first progress and shows
    // itself only a moment after an export starts, so that quick ones do not blink.
    void set_busy(bool busy);
    // "42 %", then "42 % · 1:05 left" once the speed is known.
    void show_progress(const ExportProgress& progress, std::optional<double> seconds_left);
    // The status line takes a failure's message too, which may be anything ffmpeg printed.
    void set_status(const QString& text, const QColor& color = TEXT_MUTED);
    QString status_text() const;
    QColor status_color() const;

    // The buttons whose keys the window binds, for their tooltips.
    QPushButton* export_button() const { return _run_btn; }
    QPushButton* cancel_button() const { return _cancel_btn; }

signals:
    void browse_requested();
    void open_folder_requested();
    void export_requested();
    void cancel_requested();

private:
    QWidget* _build_output_row();
    QWidget* _build_action_row();
    QWidget* _build_buttons(QWidget* parent);

    QLabel* _output_label = nullptr;
    QProgressBar* _progress = nullptr;
    QTimer* _progress_delay = nullptr;
    QLabel* _status_label = nullptr;
    QString _status_text = QStringLiteral("Ready");
    QColor _status_color = TEXT_MUTED;
    QPushButton* _browse_btn = nullptr;
    QPushButton* _open_btn = nullptr;
    QPushButton* _run_btn = nullptr;
    QPushButton* _cancel_btn = nullptr;
};

} // namespace velmora
