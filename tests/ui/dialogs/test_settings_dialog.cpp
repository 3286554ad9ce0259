// The settings window, built over a plain master window in a scratch home and data folder, and
// driven as a user would: tick or untick the box, pick a folder in the real folder dialog, press
// Save or close the window.

#include "config.h"
#include "environment.h"
#include "files.h"
#include "gui_fixture.h"
#include "qtest_main.h"
#include "scratch_mount.h"
#include "settings_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using velmora::Settings;
using velmora::SettingsDialog;
using namespace velmora::testing;

namespace {

// The browse tests compare this with the title that answer_next_folder_dialog copied from the live
// dialog, so a change of the title in the program must be made here too.
const QString PICKER_TITLE = QStringLiteral("Select folder containing ffmpeg.exe");

// A folder inside parent that holds an (empty) file with the ffmpeg program's name.
QString make_ffmpeg_folder(const QString& parent, const QString& name) {
    const QString folder = QDir(parent).filePath(name);
    // No folder is made before this call, so write_file is relied on to create the missing parents
    // as well.
    write_file(QDir(folder).filePath(velmora::FFMPEG_FILE));
    return folder;
}

// Answers the next folder dialog once it is on screen: picks folder, or cancels when folder is
// empty. The dialog runs its own event loop, so the answer has to come from a timer.
void answer_next_folder_dialog(const QString& folder, QString* title_seen) {
    // The timer outlives this function, which returns before any dialog is open; qApp as parent
    // still frees it if no dialog ever comes. title_seen is written later through the bare
    // pointer, so the caller's string must live until the dialog is answered.
    auto* poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, folder, title_seen] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* picker = qobject_cast<QFileDialog*>(window);
            // A file dialog may exist without being on screen yet; it is left alone and looked at
            // again on the next tick, 10 ms later.
            if (picker == nullptr || !picker->isVisible())
                continue;
            // Stopped before the answer is given, so that no further tick can answer the same
            // dialog twice. The timer is deleted later, not here, because this lambda belongs to
            // its connection and is still running.
            poll->stop();
            poll->deleteLater();
            *title_seen = picker->windowTitle();
            if (folder.isEmpty())
                picker->reject();
            else
                choose_folder(*picker, folder);
            return;
        }
    });
    poll->start();
}

// Notes the title and text of the next message box once it is on screen, and closes it.
void answer_next_box(QString* seen) {
    // Works like the folder poll and can run beside it: each looks only for its own dialog type,
    // so the two may be armed together for a failure that follows a folder choice.
    auto* poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, seen] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(window);
            if (box == nullptr || !box->isVisible())
                continue;
            poll->stop();
            poll->deleteLater();
            *seen = box->windowTitle() + u'\n' + box->text();
            // Accepting ends the box's own event loop, which lets the click that opened the box
            // return to the test.
            box->accept();
            return;
        }
    });
    poll->start();
}

} // namespace

// Qt Test runs init() and cleanup() around every test and every data row, so each starts with
// fresh folders and a new master. A test first prepares the settings or environment, then calls
// open_dialog(), and only then uses the widget getters, which go through _dialog.
class TestSettingsDialog : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void is_a_fixed_modal_window_over_its_master();
    void ffmpeg_line_shows_the_folder_found_data();
    void ffmpeg_line_shows_the_folder_found();
    void box_follows_the_stored_choice_data();
    void box_follows_the_stored_choice();
    void save_writes_the_box_and_closes_data();
    void save_writes_the_box_and_closes();
    void browse_stores_the_folder_at_once_and_close_keeps_it();
    void cancelled_browse_changes_nothing();
    void failed_writes_are_said_and_keep_the_label_and_the_dialog_data();
    void failed_writes_are_said_and_keep_the_label_and_the_dialog();
    void info_label_names_version_maker_and_data_folder();

private:
    void open_dialog();
    QLabel* ffmpeg_label() const;
    QCheckBox* updates_check() const;
    QPushButton* button(const QString& text) const;
    QString browse_to(const QString& folder);

    std::unique_ptr<QTemporaryDir> _scratch;
    // Set only by the full disk row, and held here so that the small file system stays mounted
    // until cleanup().
    std::unique_ptr<ScratchMount> _mount;
    std::unique_ptr<QWidget> _master;
    // Becomes null by itself when the dialog is destroyed, which is how the tests see that Save or
    // closing really ended it.
    QPointer<SettingsDialog> _dialog;
};

