/*
 * Builds the Trim and Convert tabs and answers which choices stand in them. Toggling either check
 * box on Trim raises choice_changed. Whether a frame-accurate cut is possible is not decided here:
 * VelmoraApp works that out, passes in the refusal, and then asks frame_accurate_chosen() before
 * it sets the lines of text. Rows of the format menu stand in the order of CONVERT_PRESETS, and
 * that shared order is what turns the chosen row back into a preset.
 */
#include "export_options.h"

#include "theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QStandardItemModel>
#include <QStyle>
#include <QVBoxLayout>

namespace velmora {

ExportOptions::ExportOptions(QWidget* parent) : QTabWidget(parent) {
    setObjectName(QStringLiteral("mode_tabs"));
    setAccessibleName(QStringLiteral("Mode"));
    setStyleSheet(tab_view_style(objectName(), SURFACE_ELEVATED));
    _trim_page = _build_trim_tab();
    addTab(_trim_page, QStringLiteral("Trim"));
    addTab(_build_convert_tab(), QStringLiteral("Convert"));
    // Connected only after both pages are built, so ticking Lossless in the builder raises no
    // choice_changed.
    connect(_lossless_var, &QCheckBox::toggled, this, &ExportOptions::choice_changed);
    connect(_smart_cut, &QCheckBox::toggled, this, &ExportOptions::choice_changed);
}

QWidget* ExportOptions::_build_trim_tab() {
    auto* page = new QWidget(this);
    // Lossless and the two lines under it leave no height to spare in a window of the least size.
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(8, 6, 8, 2);
    column->setSpacing(0);
    QLabel* note = make_muted_label(
        QStringLiteral("Lossless trim copies streams without re-encoding — instant and quality-preserving."),
        FONT_SMALL, page);
    // The note is far shorter than its wrap width of 760, so it stays on one line. A wrapping
    // label would make the tab view's height depend on its width and keep it from giving up
    // height when the progress bar appears.
    note->setMaximumWidth(760);
    column->addWidget(note);
    column->addSpacing(4);
    _lossless_var = new QCheckBox(QStringLiteral("Lossless (stream copy — recommended)"), page);
    _lossless_var->setObjectName(QStringLiteral("lossless"));
    _lossless_var->setAccessibleName(_lossless_var->text());
    _lossless_var->setFont(make_font(FONT_BODY));
    _lossless_var->setStyleSheet(check_box_style(22));
    _lossless_var->setChecked(true);
    column->addWidget(_lossless_var, 0, Qt::AlignLeft);
    _build_frame_accurate_lines(page, column);
    column->addStretch(1);
    return page;
}

// Both lines under Lossless belong to it, indented to its text. The note keeps its room when it
// has nothing to say, so that the option under it stays in place.
void ExportOptions::_build_frame_accurate_lines(QWidget* page, QVBoxLayout* column) {
    // Measured after Lossless has its style sheet, because that can change the sizes the style
    // reports. An indicator of 22 with a spacing of 8, for example, gives an indent of 30, and 60
    // for the line under the option.
    const int indent = _lossless_var->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, _lossless_var) +
                       _lossless_var->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, _lossless_var);
    _keyframe_note = make_muted_label({}, FONT_SMALL, page);
    _keyframe_note->setObjectName(QStringLiteral("keyframe_note"));
    _keyframe_note->setContentsMargins(indent, 0, 0, 0);
    _keyframe_note->setMinimumHeight(_keyframe_note->sizeHint().height());
    // sizePolicy() returns a copy, so the changed policy has to be set on the label again. Without
    // the retain flag the layout would close the gap whenever show_keyframe_note hides the label.
    QSizePolicy kept = _keyframe_note->sizePolicy();
    kept.setRetainSizeWhenHidden(true);
    _keyframe_note->setSizePolicy(kept);
    _keyframe_note->hide();
    column->addWidget(_keyframe_note, 0, Qt::AlignLeft);
    _smart_cut = new QCheckBox(
        QStringLiteral(
            "Frame-accurate start and end — re-encodes only the frames before the first keyframe and after the last"),
        page);
    _smart_cut->setObjectName(QStringLiteral("smart_cut"));
    _smart_cut->setAccessibleName(QStringLiteral("Frame-accurate start and end"));
    _smart_cut->setFont(make_font(FONT_SMALL));
    _smart_cut->setStyleSheet(check_box_style(14));
    // Stays off until set_frame_accurate_refusal is called with no refusal.
    _smart_cut->setEnabled(false);
    auto* option_row = new QHBoxLayout;
    option_row->setContentsMargins(indent, 0, 0, 0);
    option_row->addWidget(_smart_cut, 0, Qt::AlignLeft);
    option_row->addStretch(1);
    column->addLayout(option_row);
    _smart_cut_line = make_muted_label({}, FONT_SMALL, page);
    _smart_cut_line->setObjectName(QStringLiteral("smart_cut_line"));
    _smart_cut_line->setContentsMargins(2 * indent, 0, 0, 0);
    // Unlike the note, this line gives up its room when hidden; only the page's stretch lies below
    // it, so no other control moves.
    _smart_cut_line->hide();
    column->addWidget(_smart_cut_line, 0, Qt::AlignLeft);
}

