/*
 * Drives a real application window the way a user would, with synthetic drags, clicks and keys,
 * and then waits until the background readers and feeds are idle. Everything happens in a
 * temporary folder tree that open_window() sets up and close_window() removes. A repeating timer
 * looks for visible message boxes and file dialogs, records each one it handles and answers it
 * from two queues, so an answer has to be queued after the window is opened and before the action
 * that brings up the box or dialog. Opened URLs and files to be shown are noted instead of
 * reaching the desktop.
 */
#include "gui_fixture.h"

#include "file_manager.h"

#include "environment.h"
#include "frame_preview.h"
#include "keyframe_reader.h"
#include "preview_feed.h"
#include "smart_cut_reads.h"
#include "strip_feed.h"
#include "timeline_strip.h"
#include "tool_runner.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolTip>

#include <algorithm>

namespace velmora::testing {

namespace {

// The timer keeps firing inside the nested event loop of a modal dialog, which is what lets a
// dialog be answered while the code that opened it is blocked.
constexpr int WATCH_INTERVAL_MS = 10;
// Handlers are set and removed by walking this one list, so a scheme added here is covered in both
// places.
const QStringList OPENED_SCHEMES{"file", "http", "https"};

QList<QUrl> local_files(const QStringList& paths) {
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    return urls;
}

// The caller owns the result. Drag and drop events merely point to their data, so it must outlive
// the events sent with it.
QMimeData* item_list(const QList<QUrl>& urls) {
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

// Sends the enter and a move event of a drag to target; returns whether target accepted them.
bool enter_with(QWidget* target, const QPoint& at, QMimeData* data) {
    // A target can accept the enter and still refuse the move, and a drop is possible only where
    // both are accepted, so both are sent and both answers count.
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    return enter.isAccepted() && move.isAccepted();
}

// QFileDialog hides its accept(); the public one of QDialog dispatches to it.
void accept_dialog(QFileDialog& dialog) {
    static_cast<QDialog&>(dialog).accept();
}

// The whole path typed into the name field, as a user may type it. selectFile() leaves that
// field alone once it has the focus, which the dialog gives it when it becomes active: an
// answer that comes after that would accept an empty name, which the dialog ignores.
void choose_file(QFileDialog& dialog, const QString& path) {
    dialog.selectFile(path);
    // The field carries this name in Qt's own dialog. Where it is not found, the selection made
    // above has to do.
    if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(path);
    accept_dialog(dialog);
}

// Keeps 6 pixels clear at either end, so fractions 0 and 1 are still on the widget. With a width
// of 212 there are 200 pixels in between, and 0.25 gives x = 6 + 50 = 56.
QPoint point_at(QWidget* slider, double fraction) {
    const int margin = 6;
    const int x = margin + static_cast<int>(fraction * (slider->width() - 2 * margin));
    return {x, slider->height() / 2};
}

// QToolTip::hideText() leaves the tip on screen for another 300 ms, and a look within them read the
// tip before: its label goes at once.
void hide_tooltip_now() {
    QToolTip::hideText();
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QStringLiteral("qtooltip_label"))
            top->hide();
}

} // namespace

// The caption must match exactly, including any mnemonic ampersand. The first match wins, and null
// is returned when there is none.
QPushButton* find_button(const QObject& root, const QString& text) {
    for (QPushButton* candidate : root.findChildren<QPushButton*>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

void choose_folder(QFileDialog& dialog, const QString& folder) {
    // Opening the folder itself, with no name typed, is how a user picks it; selecting it from
    // its parent races the dialog's background listing of that parent.
    dialog.setDirectory(folder);
    // With a name left in the field, accepting would refer to an entry inside the folder instead
    // of the folder itself.
    if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->clear();
    accept_dialog(dialog);
}

Settings GuiFixture::default_settings() {
    return Settings{{"check_updates", false}};
}

// Does nothing while a scratch tree exists, so a reopened window finds the files and settings of
// the one before. close_window() drops the tree, and the next call makes a new one.
void GuiFixture::use_scratch_folders() {
    if (_scratch)
        return;
    _scratch = std::make_unique<QTemporaryDir>();
    QVERIFY(_scratch->isValid());
    // The output folder is not among these: output_dir() names a path that does not exist until
    // something creates it.
    for (const char* folder : {"home", "data", "media"})
        QVERIFY(QDir(_scratch->path()).mkpath(folder));
    use_scratch_user_folders(home_dir(), scratch_path("data"));
}

// Without settings the settings file is left untouched, so a window opened again reads what the
// last one saved. With settings, the file is written before the window is built, and the output
// folder is pointed into the scratch tree unless the caller has chosen one.
void GuiFixture::open_window(const std::optional<Settings>& settings) {
    use_scratch_folders();
    if (settings) {
        Settings written = *settings;
        if (!written.contains("output_dir"))
            written["output_dir"] = QDir::toNativeSeparators(output_dir()).toStdString();
        save_settings(written);
    }

    // Clears the records and any unused answers, so nothing queued for an earlier window is spent
    // on this one. Answers queued before this call are lost.
    _boxes.clear();
    _dialogs.clear();
    _opened.clear();
    _box_answers.clear();
    _dialog_answers.clear();
    _left_open.clear();
    // Qt calls the handler by its name, so record_opened_url must stay a slot or invokable method
    // and this string must follow any renaming.
    for (const QString& scheme : OPENED_SCHEMES)
        QDesktopServices::setUrlHandler(scheme, this, "record_opened_url");
    _shown_files.clear();
    // No real file manager is asked: the file to select is noted, the folder opened as a URL.
    set_folder_shower([this](const QString& folder, const QString& file) {
        _shown_files << file;
        return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    });
    // Reopening comes through here again on the same timer. A second connection would run the
    // watcher twice at every tick.
    connect(&_watcher, &QTimer::timeout, this, &GuiFixture::_answer_open_windows, Qt::UniqueConnection);
    // Started before the window is built, so a box or dialog that comes up during the start is
    // answered too.
    _watcher.start(WATCH_INTERVAL_MS);

    _window = std::make_unique<VelmoraApp>();
    _window->show();
    QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    activate_window();
}

// Key presses and focus changes depend on the window being the active one, so this waits until the
// platform says it is.
void GuiFixture::activate_window() {
    _window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(_window.get()));
}

VelmoraApp& GuiFixture::open_another_window() {
    auto& other = _other_windows.emplace_back(std::make_unique<VelmoraApp>());
    other->show();
    // QVERIFY returns without a value when it fails, which a function with a return type does not
    // allow. The lambda takes that return, so the failure is recorded and the window is still
    // handed back.
    [&] { QVERIFY(QTest::qWaitForWindowExposed(other.get())); }();
    return *other;
}

// The old windows are destroyed before the new one is built, but the scratch tree stays. This is
// how a restart of the program is played through.
void GuiFixture::reopen_window(const std::optional<Settings>& settings) {
    _other_windows.clear();
    _window.reset();
    open_window(settings);
}

// The windows go first, while their folders, URL handlers and folder shower still exist. The
// temporary folder is deleted last, with everything in it.
void GuiFixture::close_window() {
    _other_windows.clear();
    _window.reset();
    _watcher.stop();
    remove_url_handlers();
    set_folder_shower({});
    _scratch.reset();
}

// The offscreen platform opens nothing itself: without a handler, opening fails.
void GuiFixture::remove_url_handlers() {
    for (const QString& scheme : OPENED_SCHEMES)
        QDesktopServices::unsetUrlHandler(scheme);
}

// Needs the scratch tree, so it may be called only between open_window() or use_scratch_folders()
// and close_window().
QString GuiFixture::scratch_path(const QString& name) const {
    return QDir(_scratch->path()).filePath(name);
}

QString GuiFixture::settings_file() const {
    return QDir(data_dir()).filePath("settings.json");
}

QString GuiFixture::home_dir() const {
    return scratch_path("home");
}

QString GuiFixture::data_dir() const {
    return QDir(scratch_path("data")).filePath("Velmora");
}

QString GuiFixture::media_dir() const {
    return scratch_path("media");
}

QString GuiFixture::output_dir() const {
    return scratch_path("out");
}

QPushButton* GuiFixture::button(const QString& text) const {
    return find_button(*_window, text);
}

// Tries a label first, then an input field. An unknown name gives a text that says so, which then
// appears in the failed comparison.
QString GuiFixture::text_of(const QString& object_name) const {
    if (const auto* label = find<QLabel>(object_name))
        return label->text();
    if (const auto* field = find<QLineEdit>(object_name))
        return field->text();
    return QStringLiteral("<no label or field %1>").arg(object_name);
}

QString GuiFixture::progress_text() const {
    const auto* bar = find<QProgressBar>("progress");
    // An empty string stands for a bar that is not on screen or has its text switched off,
    // whatever text it still holds.
    return bar->isVisible() && bar->isTextVisible() ? bar->text() : QString();
}

// Hidden and system entries are included, so leftovers such as temporary folders show up. The
// order is by name, so lists can be compared directly.
QStringList GuiFixture::output_entries() const {
    return QDir(output_dir())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Its lock is the one empty file there.
bool GuiFixture::export_has_written() const {
    // Looks one level down, into the folders inside the output folder, hidden ones included. An
    // empty file does not count, and a missing output folder gives false.
    for (const QFileInfo& folder : QDir(output_dir()).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QFileInfoList files = QDir(folder.filePath()).entryInfoList(QDir::Files);
        if (std::any_of(files.begin(), files.end(), [](const QFileInfo& file) { return file.size() > 0; }))
            return true;
    }
    return false;
}

QColor GuiFixture::text_color_of(const QString& object_name) const {
    return find<QWidget>(object_name)->palette().color(QPalette::WindowText);
}

// Any tooltip still showing is removed first, so an empty result means this widget has none. The
// help event is sent directly, without the usual hover delay. Rich text is reduced to plain text,
// so callers compare words and not markup.
QString GuiFixture::hover_tooltip(QWidget* widget) {
    hide_tooltip_now();
    const QPoint centre = widget->rect().center();
    QHelpEvent hover(QEvent::ToolTip, centre, widget->mapToGlobal(centre));
    QApplication::sendEvent(widget, &hover);
    const QString shown = QToolTip::isVisible() ? QToolTip::text() : QString();
    hide_tooltip_now();
    return Qt::mightBeRichText(shown) ? QTextDocumentFragment::fromHtml(shown).toPlainText() : shown;
}

// Without a target the drag goes to the drop zone. The result is true only when both the enter and
// the move were accepted; nothing is dropped.
bool GuiFixture::drag_over(const QList<QUrl>& items, QWidget* target) {
    if (!target)
        target = find<QWidget>("drop_zone");
    const std::unique_ptr<QMimeData> data(item_list(items));
    return enter_with(target, target->rect().center(), data.get());
}

bool GuiFixture::drag_over_drop_zone(const QStringList& paths) {
    return drag_over(local_files(paths));
}

void GuiFixture::leave_drop_zone() {
    QDragLeaveEvent leave;
    QApplication::sendEvent(find<QWidget>("drop_zone"), &leave);
}

void GuiFixture::drop_files(const QStringList& paths, QWidget* target) {
    drop_without_waiting(paths, target);
    wait_until_read();
}

// A refused drag ends the call before the drop is sent, as a real drag could not be dropped there.
// The read may still be running when this returns.
void GuiFixture::drop_without_waiting(const QStringList& paths, QWidget* target) {
    QVERIFY2(drag_over(local_files(paths), target), "the drop target refused a drag of files");
    _send_drop(paths, target);
}

// Drops without entering first, for a drag that the caller has already brought over the target.
void GuiFixture::release_drag(const QStringList& paths, QWidget* target) {
    _send_drop(paths, target);
    wait_until_read();
}

void GuiFixture::_send_drop(const QStringList& paths, QWidget* target) {
    if (!target)
        target = find<QWidget>("drop_zone");
    const std::unique_ptr<QMimeData> data(item_list(local_files(paths)));
    QDropEvent drop(QPointF(target->rect().center()), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

// The wait is on the other window's own runner, since wait_until_read() looks at the main window
// alone. The file name in the label then shows that the read succeeded.
void GuiFixture::load_into(VelmoraApp& other, const QString& path) {
    drop_without_waiting({path}, other.findChild<QWidget*>("drop_zone"));
    QTRY_VERIFY_WITH_TIMEOUT(!other.findChild<ToolRunner*>("probe_runner")->busy(), PATIENCE_MS);
    QCOMPARE(other.findChild<QLabel*>("file_name_label")->text(), QFileInfo(path).fileName());
}

void GuiFixture::type_into(const QString& field_name, const QString& text) {
    auto* field = find<QLineEdit>(field_name);
    QVERIFY2(field, qPrintable("no field " + field_name));
    field->setFocus();
    // With the old text selected, a single Backspace empties the field, and this is how an empty
    // text is entered.
    field->selectAll();
    // The first typed character replaces the old text, as it does for a user, so no empty text
    // is written in between.
    if (text.isEmpty())
        QTest::keyClick(field, Qt::Key_Backspace);
    else
        QTest::keyClicks(field, text);
}

void GuiFixture::press(const QString& button_text) {
    QPushButton* target = button(button_text);
    QVERIFY2(target, qPrintable("no button " + button_text));
    press_widget(target);
}

// A click on a disabled button would be swallowed without a trace and the test would fail
// somewhere later, so it is reported here.
void GuiFixture::press_widget(QAbstractButton* target) {
    QVERIFY2(target->isEnabled(), qPrintable(target->text() + " is disabled"));
    QTest::mouseClick(target, Qt::LeftButton);
}

void GuiFixture::choose_tab(const QString& name) {
    QTabBar* tabs = find<QTabWidget>("mode_tabs")->tabBar();
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) == name) {
            // The tab is clicked, not set by index, and the check after it confirms that the click
            // switched the page.
            QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(i).center());
            QCOMPARE(tabs->currentIndex(), i);
            return;
        }
    }
    QFAIL(qPrintable("no tab " + name));
}

void GuiFixture::press_slider_at(const QString& slider_name, double fraction) {
    auto* slider = find<QWidget>(slider_name);
    const QPoint point = point_at(slider, fraction);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, point);
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, point);
}

