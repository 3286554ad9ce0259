#pragma once

#include <QColor>

#include <QFont>
#include <QList>
#include <QSize>
#include <QString>
#include <array>

class QApplication;
class QFrame;
class QLabel;
class QPushButton;
class QWidget;

// <windows.h> defines ERROR as a macro; the colour's name must win in files that include both.
#ifdef ERROR
#undef ERROR
#endif

namespace velmora {

// The program's palette: black surfaces with gold accents.
inline const QColor ACCENT{0xD4, 0xAF, 0x37};
inline const QColor ACCENT_HOVER{0xE8, 0xC5, 0x47};
inline const QColor SUCCESS{0x22, 0xC5, 0x5E};
inline const QColor WARNING{0xF5, 0x9E, 0x0B};
inline const QColor ERROR{0xEF, 0x44, 0x44};
inline const QColor SURFACE{0x0D, 0x0D, 0x0F};
inline const QColor SURFACE_ELEVATED{0x1A, 0x1A, 0x1E};
inline const QColor BORDER{0x2A, 0x2A, 0x32};
inline const QColor TEXT{0xF8, 0xF8, 0xFC};
inline const QColor TEXT_MUTED{0x8C, 0x8C, 0x96};
inline const QColor BRAND{0xD4, 0xAF, 0x37};
// Laid over the timeline outside the selected range, which keeps its full colours.
inline const QColor OUTSIDE_RANGE{0x0D, 0x0D, 0x0F, 0xB4};
// The timeline's keyframe ticks, light over a dark edge so that they show on any picture.
inline const QColor KEYFRAME_TICK{0xF8, 0xF8, 0xFC};
// The ranges of the list on the strip and in the list, in turn.
inline const std::array<QColor, 6> SEGMENT_COLOURS{QColor{0x38, 0xBD, 0xF8}, QColor{0xF4, 0x72, 0xB6},
                                                   QColor{0x4A, 0xDE, 0x80}, QColor{0xFB, 0x92, 0x3C},
                                                   QColor{0xA7, 0x8B, 0xFA}, QColor{0xFA, 0xCC, 0x15}};
inline const QColor KEYFRAME_TICK_EDGE{0x0D, 0x0D, 0x0F, 0xC8};
// The waveform's mean level, inside the gold of its peaks.
inline const QColor WAVEFORM_MEAN{0xF2, 0xDC, 0x8C};
// Where play stands on the strip.
inline const QColor PLAY_HEAD{0xFF, 0x5A, 0x4F};
// The fill of a disabled Export: the gold dimmed, so that it still reads as that button, out of use.
inline const QColor ACCENT_MUTED{0x3D, 0x36, 0x22};

// The stock dark-blue colours for everything the program does not colour itself.
inline const QColor BASE_WINDOW{0x24, 0x24, 0x24};
inline const QColor BASE_FIELD{0x34, 0x36, 0x38};
inline const QColor BASE_ALTERNATE{0x2B, 0x2B, 0x2B};
inline const QColor BASE_TEXT{0xDC, 0xE4, 0xEE};
inline const QColor BASE_DISABLED_TEXT{0x85, 0x85, 0x85};
inline const QColor BASE_PLACEHOLDER{0xA0, 0xA0, 0xA8};
inline const QColor BASE_BLUE{0x1D, 0x65, 0xA0};
inline const QColor BASE_BLUE_HOVER{0x14, 0x48, 0x70};
inline const QColor BASE_EDGE{0x56, 0x5B, 0x5E};
inline const QColor BASE_SHADOW{0x10, 0x10, 0x10};
inline const QColor BASE_TAB{0x4A, 0x4D, 0x50};

// The colours of one kind of push button, enabled and disabled.
struct ButtonColors {
    QColor fill;
    QColor hover;
    QColor text;
    QColor disabled_fill;
    QColor disabled_text;
};

// Export and Save: dark text on the gold.
inline const ButtonColors ACCENT_BUTTON{ACCENT, ACCENT_HOVER, SURFACE, ACCENT_MUTED, BASE_DISABLED_TEXT};
// Settings, Check updates, Open folder and Cancel.
inline const ButtonColors SECONDARY_BUTTON{SURFACE_ELEVATED, BORDER, BASE_TEXT, SURFACE_ELEVATED, BASE_DISABLED_TEXT};
// Every other push button and the option menu, the toolkit's own dialogs' included.
inline const ButtonColors PLAIN_BUTTON{BASE_BLUE, BASE_BLUE_HOVER, BASE_TEXT, BASE_ALTERNATE, BASE_DISABLED_TEXT};

// A font as the program names it; sizes are pixels.
struct FontStyle {
    QString family;
    int pixel_size = 13;
    bool bold = false;
};

inline const QString FONT_FAMILY = QStringLiteral("Segoe UI");
inline const FontStyle FONT_TITLE{FONT_FAMILY, 22, true};
inline const FontStyle FONT_HEADING{FONT_FAMILY, 14, true};
inline const FontStyle FONT_BODY{FONT_FAMILY, 13, false};
inline const FontStyle FONT_SMALL{FONT_FAMILY, 11, false};
inline const FontStyle FONT_MONO{QStringLiteral("Consolas"), 12, false};

inline constexpr int CORNER_RADIUS = 12;
inline constexpr int PAD = 16;

// The named font, with its family replaced by an installed one of the same kind (sans or
// monospaced) where the named family is missing, as "Segoe UI" and "Consolas" are off Windows.
QFont make_font(const FontStyle& wanted);

// Fusion with a dark palette and blue highlights for everything the program does not colour;
// plain push buttons and option menus are filled flat in PLAIN_BUTTON's colours.
void apply_appearance(QApplication& application);

// A label in the font. Its text is shown as typed, never as markup: labels show file names,
// folders and ffmpeg's messages.
QLabel* make_label(const QString& text, const FontStyle& font, QWidget* parent);
// Gives a label of any kind the same font and plain text.
void style_label(QLabel* label, const FontStyle& font);
// The same in TEXT_MUTED, the colour of secondary labels.
QLabel* make_muted_label(const QString& text, const FontStyle& font, QWidget* parent);

// Colours the text of a label or other plain widget through its palette, where tests can read it.
void set_text_color(QWidget* widget, const QColor& color);

// Fills a plain widget's background with the colour.
void set_fill(QWidget* widget, const QColor& color);

// Style sheets scoped to one object name, so that a frame's fill does not reach its children.
QString frame_style(const QString& object_name, const QColor& fill, int radius = 0);
// A frame of that name with that style.
QFrame* make_frame(const QString& name, const QColor& fill, int radius, QWidget* parent);
// A block with no fill of its own, named for the layout it holds.
QWidget* make_transparent(const QString& name, QWidget* parent);
// A push button of a fixed size named for screen readers by its text, and the same in the
// secondary buttons' colours.
QPushButton* make_button(const QString& text, QSize size, QWidget* parent);
QPushButton* make_secondary_button(const QString& text, QSize size, QWidget* parent);
// A secondary button as low as a list's tool buttons and as wide as its text.
QPushButton* make_small_button(const QString& text, QWidget* parent, const QString& tip = {});
// Two rows of controls, left-aligned, so that a list's buttons fit beside the drop zone in the
// narrowest window.
QWidget* make_button_rows(const QList<QWidget*>& first, const QList<QWidget*>& second, QWidget* parent);
// Buttons' padding inside their edges: most have 8 pixels either side of their text; the range
// block's small step buttons have less.
inline constexpr int BUTTON_PADDING = 8;
inline constexpr int STEP_BUTTON_PADDING = 4;
QString button_style(const ButtonColors& colors, int side_padding = BUTTON_PADDING);
QString progress_style(const QColor& chunk);
QString tab_view_style(const QString& object_name, const QColor& fill);
QString check_box_style(int box_size);

} // namespace velmora
