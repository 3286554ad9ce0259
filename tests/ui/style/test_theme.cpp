// The theme's colours as the eye meets them: the WCAG contrast of every text on every fill the
// program and the palette use, and the fills the buttons are really drawn with.
#include "gui_fixture.h"

#include "media_fixtures.h"
#include "qtest_main.h"
#include "theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <utility>

using namespace velmora;
using namespace velmora::testing;

namespace {

// WCAG 2 asks 4.5:1 of body text. It asks nothing of disabled controls, but their text must
// still be read, so they get the 3:1 it asks of large text.
constexpr double TEXT_CONTRAST = 4.5;
constexpr double DISABLED_CONTRAST = 3.0;

// Undoes the sRGB curve of each channel and then weights the three by how bright they look to the
// eye. The weights add up to 1, so black gives 0 and white 1. Alpha plays no part.
double relative_luminance(const QColor& color) {
    const auto channel = [](int value) {
        const double c = value / 255.0;
        // Very dark values follow a straight line instead of the power curve. The limit lies just
        // above 10 / 255, so channel values 0 to 10 take the first branch and 11 upwards the
        // second.
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.red()) + 0.7152 * channel(color.green()) + 0.0722 * channel(color.blue());
}

double contrast(const QColor& a, const QColor& b) {
    double lighter = relative_luminance(a);
    double darker = relative_luminance(b);
    if (lighter < darker)
        std::swap(lighter, darker);
    return (lighter + 0.05) / (darker + 0.05);
}

// The colour at the button's left edge, halfway down: its fill, clear of its text and corners.
QColor drawn_fill(QWidget* widget) {
    // The left offset is three logical pixels and has to be scaled to the image's device pixels;
    // the height is read from the image and is in device pixels already.
    const QImage image = widget->grab().toImage();
    return image.pixelColor(int(3 * image.devicePixelRatio()), image.height() / 2);
}

// Whether some pixel of the widget is within a hair of the colour, as the strokes of text are.
bool draws_colour(QWidget* widget, const QColor& colour) {
    // The match is by luminance ratio, not by hue, so it suits colours that differ clearly in
    // brightness. Against black, a pixel counts while its luminance is below 0.005; against white,
    // while it is above about 0.905. One matching pixel is enough.
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (contrast(image.pixelColor(x, y), colour) < 1.1)
                return true;
        }
    }
    return false;
}

} // namespace

// init() and cleanup() run around every data row, so each colour pair is checked with a window of
// its own.
class TestTheme : public GuiFixture {
    Q_OBJECT
private slots:
    void init() { open_window(); }
    void cleanup() { close_window(); }

    // Qt Test calls the slot with the _data suffix once to fill a table, then runs its namesake
    // for each row. The two must keep matching names and column types.
    void program_text_is_readable_data();
    void program_text_is_readable();
    void palette_text_is_readable_data();
    void palette_text_is_readable();
    void export_is_dark_on_gold_and_dim_while_busy();
    void plain_buttons_are_drawn_in_the_palette_colours();
};

void TestTheme::program_text_is_readable_data() {
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<double>("least");
    // Each label colour is tried on both surfaces, so a colour added here yields two rows.
    const QList<std::pair<const char*, QColor>> label_colours{
        {"title", TEXT},      {"muted", TEXT_MUTED}, {"maker line", BRAND},    {"success", SUCCESS},
        {"warning", WARNING}, {"error", ERROR},      {"uncoloured", BASE_TEXT}};
    // Labels sit on the window's surfaces, and on the drop zone and tab view.
    for (const auto& [name, colour] : label_colours) {
        QTest::addRow("%s on surface", name) << colour << SURFACE << TEXT_CONTRAST;
        QTest::addRow("%s on elevated surface", name) << colour << SURFACE_ELEVATED << TEXT_CONTRAST;
    }
    // Every kind of button yields three rows. The hovered one keeps the normal text colour on the
    // hover fill, while the disabled one has its own text and fill and is held to the lower limit.
    const QList<std::pair<const char*, ButtonColors>> buttons{
        {"accent", ACCENT_BUTTON}, {"secondary", SECONDARY_BUTTON}, {"plain", PLAIN_BUTTON}};
    for (const auto& [name, colours] : buttons) {
        QTest::addRow("%s button", name) << colours.text << colours.fill << TEXT_CONTRAST;
        QTest::addRow("%s button, hovered", name) << colours.text << colours.hover << TEXT_CONTRAST;
        QTest::addRow("%s button, disabled", name)
            << colours.disabled_text << colours.disabled_fill << DISABLED_CONTRAST;
    }
    QTest::newRow("tab") << BASE_TEXT << BASE_TAB << TEXT_CONTRAST;
    QTest::newRow("tab, selected") << BASE_TEXT << BASE_BLUE << TEXT_CONTRAST;
    QTest::newRow("tab, hovered") << BASE_TEXT << BASE_BLUE_HOVER << TEXT_CONTRAST;
}