// Presses at one fraction, moves in eight equal steps and releases at the other, so the widget
// sees a series of moves and not one jump.
void GuiFixture::drag_slider(const QString& slider_name, double from_fraction, double to_fraction) {
    auto* slider = find<QWidget>(slider_name);
    const QPoint from = point_at(slider, from_fraction);
    const QPoint to = point_at(slider, to_fraction);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, from);
    const int steps = 8;
    for (int step = 1; step <= steps; ++step)
        QTest::mouseMove(slider, from + (to - from) * step / steps);
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, to);
}

// Succeeds only if the label then shows the file's name; otherwise the failure quotes the label
// and the last box seen.
void GuiFixture::load(const QString& path) {
    drop_files({path});
    // A read that fails says why in a box, which the failure then shows.
    const QString shown = text_of("file_name_label");
    const QString why = boxes().isEmpty() ? shown : shown + " | " + boxes().last().title + ": " + boxes().last().text;
    QVERIFY2(shown == QFileInfo(path).fileName(), qPrintable(why));
}

void GuiFixture::pick_file(const QString& path) {
    // Queued before the click, because the watcher cancels a dialog for which it finds no answer.
    pick_in_next_dialog(path);
    QTest::mouseClick(find<QWidget>("drop_label"), Qt::LeftButton);
    wait_until_read();
}