void TestSettingsDialog::init() {
    _scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(_scratch->isValid());
    use_scratch_user_folders(_scratch->filePath("home"), _scratch->filePath("local"));
    _master = std::make_unique<QWidget>();
    _master->show();
}

void TestSettingsDialog::cleanup() {
    _master.reset(); // takes an open dialog with it
    // The data folder lies inside the scratch folder, so what is mounted there has to go before
    // the scratch folder can be removed.
    _mount.reset();
    _scratch.reset();
}

void TestSettingsDialog::open_dialog() {
    // The master owns the dialog as its Qt parent, so no test deletes it.
    _dialog = new SettingsDialog(_master.get());
    _dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(_dialog));
}

QLabel* TestSettingsDialog::ffmpeg_label() const {
    // Found by object name, so renaming the widget in the dialog makes this return null; the first
    // test checks for that.
    return _dialog->findChild<QLabel*>(QStringLiteral("ffmpeg_label"));
}

QCheckBox* TestSettingsDialog::updates_check() const {
    return _dialog->findChild<QCheckBox*>(QStringLiteral("updates_check"));
}

QPushButton* TestSettingsDialog::button(const QString& text) const {
    return find_button(*_dialog, text);
}

// Presses "Browse FFmpeg folder" and answers the folder dialog; returns the dialog's title.
QString TestSettingsDialog::browse_to(const QString& folder) {
    QString title_seen;
    // Armed before the click, because the click does not return until the folder dialog has
    // closed. That also keeps title_seen alive for as long as the timer may write to it.
    answer_next_folder_dialog(folder, &title_seen);
    QTest::mouseClick(button(QStringLiteral("Browse FFmpeg folder")), Qt::LeftButton);
    return title_seen;
}

void TestSettingsDialog::is_a_fixed_modal_window_over_its_master() {
    open_dialog();
    QCOMPARE(_dialog->windowTitle(), QStringLiteral("Settings"));
    QCOMPARE(_dialog->size(), QSize(480, 320));
    // Equal smallest and largest sizes are what make the window impossible to resize.
    QCOMPARE(_dialog->minimumSize(), _dialog->maximumSize());
    QCOMPARE(_dialog->windowModality(), Qt::ApplicationModal);
    QCOMPARE(_dialog->parentWidget(), _master.get());
    QVERIFY(_dialog->isWindow());
    QVERIFY(updates_check() != nullptr);
    QVERIFY(ffmpeg_label() != nullptr);
    QVERIFY(button(QStringLiteral("Save")) != nullptr);
}

void TestSettingsDialog::ffmpeg_line_shows_the_folder_found_data() {
    QTest::addColumn<QString>("environment_folder");
    QTest::addColumn<QString>("setting_folder");
    QTest::addColumn<QString>("expected"); // "" = the environment folder

    QTest::newRow("nothing found") << QString() << QString() << QStringLiteral("Using system PATH");
    // The expected text stays empty because rows are built before init() makes the scratch folder;
    // the test fills in the full path later.
    QTest::newRow("VELMORA_FFMPEG") << QStringLiteral("tools") << QString() << QString();
#ifdef Q_OS_WIN
    // Windows file names cannot hold < or >; character references would show as markup too.
    QTest::newRow("folder name that looks like markup")
        << QStringLiteral("&lt;b&gt;tools &amp; more") << QString() << QString();
#else
    // The slash in the closing tag is a path separator, so this row makes one folder inside
    // another; the label must still show the whole path as plain characters.
    QTest::newRow("folder name that looks like markup")
        << QStringLiteral("<b>tools & more</b>") << QString() << QString();
#endif
    QTest::newRow("chosen folder without ffmpeg is passed over")
        << QStringLiteral("tools") << QStringLiteral("empty") << QString();
}

