#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QCheckBox;
class QLabel;

namespace velmora {

// The modal settings window: the start-up update check and the FFmpeg folder. It keeps no copy
// of the settings; each change reads the file anew and writes it back at once.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // Builds the content over master and deletes itself when closed; the caller shows it (exec).
    // Throws Error when the data folder cannot be created, since then no settings can be read.
    explicit SettingsDialog(QWidget* master);

private:
    void _build_content(bool check_updates, const std::optional<QString>& ffmpeg_folder);
    void _browse_ffmpeg();
    void _save();

    QCheckBox* _updates_check = nullptr;
    QLabel* _ffmpeg_label = nullptr;
};

// Says in a box over parent that a change of the settings could not be saved, and what follows.
void show_save_failure(QWidget* parent, const QString& failure, const QString& consequence);

} // namespace velmora