bool GuiFixture::reading() const {
    return find<ToolRunner>("probe_runner")->busy();
}

// A failed read shows its box, and the watcher answers it, in the event handling that ends the
// read: once the runner is idle, the box has been seen.
void GuiFixture::wait_until_read() {
    // An idle runner ends the wait at once, so the read must have begun before this is called.
    QTRY_VERIFY_WITH_TIMEOUT(!reading(), PATIENCE_MS);
}

void GuiFixture::set_range(const QString& start, const QString& end) {
    type_into("start_entry", start);
    type_into("end_entry", end);
}

// Counts the boxes before the click, so one left from an earlier step is not taken for the result.
// On a timeout the failure is recorded and an empty SeenBox is returned.
SeenBox GuiFixture::export_and_wait() {
    const qsizetype before = boxes().size();
    press_widget(find<QPushButton>("run_btn"));
    [&] { QTRY_VERIFY_WITH_TIMEOUT(boxes().size() > before, PATIENCE_MS); }();
    return boxes().size() > before ? boxes().last() : SeenBox{};
}

// isHidden() asks whether the bar itself was hidden, so the answer does not depend on its parents
// being on screen.
bool GuiFixture::footer_is_idle() const {
    return find<QProgressBar>("progress")->isHidden() && find<QPushButton>("run_btn")->isEnabled() &&
           !find<QPushButton>("cancel_btn")->isEnabled();
}

