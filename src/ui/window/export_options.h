#pragma once

#include "export_commands.h"
#include "media_probe.h"

#include <QString>
#include <QTabWidget>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QVBoxLayout;

namespace velmora {

// What kind of export the user chooses: the tab view "mode_tabs" with the Trim tab (Lossless, the
// note on where a lossless cut starts, the frame-accurate option) and the Convert tab (the output
// format). The window decides what the note says and whether the option can be chosen; this
// widget only shows it.
class ExportOptions : public QTabWidget {
    Q_OBJECT
public:
    explicit ExportOptions(QWidget* parent);

    bool trim_chosen() const;
    bool lossless() const;
    // Lossless, the frame-accurate option ticked and open to choose.
    bool frame_accurate_chosen() const;
    const ConvertPreset& preset() const;

    // The formats this file can be converted to, and the one most likely wanted.
    void offer_formats_for(const MediaInfo& media);
    // Why the frame-accurate option cannot be chosen, shown as its tooltip; none opens it.
    void set_frame_accurate_refusal(const std::optional<QString>& refusal);
    // The note under Lossless; empty hides it, keeping its room.
    void show_keyframe_note(const QString& note);
    // The line under the frame-accurate option: what it re-encodes, or why the file cannot be cut
    // so, in which case the option is unticked too; empty hides it.
    void show_frame_accurate_line(const QString& line, bool refused);

signals:
    // Lossless or the frame-accurate option was ticked or unticked.
    void choice_changed();

private:
    QWidget* _build_trim_tab();
    QWidget* _build_convert_tab();
    void _build_frame_accurate_lines(QWidget* page, QVBoxLayout* column);

    QWidget* _trim_page = nullptr;
    // The check box is the observable boolean behind the Lossless choice.
    QCheckBox* _lossless_var = nullptr;
    QLabel* _keyframe_note = nullptr;
    QCheckBox* _smart_cut = nullptr;
    QLabel* _smart_cut_line = nullptr;
    QComboBox* _format_menu = nullptr;
};

} // namespace velmora