void TestTheme::program_text_is_readable() {
    QFETCH(QColor, text);
    QFETCH(QColor, fill);
    QFETCH(double, least);
    // The worst case counts: one pair below its limit fails its own row, and the message names
    // both colours and the ratio reached.
    const double ratio = contrast(text, fill);
    QVERIFY2(ratio >= least,
             qPrintable(QStringLiteral("%1 on %2: %3:1").arg(text.name(), fill.name()).arg(ratio, 0, 'f', 2)));
}

// The table holds palette roles, not colours, because each pair is looked up in three colour
// groups by the test itself.
void TestTheme::palette_text_is_readable_data() {
    QTest::addColumn<QPalette::ColorRole>("text");
    QTest::addColumn<QPalette::ColorRole>("fill");
    const QList<std::tuple<const char*, QPalette::ColorRole, QPalette::ColorRole>> pairs{
        {"window text", QPalette::WindowText, QPalette::Window},
        {"field text", QPalette::Text, QPalette::Base},
        {"alternate rows", QPalette::Text, QPalette::AlternateBase},
        {"placeholder", QPalette::PlaceholderText, QPalette::Base},
        {"button text", QPalette::ButtonText, QPalette::Button},
        {"selection", QPalette::HighlightedText, QPalette::Highlight},
        {"tooltip", QPalette::ToolTipText, QPalette::ToolTipBase}};
    for (const auto& [name, text, fill] : pairs)
        QTest::addRow("%s", name) << text << fill;
}

void TestTheme::palette_text_is_readable() {
    QFETCH(QPalette::ColorRole, text);
    QFETCH(QPalette::ColorRole, fill);
    const QPalette palette = QApplication::palette();
    // A palette may give a role a different colour in each group, so each row is checked three
    // times. The first group that falls short ends the row, and its number is in the message.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const double least = group == QPalette::Disabled ? DISABLED_CONTRAST : TEXT_CONTRAST;
        const QColor text_colour = palette.color(group, text);
        const QColor fill_colour = palette.color(group, fill);
        const double ratio = contrast(text_colour, fill_colour);
        QVERIFY2(ratio >= least, qPrintable(QStringLiteral("group %1: %2 on %3: %4:1")
                                                .arg(int(group))
                                                .arg(text_colour.name(), fill_colour.name())
                                                .arg(ratio, 0, 'f', 2)));
    }
}

// Follows the button through idle, busy and idle again. The busy checks need an export that is
// still running when they look, since the button is enabled again once it ends.
void TestTheme::export_is_dark_on_gold_and_dim_while_busy() {
    auto* run = find<QPushButton>("run_btn");
    // The fill is compared exactly, unlike the text, whose strokes are blended at their edges and
    // so are searched for by nearness.
    QCOMPARE(drawn_fill(run), ACCENT);
    QVERIFY2(draws_colour(run, SURFACE), "no dark text on the gold");
    // The palette's ordinary text colour must be absent, which shows that the dark text replaces
    // it.
    QVERIFY(!draws_colour(run, BASE_TEXT));

    load(make_mp4(media_dir(), "long.mp4", 60.0));
    find<QCheckBox>("lossless")->setChecked(false);
    // The click is handled before this returns, so the disabled state can be checked at once
    // without waiting.
    press_widget(run);
    QVERIFY(!run->isEnabled());
    QCOMPARE(drawn_fill(run), ACCENT_MUTED);
    QVERIFY(draws_colour(run, BASE_DISABLED_TEXT));
    // Cancelling brings the footer back to idle. The gold is looked at only after that wait,
    // because the cancel itself may take a while to finish.
    press_widget(find<QPushButton>("cancel_btn"));
    QTRY_VERIFY_WITH_TIMEOUT(footer_is_idle(), PATIENCE_MS);
    QCOMPARE(drawn_fill(run), ACCENT);
}

// Fusion's own gradient would lighten these and undo the contrast the pairs above check.
void TestTheme::plain_buttons_are_drawn_in_the_palette_colours() {
    // Buttons are found by their exact caption, so a changed caption has to be changed here as
    // well.
    QCOMPARE(drawn_fill(button("Full clip")), PLAIN_BUTTON.fill);
    QCOMPARE(drawn_fill(button("Browse")), PLAIN_BUTTON.fill);
    choose_tab("Convert");
    QCOMPARE(drawn_fill(find<QComboBox>("format_menu")), PLAIN_BUTTON.fill);
}

// The moc output included below belongs to the class declared in this source file.
VELMORA_TEST_MAIN(TestTheme)
#include "test_theme.moc"
