#pragma once

#include "app.h"
#include "config.h"
#include "patience.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QFileDialog;
class QPushButton;

namespace velmora::testing {

// A message box as the user saw it, and whether the pointer still showed the wait cursor then.
struct SeenBox {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    Qt::TextFormat text_format = Qt::AutoText;
    bool wait_cursor = false;
    // Whether its text can be selected, and so copied.
    bool selectable = false;
    // What "Show Details…" shows; empty when the box has no such button.
    QString details;
    // The box's own size, where it was with the window system's frame, and its screen's room.
    QSize size;
    QRect frame;
    QRect screen;
    // The window the box belongs to.
    const QWidget* owner = nullptr;
};

// A file or folder dialog as the user saw it.
struct SeenDialog {
    QString title;
    QStringList filters;
    QString directory;
};

// The first push button under root that shows this text, or none.
QPushButton* find_button(const QObject& root, const QString& text);
// Picks folder in an open folder dialog the way a user does, by opening it, and accepts.
void choose_folder(QFileDialog& dialog, const QString& folder);

// Base of the window tests: each test gets the real window built in a scratch home, data folder
// and output folder, and helpers that read as the user's steps. Message boxes and file dialogs
// are answered by a watcher as soon as they appear, so that modal loops never block a test.
class GuiFixture : public QObject {
    Q_OBJECT
protected:
    // The scratch home, data and media folders, made once for each test, with the environment
    // pointing at them; open_window makes them when a test has not yet.
    void use_scratch_folders();
    // Builds the window after writing these settings (the silent update check is off by default).
    // Without settings, no settings file is written: a first start.
    void open_window(const std::optional<Settings>& settings = default_settings());
    // A new window in the same scratch folders, as after a restart of the program.
    void reopen_window(const std::optional<Settings>& settings = default_settings());
    // A second window in the same scratch folders, as a second copy of the program would open.
    VelmoraApp& open_another_window();
    // Ends the test: the windows go, and so do the scratch folders.
    void close_window();
    static Settings default_settings();

    VelmoraApp& window() const { return *_window; }
    QString media_dir() const;
    QString home_dir() const;
    QString data_dir() const;
    QString output_dir() const;
    QString scratch_path(const QString& name) const;
    QString settings_file() const;

    template <typename Widget> Widget* find(const QString& object_name) const {
        return _window->findChild<Widget*>(object_name);
    }
    QPushButton* button(const QString& text) const;
    QString text_of(const QString& object_name) const;
    QColor text_color_of(const QString& object_name) const;
    // What the progress bar says, or nothing while it says nothing (hidden, or still sliding).
    QString progress_text() const;
    // Everything in the output folder, hidden files too.
    QStringList output_entries() const;
    // Whether ffmpeg has begun to write the running export's file, in the export's own folder.
    bool export_has_written() const;

    // User steps.
    // Rests the pointer on the widget; returns the tooltip then shown, as plain text, or none.
    QString hover_tooltip(QWidget* widget);
    // Drags the items over the target (the drop zone by default); returns whether it takes them.
    bool drag_over(const QList<QUrl>& items, QWidget* target = nullptr);
    bool drag_over_drop_zone(const QStringList& paths);
    void leave_drop_zone();
    // Drags the files over the target and drops them there; the target must take the drag. Then
    // waits until the window has read the file it took, if any.
    void drop_files(const QStringList& paths, QWidget* target = nullptr);
    // The same, but returns at once, while the window may still read the file.
    void drop_without_waiting(const QStringList& paths, QWidget* target = nullptr);
    // Drops files on the target that a drag brought there before, and waits like drop_files.
    void release_drag(const QStringList& paths, QWidget* target = nullptr);
    // Waits until no file is being read.
    void wait_until_read();
    bool reading() const;
    // Loads the file into another window than the test's own.
    void load_into(VelmoraApp& other, const QString& path);
    void type_into(const QString& field_name, const QString& text);
    void press(const QString& button_text);
    void press_widget(QAbstractButton* button);
    // A click on the tab that shows this text.
    void choose_tab(const QString& name);
    // A press on the slider's track at this fraction of its width, then a drag to another one.
    void press_slider_at(const QString& slider_name, double fraction);
    void drag_slider(const QString& slider_name, double from_fraction, double to_fraction);
    // Drops the file on the drop zone and checks that the window shows it as loaded.
    void load(const QString& path);
    // Picks the file in the file dialog that a press on the drop label opens, and waits until the
    // window has read it.
    void pick_file(const QString& path);
    void set_range(const QString& start, const QString& end);
    // Presses Export and waits for the box that ends the export.
    SeenBox export_and_wait();
    bool footer_is_idle() const;

    // The previews and the timeline strip.
    // Waits until the preview shows the exact frame for this time code under it; the colour in
    // the middle of its picture.
    QColor preview_colour(const QString& preview_name, const QString& time_code);
    // Waits until every thumbnail or every part of the waveform has come.
    void wait_for_timeline();
    // Waits like wait_for_timeline; the colour in the middle of each thumbnail's place in the
    // strip, left to right.
    QList<QColor> thumbnail_colours();
    // Waits until the keyframes of the loaded file and what the frame-accurate option needs of
    // it have been read.
    void wait_for_keyframes();
    // Presses a key the way a user does with the window in front.
    void press_key(Qt::Key key);

    // Answers for what appears next, in order; a box without a queued answer gets No or OK.
    void answer_next_box(QMessageBox::StandardButton answer);
    // The next box is noted but left for the window to close.
    void leave_next_box_open();
    void pick_in_next_dialog(const QString& path);
    void cancel_next_dialog();

    const QList<SeenBox>& boxes() const { return _boxes; }
    const QList<SeenDialog>& dialogs() const { return _dialogs; }
    const QList<QUrl>& opened_urls() const { return _opened; }
    // For each folder the window had shown, the file it asked to be selected there (empty: none).
    const QStringList& shown_files() const { return _shown_files; }
    // From now on no file manager or browser opens anything, as on a machine without them.
    void remove_url_handlers();

public slots:
    void record_opened_url(const QUrl& url);

protected:
    // After a modal dialog the offscreen platform does not hand activation back by itself.
    void activate_window();

private:
    void _send_drop(const QStringList& paths, QWidget* target);
    void _answer_open_windows();
    bool _answer_box(QMessageBox* box);
    bool _answer_dialog(QFileDialog* dialog);

    std::unique_ptr<QTemporaryDir> _scratch;
    std::unique_ptr<VelmoraApp> _window;
    std::vector<std::unique_ptr<VelmoraApp>> _other_windows;
    QTimer _watcher;
    std::deque<QMessageBox::StandardButton> _box_answers;
    std::deque<std::optional<QString>> _dialog_answers;
    QList<QPointer<QMessageBox>> _left_open;
    QList<SeenBox> _boxes;
    QList<SeenDialog> _dialogs;
    QList<QUrl> _opened;
    QStringList _shown_files;
};

} // namespace velmora::testing
