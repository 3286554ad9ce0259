/*
 * Builds the settings window and writes what the user changes back to the stored settings. The
 * constructor loads the settings once to fill the controls. After that the two choices take
 * different paths: a picked FFmpeg folder is saved at once, the update check only on Save. Closing
 * the window without Save therefore drops a changed tick but keeps a folder already picked. When
 * saving fails, show_save_failure tells why and the window stays open.
 */
#include "settings_dialog.h"

#include "bounded_message_box.h"
#include "config.h"
#include "elided_label.h"
#include "shown_text.h"
#include "theme.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmora {

namespace {

const QString FRAME_NAME = QStringLiteral("settings_frame");
// The folder lines show at most this width of a path; their tooltips show it whole.
constexpr int PATH_LABEL_WIDTH = 400;
const QSize SAVE_BUTTON_SIZE(100, 32);

// No folder means that none is set or found, so the line names the system PATH instead of a path.
QLabel* make_ffmpeg_label(const std::optional<QString>& folder, QWidget* parent) {
    const QString text = folder ? shown_name(*folder) : QStringLiteral("Using system PATH");
    auto* label = new ElidedLabel(text, FONT_MONO, parent);
    set_text_color(label, TEXT_MUTED);
    label->setObjectName(QStringLiteral("ffmpeg_label"));
    label->setFixedWidth(PATH_LABEL_WIDTH);
    return label;
}

QLabel* make_info_label(QWidget* parent) {
    // One arg call with all four values fills the places in a single pass, so a "%1" inside the
    // data path stays as it is. Chained calls would replace it.
    const QString text =
        QStringLiteral("%1 %2 · %3\nData: %4").arg(APP_NAME, APP_VERSION, COMPANY, shown_name(user_data_dir()));
    auto* label = new ElidedLabel(text, FONT_SMALL, parent);
    set_text_color(label, TEXT_MUTED);
    label->setObjectName(QStringLiteral("info_label"));
    label->setFixedWidth(PATH_LABEL_WIDTH);
    return label;
}

} // namespace

SettingsDialog::SettingsDialog(QWidget* master) : QDialog(master) {
    setWindowTitle(QStringLiteral("Settings"));
    setFixedSize(480, 320);
    setWindowModality(Qt::ApplicationModal);
    // The dialog deletes itself, so it must be created with new, and a pointer to it is no longer
    // valid once exec has returned.
    setAttribute(Qt::WA_DeleteOnClose);
    // Read before any control is built, so that an exception from loading leaves the constructor
    // before there is content.
    const UserSettings settings = user_settings(load_settings());
    _build_content(settings.check_updates, ffmpeg_dir(settings));
}

void SettingsDialog::_build_content(bool check_updates, const std::optional<QString>& ffmpeg_folder) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(PAD, PAD, PAD, PAD);
    QFrame* frame = make_frame(FRAME_NAME, SURFACE, 0, this);
    outer->addWidget(frame);

    // Every item keeps PAD from the frame's sides; the gaps between items are the sum of the
    // gap below one and the gap above the next.
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(PAD, PAD, PAD, PAD);
    // Turns off the layout's own spacing, which would otherwise be added to each gap set below.
    column->setSpacing(0);

    column->addWidget(make_label(QStringLiteral("Settings"), FONT_HEADING, frame), 0, Qt::AlignLeft);
    // 12 below the heading and 4 above the check box, 16 pixels in all; the other sums read the
    // same way.
    column->addSpacing(12 + 4);

    _updates_check = new QCheckBox(QStringLiteral("Check for updates on startup"), frame);
    _updates_check->setObjectName(QStringLiteral("updates_check"));
    _updates_check->setChecked(check_updates);
    column->addWidget(_updates_check, 0, Qt::AlignLeft);
    column->addSpacing(4 + 12);

    column->addWidget(make_label(QStringLiteral("FFmpeg folder"), FONT_BODY, frame), 0, Qt::AlignLeft);
    column->addSpacing(4);
    _ffmpeg_label = make_ffmpeg_label(ffmpeg_folder, frame);
    column->addWidget(_ffmpeg_label, 0, Qt::AlignLeft);
    column->addSpacing(4 + 4);
    auto* browse = new QPushButton(QStringLiteral("Browse FFmpeg folder"), frame);
    // Push buttons in a dialog are auto-default, so Enter would open the folder picker while this
    // one has the focus. Without that, Enter goes to Save, the default button.
    browse->setAutoDefault(false);
    connect(browse, &QPushButton::clicked, this, &SettingsDialog::_browse_ffmpeg);
    column->addWidget(browse, 0, Qt::AlignLeft);
    column->addSpacing(4 + 16);

    column->addWidget(make_info_label(frame), 0, Qt::AlignLeft);
    column->addSpacing(8 + PAD);

    auto* save = new QPushButton(QStringLiteral("Save"), frame);
    save->setDefault(true);
    save->setFixedSize(SAVE_BUTTON_SIZE);
    save->setStyleSheet(button_style(ACCENT_BUTTON));
    connect(save, &QPushButton::clicked, this, &SettingsDialog::_save);
    column->addWidget(save, 0, Qt::AlignRight);
    // Takes up the height left over in the fixed-size window, so that the items stay together at
    // the top.
    column->addStretch();
}

// Saves the folder as soon as it is picked, without waiting for Save; a cancelled picker gives an
// empty path and changes nothing.
void SettingsDialog::_browse_ffmpeg() {
    const QString title = QStringLiteral("Select folder containing ffmpeg.exe");
    const QString folder = QFileDialog::getExistingDirectory(this, title);
    if (folder.isEmpty())
        return;
    // Sets the folder alone. A tick changed in the window but not yet saved is not written along
    // with it.
    const Result<> saved = change_settings([&folder](UserSettings& settings) { settings.ffmpeg_path = folder; });
    if (!saved) {
        // The label keeps the folder that is really in use.
        show_save_failure(this, saved.error(), QStringLiteral("Velmora goes on using the FFmpeg folder shown."));
        return;
    }
    // Reached only after the folder was saved, so the label never shows one that was not kept.
    _ffmpeg_label->setText(shown_name(folder));
}

// Writes only the update check, as the folder was saved when it was picked. The dialog closes only
// after the save succeeded; otherwise the tick stays as the user left it, and Save can be pressed
// again.
void SettingsDialog::_save() {
    const bool check_updates = _updates_check->isChecked();
    const Result<> saved =
        change_settings([check_updates](UserSettings& settings) { settings.check_updates = check_updates; });
    if (!saved) {
        show_save_failure(this, saved.error(),
                          QStringLiteral("The choice is not kept. This window stays open to try again or close."));
        return;
    }
    accept();
}

// Blocks until the box is closed. The consequence is passed apart from the failure text, to follow
// it after a blank line, so each caller can say what its own failed save means.
void show_save_failure(QWidget* parent, const QString& failure, const QString& consequence) {
    BoundedMessageBox box(QMessageBox::Warning, QStringLiteral("Cannot save settings"),
                          fit_to_show(failure, {}, QStringLiteral("\n\n") + consequence), QMessageBox::Ok, parent);
    box.exec();
}

} // namespace velmora
