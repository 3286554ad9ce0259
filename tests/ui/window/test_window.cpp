// The main window as it starts: title, sizes, initial texts and controls, folders, keyboard.
#include "gui_fixture.h"

#include "config.h"
#include "ffmpeg_service.h"
#include "qtest_main.h"
#include "seconds_slider.h"
#include "theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QKeyCombination>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

using namespace velmora;
using namespace velmora::testing;

namespace {

// Claims every Ctrl key and Ctrl+Return for the field, as a field's editing keys do.
class ClaimsControlKeys : public QObject {
public:
    // Works only while this object lives, and the field must outlive it, because the destructor
    // still uses the pointer. The field is not owned.
    explicit ClaimsControlKeys(QWidget* field) : _field(field) { field->installEventFilter(this); }
    ~ClaimsControlKeys() override { _field->removeEventFilter(this); }

    bool eventFilter(QObject*, QEvent* event) override {
        // Qt sends ShortcutOverride to the focused widget before it looks for shortcuts; accepting
        // it asks for the key as ordinary input. The modifiers must be exactly Ctrl, so plain keys
        // such as End are not claimed.
        if (event->type() == QEvent::ShortcutOverride &&
            static_cast<QKeyEvent*>(event)->modifiers() == Qt::ControlModifier)
            event->accept();
        // False passes the event on, so the field still handles it as usual.
        return false;
    }

private:
    QWidget* _field;
};

} // namespace

// The tests open a window with the settings they need and look up its parts by object name or
// button text. QtTest runs cleanup() after a failed test too, so no window is left for the next
// one; it also runs after the font test, which opens none.
class TestWindow : public GuiFixture {
    Q_OBJECT
private slots:
    void cleanup() { close_window(); }

    void title_and_sizes();
    void initial_texts_and_colours();
    void initial_controls();
    void first_start_creates_folders_but_writes_no_settings();
    void stored_output_folder_is_shown_but_not_created();
    void stored_output_folder_of_another_type_falls_back_to_default();
    void stored_output_folder_keeps_a_leading_feff();
    void header_icon_is_forty_pixels_when_present();
    void window_icon_comes_from_the_ico_file();
    void fonts_fall_back_to_installed_families();
    void tab_order_follows_the_layout();
    void every_control_has_an_accessible_name();
    void keyboard_opens_the_file_dialog_and_starts_an_export();
    void shortcuts_win_inside_a_field_data();
    void shortcuts_win_inside_a_field();
    void tooltips_name_the_shortcuts();
};

void TestWindow::title_and_sizes() {
    open_window();
    QCOMPARE(window().windowTitle(), QStringLiteral("Velmora — Audio & Video Trimmer"));
    QCOMPARE(window().size(), QSize(920, 720));
    QCOMPARE(window().minimumSize(), QSize(820, 640));
    // Asks for less than the minimum on both sides; the window has to stop at 820 by 640 instead
    // of following.
    window().resize(500, 400);
    QVERIFY(window().width() >= 820 && window().height() >= 640);
}

void TestWindow::initial_texts_and_colours() {
    open_window();
    QCOMPARE(text_of("file_name_label"), QStringLiteral("No file loaded"));
    QCOMPARE(text_of("file_meta_label"), QStringLiteral("Duration — · Format —"));
    QCOMPARE(text_of("drop_label"), QStringLiteral("Drop audio or video file here\nor click to browse"));
    QCOMPARE(text_of("duration_label"), QStringLiteral("Clip length: —"));
    QCOMPARE(text_of("start_entry"), QStringLiteral("00:00.000"));
    QCOMPARE(text_of("end_entry"), QStringLiteral("00:00.000"));
    QCOMPARE(text_of("status_label"), QStringLiteral("Ready"));
    QCOMPARE(text_color_of("status_label"), TEXT_MUTED);
    // The label shows the platform's own separators, so the expected path is converted as well; on
    // Windows that means backslashes.
    QCOMPARE(text_of("output_label"), QDir::toNativeSeparators(output_dir()));
    QCOMPARE(find<QCheckBox>("lossless")->text(), QStringLiteral("Lossless (stream copy — recommended)"));
    // Runs before the size checks below, which use several of these buttons directly; a missing
    // one fails here by name instead of being used as a null pointer there.
    for (const QString& text :
         {QStringLiteral("Settings"), QStringLiteral("Check updates"), QStringLiteral("Full clip"),
          QStringLiteral("Browse"), QStringLiteral("Open folder"), QStringLiteral("Export"), QStringLiteral("Cancel")})
        QVERIFY2(button(text), qPrintable("no button " + text));
    QCOMPARE(find<QPushButton>("run_btn")->text(), QStringLiteral("Export"));
    QCOMPARE(find<QPushButton>("run_btn")->size(), QSize(120, 40));
    QCOMPARE(button("Settings")->size(), QSize(90, 32));
    QCOMPARE(button("Check updates")->size(), QSize(110, 32));
    QCOMPARE(button("Full clip")->size(), QSize(80, 28));
    QCOMPARE(button("Open folder")->size(), QSize(100, 40));
    QCOMPARE(find<QPushButton>("cancel_btn")->width(), 90);
    QCOMPARE(find<QWidget>("drop_zone")->height(), 140);
    QCOMPARE(find<QLineEdit>("start_entry")->width(), 140);
    QCOMPARE(find<QComboBox>("format_menu")->width(), 260);
}