QWidget* ExportOptions::_build_convert_tab() {
    auto* page = new QWidget(this);
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    QLabel* note = make_muted_label(QStringLiteral("Convert the selected range to another format."), FONT_SMALL, page);
    note->setContentsMargins(8, 8, 8, 12);
    grid->addWidget(note, 0, 0, 1, 2, Qt::AlignLeft | Qt::AlignTop);
    QLabel* label = make_label(QStringLiteral("Output format"), FONT_BODY, page);
    label->setContentsMargins(8, 8, 8, 8);
    grid->addWidget(label, 1, 0, Qt::AlignLeft);
    _format_menu = new QComboBox(page);
    _format_menu->setObjectName(QStringLiteral("format_menu"));
    _format_menu->setAccessibleName(QStringLiteral("Output format"));
    _format_menu->setFixedWidth(260);
    // Rows must stay in step with the array: preset() and offer_formats_for() both use the row
    // number as its index.
    for (const ConvertPreset& preset : CONVERT_PRESETS)
        _format_menu->addItem(preset.name);
    // On a menu that cannot be edited, setCurrentText picks the row with exactly this text and
    // does nothing if there is none, so the string has to equal a preset's name.
    _format_menu->setCurrentText(QStringLiteral("MP3 (audio)"));
    label->setBuddy(_format_menu);
    auto* menu_cell = new QHBoxLayout;
    menu_cell->setContentsMargins(8, 8, 8, 8);
    menu_cell->addWidget(_format_menu);
    grid->addLayout(menu_cell, 1, 1, Qt::AlignLeft);
    grid->setColumnStretch(1, 1);
    // Row 2 is empty and takes the spare height, which keeps the note and the menu at the top.
    grid->setRowStretch(2, 1);
    return page;
}

bool ExportOptions::trim_chosen() const {
    return currentWidget() == _trim_page;
}

bool ExportOptions::lossless() const {
    return _lossless_var->isChecked();
}

// A tick alone is not enough, as a refusal disables the box without clearing it. Lossless is
// checked as well, because it may just have been unticked while the refusal that follows from it
// is not yet set.
bool ExportOptions::frame_accurate_chosen() const {
    return _lossless_var->isChecked() && _smart_cut->isEnabled() && _smart_cut->isChecked();
}

// Relies on a row being selected, which holds once the presets are added: QComboBox selects the
// first item it is given.
const ConvertPreset& ExportOptions::preset() const {
    return CONVERT_PRESETS[std::size_t(_format_menu->currentIndex())];
}

// A file with audio only makes ffmpeg fail on every format that writes video, so those are not
// offered for it.
void ExportOptions::offer_formats_for(const MediaInfo& media) {
    // The cast works because QComboBox uses a QStandardItemModel unless it is given another model.
    // Formats are disabled rather than removed, so row numbers still match the presets.
    auto* formats = qobject_cast<QStandardItemModel*>(_format_menu->model());
    for (std::size_t i = 0; i < CONVERT_PRESETS.size(); ++i) {
        // For a file that is not audio every preset passes; for an audio file only those that
        // write no video do.
        const bool offered = !media.is_audio() || !writes_video(CONVERT_PRESETS[i]);
        QStandardItem* format = formats->item(int(i));
        format->setEnabled(offered);
        format->setToolTip(offered ? QString() : QStringLiteral("Needs a video stream; this file has only audio"));
    }
    // Each load replaces the user's earlier pick. For an audio file this also matters because
    // disabling a row does not deselect it: a video format chosen before would otherwise remain
    // current. A file that is neither kind leaves the pick alone.
    if (media.is_video())
        _format_menu->setCurrentText(QStringLiteral("MP4 (video)"));
    else if (media.is_audio())
        _format_menu->setCurrentText(QStringLiteral("MP3 (audio)"));
}

// Leaves the tick as it is, so a passing refusal, such as keyframes still being read, does not
// lose the user's choice: it counts again once the box is enabled. With no refusal the old reason
// is cleared from the tooltip.
void ExportOptions::set_frame_accurate_refusal(const std::optional<QString>& refusal) {
    _smart_cut->setEnabled(!refusal);
    _smart_cut->setToolTip(refusal.value_or(QString()));
}

void ExportOptions::show_frame_accurate_line(const QString& line, bool refused) {
    if (refused)
        _smart_cut->setChecked(false);
    _smart_cut_line->setText(line);
    _smart_cut_line->setVisible(!line.isEmpty());
}

void ExportOptions::show_keyframe_note(const QString& note) {
    _keyframe_note->setText(note);
    _keyframe_note->setVisible(!note.isEmpty());
}

} // namespace velmora