QColor GuiFixture::preview_colour(const QString& preview_name, const QString& time_code) {
    auto* preview = find<FramePreview>(preview_name);
    // The feed's name is derived from the preview's: "start_preview" is served by "start_feed".
    // New previews have to keep to this pairing.
    auto* feed = find<PreviewFeed>(QString(preview_name).replace("_preview", "_feed"));
    if (!preview || !feed) {
        [&] { QFAIL(qPrintable("no preview " + preview_name)); }();
        return {};
    }
    const auto time_under = [preview] { return preview->findChild<QLabel*>()->text(); };
    [&] {
        // An idle feed and a picture are not enough, since the picture may belong to an earlier
        // time. The time code under it tells which frame is shown.
        QTRY_VERIFY2_WITH_TIMEOUT(
            !feed->busy() && preview->has_picture() && time_under() == time_code,
            qPrintable(QStringLiteral("%1 shows %2, not %3").arg(preview_name, time_under(), time_code)), PATIENCE_MS);
    }();
    const QImage shot = preview->grab().toImage();
    // The box is in device pixels, like the grabbed image, so half of it is the picture's middle
    // without further scaling.
    const QSize picture = preview->picture_box();
    return shot.pixelColor(picture.width() / 2, picture.height() / 2);
}

void GuiFixture::wait_for_timeline() {
    auto* feed = find<StripFeed>("strip_feed");
    QTRY_VERIFY_WITH_TIMEOUT(!feed->busy(), PATIENCE_MS);
}