void TestWindow::initial_controls() {
    open_window();
    QVERIFY(find<QProgressBar>("progress")->isHidden());
    // With minimum and maximum both 0, a QProgressBar shows a moving busy bar instead of a share
    // done.
    QCOMPARE(find<QProgressBar>("progress")->maximum(), 0);
    QVERIFY(!find<QPushButton>("cancel_btn")->isEnabled());
    // Export is enabled although no file is loaded; starting it then brings up the "No file" box
    // that the keyboard test relies on.
    for (const char* name : {"run_btn", "start_entry", "end_entry", "start_slider", "end_slider"})
        QVERIFY2(find<QWidget>(name)->isEnabled(), name);
    QVERIFY(button("Full clip")->isEnabled());
    QVERIFY(find<QCheckBox>("lossless")->isChecked());

    auto* tabs = find<QTabWidget>("mode_tabs");
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Trim"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Convert"));
    QCOMPARE(tabs->currentIndex(), 0);

    auto* menu = find<QComboBox>("format_menu");
    QStringList names;
    for (int i = 0; i < menu->count(); ++i)
        names << menu->itemText(i);
    QStringList presets;
    for (const ConvertPreset& preset : CONVERT_PRESETS)
        presets << preset.name;
    // Compared with the preset table itself, so names and order must match, while a new preset
    // needs no change here.
    QCOMPARE(names, presets);
    QCOMPARE(menu->currentText(), QStringLiteral("MP3 (audio)"));

    auto* start = find<SecondsSlider>("start_slider");
    auto* end = find<SecondsSlider>("end_slider");
    QCOMPARE(start->maximum_seconds(), 100.0);
    QCOMPARE(start->seconds(), 0.0);
    QCOMPARE(end->seconds(), 100.0);
    // The raw slider position is compared too, so the conversion from seconds must land exactly on
    // the last step and not one short of it.
    QCOMPARE(end->value(), end->maximum());
}

void TestWindow::first_start_creates_folders_but_writes_no_settings() {
    // std::nullopt opens the window without a settings file, which makes it fall back to
    // Videos/Velmora under the test's home folder.
    open_window(std::nullopt);
    const QString expected = QDir::toNativeSeparators(QDir(home_dir()).filePath("Videos/Velmora"));
    QCOMPARE(text_of("output_label"), expected);
    QVERIFY(QFileInfo(expected).isDir());
    QVERIFY(QFileInfo(data_dir()).isDir());
    QVERIFY(!QFileInfo::exists(settings_file()));
}

void TestWindow::stored_output_folder_is_shown_but_not_created() {
    open_window();
    QCOMPARE(text_of("output_label"), QDir::toNativeSeparators(output_dir()));
    // Start-up creates the default folder alone, even when another is in use; a stored folder that
    // does not exist is shown as it is and stays missing.
    QVERIFY(!QFileInfo::exists(output_dir()));
    QVERIFY(QFileInfo(QDir(home_dir()).filePath("Videos/Velmora")).isDir());
}

void TestWindow::stored_output_folder_of_another_type_falls_back_to_default() {
    // 42 is valid JSON but not text, so the value is passed over in favour of the default folder
    // and start-up goes on.
    open_window(Settings{{"check_updates", false}, {"output_dir", 42}});
    QCOMPARE(text_of("output_label"), QDir::toNativeSeparators(QDir(home_dir()).filePath("Videos/Velmora")));
}