void TestSettingsDialog::ffmpeg_line_shows_the_folder_found() {
    QFETCH(QString, environment_folder);
    QFETCH(QString, setting_folder);
    QFETCH(QString, expected);

    if (!environment_folder.isEmpty()) {
        const QString folder = make_ffmpeg_folder(_scratch->path(), environment_folder);
        qputenv("VELMORA_FFMPEG", QFile::encodeName(folder));
        if (expected.isEmpty())
            expected = QDir::toNativeSeparators(folder);
    }
    if (!setting_folder.isEmpty()) {
        // The folder exists but holds no ffmpeg file, so the dialog has to fall back to the one
        // named by the environment.
        const QString empty = _scratch->filePath(setting_folder);
        QDir().mkpath(empty);
        velmora::save_settings(Settings{{"ffmpeg_path", empty.toStdString()}});
    }

    open_dialog();
    QCOMPARE(ffmpeg_label()->text(), expected);
}

void TestSettingsDialog::box_follows_the_stored_choice_data() {
    // Tells an absent key from a stored null: the first leaves the box ticked, the second unticks
    // it.
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("value"); // JSON text of "check_updates"; empty = key absent
    QTest::addColumn<bool>("ticked");

    QTest::newRow("absent") << false << QString() << true;
    QTest::newRow("true") << true << QStringLiteral("true") << true;
    QTest::newRow("false") << true << QStringLiteral("false") << false;
    // Other types follow the main window's start-up rule: on unless falsy.
    QTest::newRow("null") << true << QStringLiteral("null") << false;
    QTest::newRow("zero") << true << QStringLiteral("0") << false;
    // The value is parsed as JSON, so the two quotes are an empty JSON string, not empty input.
    QTest::newRow("empty text") << true << QStringLiteral("\"\"") << false;
    QTest::newRow("empty list") << true << QStringLiteral("[]") << false;
    QTest::newRow("one") << true << QStringLiteral("1") << true;
    // Any text that is not empty counts as on, even the word no.
    QTest::newRow("text") << true << QStringLiteral("\"no\"") << true;
}

void TestSettingsDialog::box_follows_the_stored_choice() {
    QFETCH(bool, stored);
    QFETCH(QString, value);
    QFETCH(bool, ticked);

    if (stored)
        velmora::save_settings(Settings{{"check_updates", Settings::parse(value.toStdString())}});
    open_dialog();
    QCOMPARE(updates_check()->isChecked(), ticked);
}

void TestSettingsDialog::save_writes_the_box_and_closes_data() {
    QTest::addColumn<bool>("initially_on");

    QTest::newRow("untick") << true;
    QTest::newRow("tick") << false;
}

void TestSettingsDialog::save_writes_the_box_and_closes() {
    QFETCH(bool, initially_on);

    // A key written before, and one the program does not know, keep their values and places.
    velmora::save_settings(Settings{{"output_dir", "/clips"}, {"theme", "night"}, {"check_updates", initially_on}});
    open_dialog();
    QTest::mouseClick(updates_check(), Qt::LeftButton);
    QCOMPARE(updates_check()->isChecked(), !initially_on);
    QTest::mouseClick(button(QStringLiteral("Save")), Qt::LeftButton);

    // The dialog is destroyed a little after the click, from the event loop, so the check has to
    // wait.
    QTRY_VERIFY(_dialog.isNull());
    const Settings expected{{"output_dir", "/clips"}, {"theme", "night"}, {"check_updates", !initially_on}};
    // Comparing the dumped text makes the order of the keys count as well as their values.
    QCOMPARE(QString::fromStdString(velmora::load_settings().dump()), QString::fromStdString(expected.dump()));
}

void TestSettingsDialog::browse_stores_the_folder_at_once_and_close_keeps_it() {
    const QString chosen = make_ffmpeg_folder(_scratch->path(), QStringLiteral("chosen"));
    open_dialog();
    QTest::mouseClick(updates_check(), Qt::LeftButton); // discarded by closing below

    QCOMPARE(browse_to(chosen), PICKER_TITLE);
    QCOMPARE(ffmpeg_label()->text(), chosen);
    // Read while the dialog is still open, which shows that the folder was stored without Save.
    QCOMPARE(velmora::load_settings().value("ffmpeg_path", ""), chosen.toStdString());

    _dialog->close();
    QTRY_VERIFY(_dialog.isNull());
    const Settings after = velmora::load_settings();
    QCOMPARE(after.value("ffmpeg_path", ""), chosen.toStdString());
    // The unticked box was never saved, so the key must be missing altogether, not merely true.
    QVERIFY(!after.contains("check_updates"));
}