// Waits for the strip's feed, then samples the middle of each of the equal places. With 9 places
// on 600 pixels the first sample is about 33 pixels in and the last about 567.
QList<QColor> GuiFixture::thumbnail_colours() {
    wait_for_timeline();
    auto* strip = find<TimelineStrip>("timeline");
    const QImage shot = strip->grab().toImage();
    const QRect area = strip->contentsRect();
    const int count = strip->thumbnail_count();
    QList<QColor> colours;
    for (int i = 0; i < count; ++i) {
        const QPointF middle(area.left() + (i + 0.5) * area.width() / count, area.center().y());
        colours << shot.pixelColor((middle * shot.devicePixelRatio()).toPoint());
    }
    return colours;
}

void GuiFixture::wait_for_keyframes() {
    auto* keyframes = find<KeyframeReader>("keyframe_reader");
    auto* source = find<SmartCutReader>("smart_source_reader");
    // Both readers work on their own, so either may be the last to finish.
    QTRY_VERIFY_WITH_TIMEOUT(!keyframes->busy() && !source->busy(), PATIENCE_MS);
}

void GuiFixture::press_key(Qt::Key key) {
    activate_window();
    QTest::keyClick(_window.get(), key);
}

// Answers are used in the order they were queued, one for each box, whatever the box says. An
// unexpected box therefore takes the answer meant for the next one.
void GuiFixture::answer_next_box(QMessageBox::StandardButton answer) {
    _box_answers.push_back(answer);
}

