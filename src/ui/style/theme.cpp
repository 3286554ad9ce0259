/*
 * Turns the theme's colours and fonts into Qt objects: an application style and palette,
 * ready-made widgets, and style sheet texts. apply_appearance() sets the base for the whole
 * application, and the other functions override it for single widgets. Fonts go through
 * installed_family(), which looks for a family present on this machine, and colours enter the
 * style sheets through css(). Widgets are created under the parent passed in, which then owns
 * them.
 */
#include "theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QStringList>
#include <QStyleFactory>
#include <QStyleOption>
#include <QVBoxLayout>
#include <QWidget>

namespace velmora {

namespace {

constexpr int BUTTON_RADIUS = 6;

const QStringList SANS_FALLBACKS{"DejaVu Sans", "Noto Sans", "Liberation Sans", "Arial"};
const QStringList MONO_FALLBACKS{"DejaVu Sans Mono", "Noto Sans Mono", "Liberation Mono", "Courier New"};

// The role is told from the name alone: only the exact family of FONT_MONO counts as monospaced,
// so another monospaced name would get a sans fallback.
bool is_monospaced_role(const QString& family) {
    return family == FONT_MONO.family;
}

// Tries the wanted family, then the fallbacks in order, then the system's own font. With Consolas
// missing and just Noto Sans Mono and Liberation Mono installed, it returns Noto Sans Mono, which
// stands earlier in the list. The font database needs a GUI application to exist first.
QString installed_family(const QString& wanted) {
    const QStringList installed = QFontDatabase::families();
    if (installed.contains(wanted, Qt::CaseInsensitive))
        return wanted;
    const bool mono = is_monospaced_role(wanted);
    for (const QString& candidate : mono ? MONO_FALLBACKS : SANS_FALLBACKS) {
        if (installed.contains(candidate, Qt::CaseInsensitive))
            return candidate;
    }
    const auto role = mono ? QFontDatabase::FixedFont : QFontDatabase::GeneralFont;
    return QFontDatabase::systemFont(role).family();
}

QPalette dark_blue_palette() {
    QPalette palette;
    const auto set_all = [&palette](QPalette::ColorRole role, const QColor& color) {
        palette.setColor(QPalette::All, role, color);
    };
    set_all(QPalette::Window, BASE_WINDOW);
    set_all(QPalette::WindowText, BASE_TEXT);
    set_all(QPalette::Base, BASE_FIELD);
    set_all(QPalette::AlternateBase, BASE_ALTERNATE);
    set_all(QPalette::Text, BASE_TEXT);
    set_all(QPalette::Button, PLAIN_BUTTON.fill);
    set_all(QPalette::ButtonText, PLAIN_BUTTON.text);
    set_all(QPalette::BrightText, Qt::white);
    set_all(QPalette::Highlight, BASE_BLUE);
    set_all(QPalette::HighlightedText, Qt::white);
    set_all(QPalette::ToolTipBase, BASE_FIELD);
    set_all(QPalette::ToolTipText, BASE_TEXT);
    set_all(QPalette::PlaceholderText, BASE_PLACEHOLDER);
    set_all(QPalette::Link, BASE_BLUE);
    set_all(QPalette::Light, BASE_EDGE);
    set_all(QPalette::Midlight, BASE_ALTERNATE);
    set_all(QPalette::Mid, BASE_EDGE);
    set_all(QPalette::Dark, BASE_SHADOW);
    set_all(QPalette::Shadow, BASE_SHADOW);
    // This has to follow the calls above, since those write the Disabled group too and would
    // overwrite the greyed text.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, BASE_DISABLED_TEXT);
    palette.setColor(QPalette::Disabled, QPalette::Button, PLAIN_BUTTON.disabled_fill);
    return palette;
}

// The form #rrggbb has no alpha: OUTSIDE_RANGE would come out as #0d0d0f, fully opaque.
QString css(const QColor& color) {
    return color.name(QColor::HexRgb);
}

// Fusion draws push buttons and option menus with a gradient about half again as light as the
// palette's button colour, under which the palette's text loses most of its contrast; these are
// drawn flat in the colours the palette names instead.
class FlatButtonStyle : public QProxyStyle {
public:
    FlatButtonStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_PanelButtonCommand) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const bool enabled = option->state & State_Enabled;
        // Hovered, pressed and checked buttons share one fill, while a disabled button keeps its
        // own fill whatever else is set.
        const bool active = option->state & (State_MouseOver | State_Sunken | State_On);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(option->state & State_HasFocus ? QPen(PLAIN_BUTTON.text, 1) : QPen(Qt::NoPen));
        painter->setBrush(!enabled ? PLAIN_BUTTON.disabled_fill : active ? PLAIN_BUTTON.hover : PLAIN_BUTTON.fill);
        // The half-pixel inset keeps the one-pixel focus line inside the rectangle: a width of 100
        // is outlined from 0.5 to 99.5, so the line covers 0 to 100 and no more.
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), BUTTON_RADIUS, BUTTON_RADIUS);
        painter->restore();
    }
};

} // namespace

// A size in pixels does not vary with the screen's dots per inch as one in points does. It must be
// above zero, or Qt refuses it.
QFont make_font(const FontStyle& wanted) {
    QFont font(installed_family(wanted.family));
    font.setPixelSize(wanted.pixel_size);
    font.setBold(wanted.bold);
    return font;
}

void apply_appearance(QApplication& application) {
    application.setStyle(new FlatButtonStyle);
    application.setPalette(dark_blue_palette());
}

