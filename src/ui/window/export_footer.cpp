/*
 * Lays out the window's footer in two rows and turns its button presses into signals, leaving the
 * work to whoever listens. The constructor builds both rows before it shows the folder or connects
 * the buttons, because the builders create those widgets. For an export the caller sets busy,
 * which brings up a sliding bar after a short delay, then reports progress, which makes it a
 * measured bar, and finally clears busy. The status is kept in full beside its label, so that the
 * window can read it back and restore it.
 */
#include "export_footer.h"

#include "elided_label.h"
#include "progress_bar.h"
#include "shown_text.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

namespace {

// An export that ends within this time stops the timer first, so its bar is not seen.
constexpr int PROGRESS_DELAY_MS = 200;
// QProgressBar counts in whole numbers, so 1000 steps let the bar move by tenths of a percent: a
// fraction of 0.4237 becomes step 424.
constexpr int PROGRESS_STEPS = 1000;

} // namespace

ExportFooter::ExportFooter(const QString& output_dir, QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("footer"));
    // The style is built from objectName(), so the name has to be set first.
    setStyleSheet(frame_style(objectName(), SURFACE));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_build_output_row());
    column->addWidget(_build_action_row());
    show_output_dir(output_dir);
    connect(_browse_btn, &QPushButton::clicked, this, &ExportFooter::browse_requested);
    connect(_open_btn, &QPushButton::clicked, this, &ExportFooter::open_folder_requested);
    connect(_run_btn, &QPushButton::clicked, this, &ExportFooter::export_requested);
    connect(_cancel_btn, &QPushButton::clicked, this, &ExportFooter::cancel_requested);
}

QWidget* ExportFooter::_build_output_row() {
    QWidget* out_row = make_transparent(QStringLiteral("out_row"), this);
    auto* out_layout = new QHBoxLayout(out_row);
    out_layout->setContentsMargins(PAD, PAD, PAD, 8);
    out_layout->setSpacing(8);
    out_layout->addWidget(make_muted_label(QStringLiteral("Output folder"), FONT_SMALL, out_row));
    _output_label = new ElidedLabel({}, FONT_MONO, out_row);
    _output_label->setObjectName(QStringLiteral("output_label"));
    _output_label->setAccessibleName(QStringLiteral("Output folder"));
    // The stretch gives the path all the width that is left and keeps Browse at the right edge.
    out_layout->addWidget(_output_label, 1);
    _browse_btn = make_button(QStringLiteral("Browse"), {80, 28}, out_row);
    _browse_btn->setAccessibleName(QStringLiteral("Browse output folder"));
    out_layout->addWidget(_browse_btn);
    return out_row;
}

// The progress bar sits over the status column only; hidden, it and its gap take no room.
QWidget* ExportFooter::_build_action_row() {
    QWidget* action_row = make_transparent(QStringLiteral("action_row"), this);
    auto* grid = new QGridLayout(action_row);
    grid->setContentsMargins(PAD, 0, PAD, PAD);
    // A long status, cut short, keeps the buttons' gap of 8 from them.
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    _progress = new ProgressBar(SURFACE, TEXT, action_row);
    _progress->setObjectName(QStringLiteral("progress"));
    _progress->setAccessibleName(QStringLiteral("Export in progress"));
    _progress->setStyleSheet(progress_style(ACCENT));
    _progress->setFont(make_font(FONT_SMALL));
    _progress->setTextVisible(false);
    // A range of 0 to 0 is Qt's way to show a bar of unknown length.
    _progress->setRange(0, 0);
    _progress->hide();
    _progress_delay = new QTimer(this);
    _progress_delay->setSingleShot(true);
    _progress_delay->setInterval(PROGRESS_DELAY_MS);
    // The timer is the one place that shows the bar; set_busy starts and stops it.
    connect(_progress_delay, &QTimer::timeout, _progress, &QWidget::show);
    grid->addWidget(_progress, 0, 0);
    _status_label = new ElidedLabel(QStringLiteral("Ready"), FONT_SMALL, action_row, ElidedLabel::Lines::Joined);
    _status_label->setObjectName(QStringLiteral("status_label"));
    set_text_color(_status_label, TEXT_MUTED);
    // The whole status column, so that a long status is cut short where the buttons begin.
    grid->addWidget(_status_label, 1, 0, Qt::AlignVCenter);
    // Spare width goes to the status column, so the buttons keep their own width at the right.
    grid->setColumnStretch(0, 1);
    grid->addWidget(_build_buttons(action_row), 1, 1, Qt::AlignRight | Qt::AlignVCenter);
    return action_row;
}