void GuiFixture::leave_next_box_open() {
    // NoButton serves as a mark here: the watcher records the box and then leaves it alone.
    _box_answers.push_back(QMessageBox::NoButton);
}

void GuiFixture::pick_in_next_dialog(const QString& path) {
    _dialog_answers.emplace_back(path);
}

void GuiFixture::cancel_next_dialog() {
    // An empty optional cancels the dialog, as an empty queue would. Queuing it matters when a
    // later dialog is to be given a path.
    _dialog_answers.emplace_back(std::nullopt);
}

void GuiFixture::record_opened_url(const QUrl& url) {
    _opened << url;
}

// Handles at most one window per tick. Answering one can close or destroy others, so the list is
// not walked any further and the next tick takes a fresh one. Boxes left open on purpose are
// passed over, so they are not recorded twice.
void GuiFixture::_answer_open_windows() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        auto* box = qobject_cast<QMessageBox*>(top);
        if (box && !_left_open.contains(box) && _answer_box(box))
            return;
        if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && _answer_dialog(dialog))
            return;
    }
}

bool GuiFixture::_answer_box(QMessageBox* box) {
    // Everything is copied out before a button is clicked, because the box may be gone afterwards.
    _boxes << SeenBox{box->icon(),
                      box->windowTitle(),
                      box->text(),
                      box->textFormat(),
                      QApplication::overrideCursor() != nullptr,
                      box->textInteractionFlags().testFlag(Qt::TextSelectableByMouse),
                      box->detailedText(),
                      box->size(),
                      box->frameGeometry(),
                      box->screen()->availableGeometry(),
                      box->parentWidget()};
    QAbstractButton* choice = nullptr;
    if (!_box_answers.empty()) {
        const QMessageBox::StandardButton answer = _box_answers.front();
        _box_answers.pop_front();
        if (answer == QMessageBox::NoButton) {
            _left_open << box;
            return true;
        }
        choice = box->button(answer);
    }
    // Reached with no choice when nothing was queued or the box lacks the queued button. No comes
    // before Ok, so an unexpected question is declined: a box with Yes and No gets No, one with Ok
    // alone gets Ok. Failing both, the first button is taken.
    for (const auto fallback : {QMessageBox::No, QMessageBox::Ok}) {
        if (!choice)
            choice = box->button(fallback);
    }
    if (!choice && !box->buttons().isEmpty())
        choice = box->buttons().constFirst();
    if (!choice)
        return false;
    choice->click();
    return true;
}

bool GuiFixture::_answer_dialog(QFileDialog* dialog) {
    _dialogs << SeenDialog{dialog->windowTitle(), dialog->nameFilters(),
                           QDir::toNativeSeparators(dialog->directory().absolutePath())};
    // Nothing queued and a queued cancel look the same from here on, but the queued one still has
    // to be removed below.
    const std::optional<QString> answer = _dialog_answers.empty() ? std::nullopt : _dialog_answers.front();
    if (!_dialog_answers.empty())
        _dialog_answers.pop_front();
    if (!answer) {
        dialog->reject();
        return true;
    }
    // A dialog that asks for a folder needs its name field empty, while one for files needs the
    // full path in it, hence the two ways of answering.
    if (dialog->fileMode() == QFileDialog::Directory) {
        choose_folder(*dialog, *answer);
    } else {
        choose_file(*dialog, *answer);
    }
    return true;
}

} // namespace velmora::testing