void TestSettingsDialog::cancelled_browse_changes_nothing() {
    open_dialog();
    QCOMPARE(browse_to(QString()), PICKER_TITLE);
    QCOMPARE(ffmpeg_label()->text(), QStringLiteral("Using system PATH"));
    // Neither opening the dialog nor cancelling may create the settings file, not even with
    // defaults.
    QVERIFY(!QFile::exists(velmora::settings_path()));
}

void TestSettingsDialog::failed_writes_are_said_and_keep_the_label_and_the_dialog_data() {
    QTest::addColumn<QString>("reason");
    QTest::newRow("settings file is a folder") << "directory";
    QTest::newRow("full disk") << "No space left on device";
}

void TestSettingsDialog::failed_writes_are_said_and_keep_the_label_and_the_dialog() {
    QFETCH(QString, reason);
    const QString chosen = make_ffmpeg_folder(_scratch->path(), QStringLiteral("chosen"));
    // The view compares the characters of the tag; comparing the bare pointer with the literal
    // would compare addresses.
    if (QByteArrayView(QTest::currentDataTag()) == "full disk") {
        const QString data = velmora::user_data_dir();
        _mount = ScratchMount::tmpfs_on(data, 64 * 1024);
        if (!_mount)
            QSKIP("This machine does not let the test mount a small file system.");
        // The filler takes every byte still free of the 64 KiB, so the next write of settings
        // finds no room. The chosen folder lies outside this mount and is not affected.
        QVERIFY(write_file(QDir(data).filePath("filler"), QByteArray(QStorageInfo(data).bytesAvailable(), 'f')));
    } else {
        QVERIFY(QDir().mkpath(velmora::settings_path())); // a folder where the file should go
    }
    open_dialog();
    // Title and text are joined by a line break, just as answer_next_box records them.
    const QString failure = QStringLiteral("Cannot save settings\nCannot save the settings to %1: ")
                                .arg(QDir::toNativeSeparators(velmora::settings_path()));

    QString said;
    // The box opens during the click inside browse_to, so it must be awaited beforehand. If it
    // never came, said would stay empty and the check below would fail.
    answer_next_box(&said);
    browse_to(chosen);
    QVERIFY2(said.startsWith(failure) && said.contains(reason), qPrintable(said));
    QVERIFY2(said.endsWith(QStringLiteral("\n\nVelmora goes on using the FFmpeg folder shown.")), qPrintable(said));
    QCOMPARE(ffmpeg_label()->text(), QStringLiteral("Using system PATH"));

    // Emptied so that the second check cannot pass on the text of the first box.
    said.clear();
    answer_next_box(&said);
    QTest::mouseClick(updates_check(), Qt::LeftButton);
    QTest::mouseClick(button(QStringLiteral("Save")), Qt::LeftButton);
    QVERIFY2(said.startsWith(failure) && said.contains(reason), qPrintable(said));
    // A dialog that had closed itself would only be waiting for its deferred deletion; carrying
    // that out now makes the null check below mean something.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!_dialog.isNull());
    QVERIFY(_dialog->isVisible());
}

void TestSettingsDialog::info_label_names_version_maker_and_data_folder() {
    open_dialog();
    QStringList lines;
    for (QLabel* label : _dialog->findChildren<QLabel*>()) {
        // The label is recognised by its text, the program's name and a space; if none matches,
        // lines stays empty.
        if (label->text().startsWith(velmora::APP_NAME + QLatin1Char(' ')))
            lines = label->text().split(QLatin1Char('\n'));
    }
    // Ends the test here on a wrong count, before lines[0] and lines[1] are read.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("Velmora 1.0.0 · Tobrisk Apps"));
    const QString data_folder = QDir::toNativeSeparators(_scratch->filePath("local/Velmora"));
    QCOMPARE(lines[1], QStringLiteral("Data: ") + data_folder);
}

// The class with Q_OBJECT is declared in a .cpp file, so the .moc file included below must supply
// its meta-object code, through which Qt Test finds the slots.
VELMORA_TEST_MAIN(TestSettingsDialog)
#include "test_settings_dialog.moc"