// U+FEFF is an ordinary character inside a folder name; a reader that takes it for a byte-order
// mark would send the exports to another folder.
void TestWindow::stored_output_folder_keeps_a_leading_feff() {
    // Shown, not created: a folder outside the scratch folders, which exist only once it opens.
    const QString folder = QChar(0xFEFF) + QDir::toNativeSeparators(QDir::temp().filePath("velmora-cuts"));
    // In UTF-8 the character becomes the bytes EF BB BF, the same three as a byte-order mark,
    // which is why a reader could drop it. The comparison below removes it with sliced(1) and
    // expects its code in its place.
    open_window(Settings{{"check_updates", false}, {"output_dir", folder.toStdString()}});
    // The label shows the invisible character by its code.
    QCOMPARE(text_of("output_label"), "⟨U+FEFF⟩" + folder.sliced(1));
}

void TestWindow::header_icon_is_forty_pixels_when_present() {
    open_window();
    const QDir assets(QDir(app_root()).filePath("assets"));
    // Any one of the three image files is enough for the header to show an icon.
    const bool has_icon =
        assets.exists("icon.png") || assets.exists("icon-128.png") || assets.exists("icon-source.jpg");
    auto* icon = find<QLabel>("header_icon");
    if (!has_icon) {
        // Without an image the label must be absent altogether, not merely empty.
        QVERIFY(!icon);
        return;
    }
    QVERIFY(icon);
    QCOMPARE(icon->pixmap().size(), QSize(40, 40));
}

void TestWindow::window_icon_comes_from_the_ico_file() {
    open_window();
    if (!QFileInfo::exists(QDir(app_root()).filePath("assets/icon.ico")))
        QSKIP("no icon.ico under the resource root");
    // Every size the task bar and title bar may ask for, from the small one up.
    const QList<QSize> sizes = window().windowIcon().availableSizes();
    for (const int side : {16, 32, 48, 256})
        QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QString::number(side)));
}

void TestWindow::fonts_fall_back_to_installed_families() {
    const QStringList installed = QFontDatabase::families();
    // The wanted families may be missing on this machine, so the test asks only that make_font()
    // ends at an installed one and keeps the wanted size and weight.
    for (const FontStyle& wanted : {FONT_TITLE, FONT_BODY, FONT_MONO}) {
        const QFont font = make_font(wanted);
        QVERIFY2(installed.contains(font.family(), Qt::CaseInsensitive), qPrintable(font.family()));
        QCOMPARE(font.pixelSize(), wanted.pixel_size);
        QCOMPARE(font.bold(), wanted.bold);
    }
    // QFont repeats what was asked for, while QFontInfo describes the font really in use, so only
    // the latter can show that the digits line up.
    QVERIFY(QFontInfo(make_font(FONT_MONO)).fixedPitch());
}

void TestWindow::tab_order_follows_the_layout() {
    open_window();
    // Controls left out of this list, such as the format menu and Cancel, may stand anywhere in
    // the chain; their place is not compared.
    const QList<QWidget*> expected{button("Settings"),
                                   button("Check updates"),
                                   find<QWidget>("lossless"),
                                   find<QWidget>("start_entry"),
                                   find<QWidget>("end_entry"),
                                   button("Full clip"),
                                   find<QWidget>("start_slider"),
                                   find<QWidget>("end_slider"),
                                   button("Browse"),
                                   button("Open folder"),
                                   find<QWidget>("run_btn")};
    QList<QWidget*> seen;
    QWidget* current = button("Settings");
    // The focus chain is a ring through all widgets, labels and containers included, so it is
    // walked once round and only expected controls are kept, in the order met. The end mark is
    // also the first widget, hence the test at the bottom. A control missing from the ring leaves
    // the list short and fails the comparison.
    do {
        if (expected.contains(current) && !seen.contains(current))
            seen << current;
        current = current->nextInFocusChain();
    } while (current != button("Settings"));
    QCOMPARE(seen, expected);
}

void TestWindow::every_control_has_an_accessible_name() {
    open_window();
    for (QWidget* control : window().findChildren<QWidget*>()) {
        const bool is_control = qobject_cast<QAbstractButton*>(control) || qobject_cast<QLineEdit*>(control) ||
                                qobject_cast<QSlider*>(control) || qobject_cast<QComboBox*>(control) ||
                                qobject_cast<QTabWidget*>(control);
        // Widgets inside a combo box are Qt's own parts and are passed over; the combo box itself
        // is checked. The parent is never null here, since everything found is a descendant of the
        // window.
        if (!is_control || control->parentWidget()->inherits("QComboBox"))
            continue;
        QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->objectName()));
    }
}