void set_fill(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QString frame_style(const QString& object_name, const QColor& fill, int radius) {
    return QStringLiteral("QFrame#%1 { background-color: %2; border: none; border-radius: %3px; }")
        .arg(object_name, css(fill))
        .arg(radius);
}

// The object name must equal the one in the sheet, or the selector matches nothing and the frame
// gets no fill.
QFrame* make_frame(const QString& name, const QColor& fill, int radius, QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setStyleSheet(frame_style(name, fill, radius));
    return frame;
}

QWidget* make_transparent(const QString& name, QWidget* parent) {
    auto* block = new QWidget(parent);
    block->setObjectName(name);
    return block;
}

QPushButton* make_button(const QString& text, QSize size, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFixedSize(size);
    // The name is set once: after a later setText() the old text is still read out unless this is
    // set too.
    button->setAccessibleName(text);
    return button;
}

QPushButton* make_secondary_button(const QString& text, QSize size, QWidget* parent) {
    QPushButton* button = make_button(text, size, parent);
    button->setStyleSheet(button_style(SECONDARY_BUTTON));
    return button;
}

QPushButton* make_small_button(const QString& text, QWidget* parent, const QString& tip) {
    QPushButton* button = make_secondary_button(text, {0, 24}, parent);
    // The fixed size left the width at 0, and the larger minimum overrides that. The hint includes
    // the style sheet's padding, so it is read after the sheet is set. It is read just once, so
    // longer text set later does not widen the button.
    button->setMinimumWidth(button->sizeHint().width());
    button->setToolTip(tip);
    return button;
}

QWidget* make_button_rows(const QList<QWidget*>& first, const QList<QWidget*>& second, QWidget* parent) {
    auto* rows = new QWidget(parent);
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    for (const QList<QWidget*>& controls : {first, second}) {
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        for (QWidget* control : controls)
            row->addWidget(control);
        row->addStretch(1);
        column->addLayout(row);
    }
    return rows;
}

// Placeholders are filled by number, not by their place in the text, so %3 is the text colour
// though it comes second. The disabled rule stands last: where it and the hover rule both match,
// the later one wins.
QString button_style(const ButtonColors& colors, int side_padding) {
    return QStringLiteral("QPushButton { background-color: %1; color: %3; border: none;"
                          " border-radius: %6px; padding: 6px %7px; }"
                          " QPushButton:hover { background-color: %2; }"
                          " QPushButton:disabled { background-color: %4; color: %5; }")
        .arg(css(colors.fill), css(colors.hover), css(colors.text), css(colors.disabled_fill),
             css(colors.disabled_text))
        .arg(BUTTON_RADIUS)
        .arg(side_padding);
}

QLabel* make_label(const QString& text, const FontStyle& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    style_label(label, font);
    return label;
}

void style_label(QLabel* label, const FontStyle& font) {
    label->setTextFormat(Qt::PlainText);
    label->setFont(make_font(font));
}

QLabel* make_muted_label(const QString& text, const FontStyle& font, QWidget* parent) {
    QLabel* label = make_label(text, font, parent);
    set_text_color(label, TEXT_MUTED);
    return label;
}

// Sets both roles because labels draw with WindowText and entry fields with Text. With no group
// named, the colour holds for the disabled state as well.
void set_text_color(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

// Tall enough for a text in FONT_SMALL across the bar, which the bar draws itself (ProgressBar).
QString progress_style(const QColor& chunk) {
    // Equal least and greatest heights fix the bar at 16 pixels, and the transparent colour hides
    // the text QProgressBar would draw.
    return QStringLiteral("QProgressBar { background-color: %1; border: none; border-radius: 4px;"
                          " min-height: 16px; max-height: 16px; color: transparent; }"
                          " QProgressBar::chunk { background-color: %2; border-radius: 4px; }")
        .arg(css(BASE_EDGE), css(chunk));
}

// Each arg() call fills the lowest numbers still open, so the calls must keep this order; swapping
// two could put a radius where a colour belongs. Rounding just the outer corners of the first and
// last tab makes the row look like one bar, and the hover colour skips the selected tab.
QString tab_view_style(const QString& object_name, const QColor& fill) {
    return QStringLiteral("QTabWidget#%1::pane { background-color: %2; border: none;"
                          " border-radius: %3px; }"
                          " QTabWidget#%1::tab-bar { alignment: center; }"
                          " QTabWidget#%1 > QTabBar::tab { background-color: %4; color: %5;"
                          " padding: 5px 18px; border: none; }"
                          " QTabWidget#%1 > QTabBar::tab:first { border-top-left-radius: %6px;"
                          " border-bottom-left-radius: %6px; }"
                          " QTabWidget#%1 > QTabBar::tab:last { border-top-right-radius: %6px;"
                          " border-bottom-right-radius: %6px; }"
                          " QTabWidget#%1 > QTabBar::tab:selected { background-color: %7; }"
                          " QTabWidget#%1 > QTabBar::tab:hover:!selected { background-color: %8; }")
        .arg(object_name, css(fill))
        .arg(BUTTON_RADIUS)
        .arg(css(BASE_TAB), css(BASE_TEXT))
        .arg(BUTTON_RADIUS)
        .arg(css(BASE_BLUE), css(BASE_BLUE_HOVER));
}

QString check_box_style(int box_size) {
    // One size fills both places of %1, so the box is square.
    return QStringLiteral("QCheckBox::indicator { width: %1px; height: %1px; }").arg(box_size);
}

} // namespace velmora