QWidget* ExportFooter::_build_buttons(QWidget* parent) {
    QWidget* buttons = make_transparent(QStringLiteral("buttons"), parent);
    auto* buttons_row = new QHBoxLayout(buttons);
    buttons_row->setContentsMargins(0, 0, 0, 0);
    buttons_row->setSpacing(8);
    _open_btn = make_secondary_button(QStringLiteral("Open folder"), {100, 40}, buttons);
    _run_btn = make_button(QStringLiteral("Export"), {120, 40}, buttons);
    _run_btn->setObjectName(QStringLiteral("run_btn"));
    _run_btn->setFont(make_font(FONT_HEADING));
    _run_btn->setStyleSheet(button_style(ACCENT_BUTTON));
    _cancel_btn = new QPushButton(QStringLiteral("Cancel"), buttons);
    _cancel_btn->setObjectName(QStringLiteral("cancel_btn"));
    _cancel_btn->setAccessibleName(QStringLiteral("Cancel export"));
    _cancel_btn->setFixedWidth(90);
    _cancel_btn->setStyleSheet(button_style(SECONDARY_BUTTON));
    // Matches the idle state, as the constructor does not call set_busy.
    _cancel_btn->setEnabled(false);
    buttons_row->addWidget(_open_btn);
    buttons_row->addWidget(_run_btn);
    buttons_row->addWidget(_cancel_btn, 0, Qt::AlignVCenter);
    return buttons;
}

void ExportFooter::show_output_dir(const QString& folder) {
    _output_label->setText(shown_name(folder));
}

// The bar is reset on both calls, at the start and at the end, so a new export does not open with
// the last one's percentage.
void ExportFooter::set_busy(bool busy) {
    // The bar starts sliding, for as long as the export has reported no progress.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    if (busy) {
        _progress_delay->start();
    } else {
        // Hiding alone would not do: a timer still pending would show the bar after the export had
        // ended.
        _progress_delay->stop();
        _progress->hide();
    }
    // Export and Cancel take opposite states, so a second export cannot be asked for with the
    // button while one runs.
    _run_btn->setEnabled(!busy);
    _cancel_btn->setEnabled(busy);
}

// Changes what the bar says, not whether it is visible: progress that comes before the delay is
// over only prepares it. The fraction is expected to lie between 0 and 1, since QProgressBar
// ignores a value outside its range.
void ExportFooter::show_progress(const ExportProgress& progress, std::optional<double> seconds_left) {
    _progress->setRange(0, PROGRESS_STEPS);
    _progress->setValue(static_cast<int>(std::lround(progress.fraction * PROGRESS_STEPS)));
    // QProgressBar would read %p, %v and %m in its format as placeholders; the text holds none.
    _progress->setFormat(progress_text(progress.fraction, seconds_left));
    _progress->setTextVisible(true);
}

void ExportFooter::set_status(const QString& text, const QColor& color) {
    _status_label->setText(fit_to_line(text));
    // The text is stored as given, not as fitted to the label. VelmoraApp compares status_text()
    // with the message it set to learn whether something else has spoken since, and a shortened
    // text would not match.
    _status_text = text;
    _status_color = color;
    set_text_color(_status_label, color);
}

QString ExportFooter::status_text() const {
    return _status_text;
}

QColor ExportFooter::status_color() const {
    return _status_color;
}

} // namespace velmora