void TestWindow::keyboard_opens_the_file_dialog_and_starts_an_export() {
    open_window();
    // Arranged before the key is sent, because the dialog opens in answer to it and would
    // otherwise wait for a user.
    cancel_next_dialog();
    QTest::keyClick(&window(), Qt::Key_O, Qt::ControlModifier);
    QTRY_COMPARE(dialogs().size(), 1);
    QCOMPARE(dialogs().first().title, QStringLiteral("Select audio or video file"));

    // The dialog took the activation, and window shortcuts work only in the active window. The
    // same holds after the box below.
    activate_window();
    QTest::keyClick(&window(), Qt::Key_E, Qt::ControlModifier);
    QTRY_COMPARE(boxes().size(), 1);
    QCOMPARE(boxes().first().title, QStringLiteral("No file"));
    activate_window();
    QTest::keyClick(&window(), Qt::Key_Return, Qt::ControlModifier);
    // The records add up over the test, so the second shortcut shows as a second box, and last()
    // is the one it brought up.
    QTRY_COMPARE(boxes().size(), 2);
    QCOMPARE(boxes().last().title, QStringLiteral("No file"));
}

void TestWindow::shortcuts_win_inside_a_field_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QKeyCombination>("keys");
    QTest::addColumn<bool>("opens_dialog");
    // Two fields with three shortcuts each give six rows. Only Ctrl+O leads to the file dialog;
    // the other two start an export, which stops at the "No file" box.
    for (const char* field : {"start_entry", "end_entry"}) {
        QTest::addRow("Ctrl+E in %s", field) << QString(field) << (Qt::CTRL | Qt::Key_E) << false;
        QTest::addRow("Ctrl+Return in %s", field) << QString(field) << (Qt::CTRL | Qt::Key_Return) << false;
        QTest::addRow("Ctrl+O in %s", field) << QString(field) << (Qt::CTRL | Qt::Key_O) << true;
    }
}

// On X11 desktops a text field takes Ctrl+E for the end of the line, as it claims the key
// before any shortcut sees it; the window's Export must come first all the same.
void TestWindow::shortcuts_win_inside_a_field() {
    QFETCH(QString, field);
    QFETCH(QKeyCombination, keys);
    QFETCH(bool, opens_dialog);
    open_window();
    type_into(field, "1:00");
    auto* entry = find<QLineEdit>(field);
    // Position 1 is neither end of "1:00", so a field that took Ctrl+E as "go to the end" would
    // give itself away by moving the cursor to 4.
    entry->setCursorPosition(1);
    // The offscreen platform follows the Windows key scheme, where no field key clashes; the
    // field is made to claim these keys the way it does under X11.
    ClaimsControlKeys claims(entry);
    cancel_next_dialog();
    // Sent to the field and not to the window, so that the claim comes first, as it does for a
    // user who is typing there.
    QTest::keyClick(entry, keys.key(), keys.keyboardModifiers());
    if (opens_dialog) {
        QTRY_COMPARE(dialogs().size(), 1);
        QCOMPARE(dialogs().first().title, QStringLiteral("Select audio or video file"));
    } else {
        QTRY_COMPARE(boxes().size(), 1);
        QCOMPARE(boxes().first().title, QStringLiteral("No file"));
    }
    // Text and cursor are both unchanged, which shows that the field did not act on the key
    // besides the shortcut.
    QCOMPARE(entry->text(), QStringLiteral("1:00"));
    QCOMPARE(entry->cursorPosition(), 1);
    // The field's editing keys that no shortcut claims are still its own.
    activate_window();
    // The dialog or box has taken the focus, so it is given back before the next key. End carries
    // no Ctrl and is not claimed, and moves the cursor from 1 to 4, behind the last character.
    entry->setFocus();
    QTest::keyClick(entry, Qt::Key_End);
    QCOMPARE(entry->cursorPosition(), 4);
}

void TestWindow::tooltips_name_the_shortcuts() {
    open_window();
    // Read by hovering, so the text is checked as a user would see it. Both export shortcuts have
    // to be named, in this order.
    QCOMPARE(hover_tooltip(find<QWidget>("run_btn")), QStringLiteral("Export (Ctrl+E, Ctrl+Return)"));
    QCOMPARE(hover_tooltip(find<QWidget>("drop_zone")), QStringLiteral("Choose a file (Ctrl+O)"));
    // A disabled button shows no tooltip, so the one of Cancel is read as set.
    QCOMPARE(find<QWidget>("cancel_btn")->toolTip(), QStringLiteral("Cancel the export (Esc)"));
}

// The class with its slots is declared in this source file, so the generated code included below
// has to be compiled along with it.
VELMORA_TEST_MAIN(TestWindow)
#include "test_window.moc"
