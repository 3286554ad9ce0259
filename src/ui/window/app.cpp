#include "app.h"

#include "bounded_message_box.h"
#include "config.h"
#include "drop_zone.h"
#include "elided_label.h"
#include "error.h"
#include "export_folder.h"
#include "export_footer.h"
#include "export_options.h"
#include "export_session.h"
#include "post_box.h"
#include "range_editor.h"
#include "segment_list.h"
#include "smart_cut_reads.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSpacerItem>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace velmora {

namespace {

constexpr int SILENT_CHECK_DELAY_MS = 500;
constexpr int ICON_SIZE = 40;
constexpr int SPARE_BAND = 2 * PAD;
const QStringList HEADER_ICON_FILES{"icon.png", "icon-128.png", "icon-source.jpg"};

QString asset_path(const QString& name) {
    return QDir(app_root()).filePath(QStringLiteral("assets/") + name);
}

// Fields take some of the window's shortcut keys for their own editing (Ctrl+E: end of line).
// This hands such keys to the window's shortcuts first, in every control the window holds.
class ShortcutsFirst : public QObject {
public:
    explicit ShortcutsFirst(QWidget* window) : QObject(window), _window(window) { qApp->installEventFilter(this); }

    // A shortcut override left unaccepted lets the shortcut run instead of the field's own key.
    bool eventFilter(QObject* target, QEvent* event) override {
        if (event->type() != QEvent::ShortcutOverride || !is_window_shortcut(target, *static_cast<QKeyEvent*>(event)))
            return false;
        event->ignore();
        return true;
    }

private:
    bool is_window_shortcut(QObject* target, const QKeyEvent& key) const {
        auto* widget = qobject_cast<QWidget*>(target);
        if (!widget || !_window->isAncestorOf(widget))
            return false;
        const QKeySequence pressed(key.keyCombination());
        for (const QShortcut* shortcut : _window->findChildren<QShortcut*>(Qt::FindDirectChildrenOnly)) {
            if (shortcut->keys().contains(pressed))
                return true;
        }
        return false;
    }

    QWidget* _window;
};

} // namespace

QString window_title() {
    return APP_NAME + QStringLiteral(" — Audio & Video Trimmer");
}

VelmoraApp::VelmoraApp(QWidget* parent) : QWidget(parent), _post_box(PostBox::open(this)) {
    apply_appearance(*qApp);
    setWindowTitle(window_title());
    resize(INITIAL_SIZE);
    setMinimumSize(LEAST_SIZE);
    set_fill(this, SURFACE);
    _icon_image = _load_icon_image();
    _set_window_icon();
    _output_dir = _initial_output_dir();
    // What exports of a program that was killed left in the output folder.
    remove_stale_exports_beside(_output_dir);
    _build_ui();
    _probe_runner = new ToolRunner(this);
    _probe_runner->setObjectName(QStringLiteral("probe_runner"));
    _read_patience = new QTimer(this);
    _read_patience->setObjectName(QStringLiteral("read_patience"));
    _read_patience->setSingleShot(true);
    _read_patience->setInterval(PROBE_PATIENCE);
    _smart_source_reader = new SmartCutReader(this);
    _smart_source_reader->setObjectName(QStringLiteral("smart_source_reader"));
    _session = new ExportSession(this);
    _bind_events();
    _update_smart_cut();
    if (!_folder_problems.isEmpty() || _settings_notice)
        QTimer::singleShot(0, this, &VelmoraApp::_report_start_up_problems);
    QTimer::singleShot(SILENT_CHECK_DELAY_MS, this, &VelmoraApp::_check_updates_silent);
}

VelmoraApp::~VelmoraApp() {
    _post_box->close();
}

std::optional<QPixmap> VelmoraApp::_load_icon_image() const {
    for (const QString& name : HEADER_ICON_FILES) {
        const QString path = asset_path(name);
        if (!QFileInfo::exists(path))
            continue;
        QPixmap image(path);
        if (image.isNull())
            return std::nullopt;
        return image.scaled(ICON_SIZE, ICON_SIZE, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return std::nullopt;
}

void VelmoraApp::_set_window_icon() {
    const QString path = asset_path(QStringLiteral("icon.ico"));
    if (!QFileInfo::exists(path))
        return;
    const QIcon icon(path);
    if (!icon.isNull())
        setWindowIcon(icon);
}

QString VelmoraApp::_dialog_folder(const QString& folder) {
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : home_dir();
}

// The default folder is asked for, and so created, even when the settings name another one. A
// folder that cannot be created, or a settings file that cannot be read, is noted for the user:
// the window opens all the same.
QString VelmoraApp::_initial_output_dir() {
    std::optional<QString> default_problem;
    try {
        default_output_dir();
    } catch (const Error& error) {
        default_problem = error.message();
    }
    const Result<StartSettings> settings = open_settings();
    std::optional<QString> chosen;
    if (settings) {
        chosen = settings->values.output_dir;
        _settings_notice = settings->notice;
    } else {
        _folder_problems << settings.error() + QStringLiteral("\nSettings cannot be kept until it can be created.");
        // Said once already: the folder of each file loaded is not remembered either.
        _input_folder_failure_said = true;
    }
    if (default_problem && !chosen)
        _folder_problems.prepend(*default_problem +
                                 QStringLiteral("\nExports fail until it can be created or another output "
                                                "folder is chosen with Browse."));
    return chosen.value_or(default_output_path());
}

void VelmoraApp::_report_start_up_problems() {
    if (!_folder_problems.isEmpty())
        _show_box(QMessageBox::Warning, QStringLiteral("Cannot create folder"),
                  _folder_problems.join(QStringLiteral("\n\n")));
    if (_settings_notice)
        _show_box(QMessageBox::Warning, QStringLiteral("Settings not read"), *_settings_notice);
}

void VelmoraApp::_build_ui() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_build_header());
    column->addWidget(_build_body_scroll(), 1);
    _footer = new ExportFooter(_output_dir, this);
    column->addWidget(_footer);
}

QWidget* VelmoraApp::_build_header() {
    QFrame* header = make_frame(QStringLiteral("header"), SURFACE, 0, this);
    header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(_build_brand(header), 0, Qt::AlignLeft | Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(_build_actions(header), 0, Qt::AlignRight | Qt::AlignVCenter);
    return header;
}

QWidget* VelmoraApp::_build_brand(QWidget* parent) {
    QWidget* brand = make_transparent(QStringLiteral("brand"), parent);
    auto* brand_column = new QVBoxLayout(brand);
    brand_column->setContentsMargins(PAD, 12, PAD, 12);
    brand_column->setSpacing(2);
    QWidget* title_row = make_transparent(QStringLiteral("title_row"), brand);
    auto* title_layout = new QHBoxLayout(title_row);
    title_layout->setContentsMargins(0, 0, 0, 0);
    title_layout->setSpacing(10);
    if (_icon_image) {
        auto* icon = new QLabel(title_row);
        icon->setObjectName(QStringLiteral("header_icon"));
        icon->setPixmap(*_icon_image);
        icon->setFixedSize(ICON_SIZE, ICON_SIZE);
        title_layout->addWidget(icon, 0, Qt::AlignVCenter);
    }
    QWidget* titles = make_transparent(QStringLiteral("titles"), title_row);
    auto* titles_layout = new QVBoxLayout(titles);
    titles_layout->setContentsMargins(0, 0, 0, 0);
    titles_layout->setSpacing(0);
    QLabel* title = make_label(QStringLiteral("Velmora"), FONT_TITLE, titles);
    set_text_color(title, TEXT);
    titles_layout->addWidget(title);
    titles_layout->addWidget(
        make_muted_label(QStringLiteral("Instant lossless trim & format conversion"), FONT_SMALL, titles));
    title_layout->addWidget(titles, 0, Qt::AlignVCenter);
    title_layout->addStretch(1);
    brand_column->addWidget(title_row);
    QLabel* maker = make_label(QStringLiteral("by ") + COMPANY, {FONT_FAMILY, 10, false}, brand);
    set_text_color(maker, BRAND);
    maker->setIndent(50);
    brand_column->addWidget(maker);
    return brand;
}

QWidget* VelmoraApp::_build_actions(QWidget* parent) {
    QWidget* actions = make_transparent(QStringLiteral("actions"), parent);
    auto* actions_row = new QHBoxLayout(actions);
    actions_row->setContentsMargins(PAD, 0, PAD, 0);
    actions_row->setSpacing(8);
    _settings_btn = make_secondary_button(QStringLiteral("Settings"), {90, 32}, actions);
    _updates_btn = make_secondary_button(QStringLiteral("Check updates"), {110, 32}, actions);
    actions_row->addWidget(_settings_btn);
    actions_row->addWidget(_updates_btn);
    return actions;
}

// On a screen too short for the window (a laptop's at 150 % or more) the body scrolls, while the
// header and the footer with Export stay in view.
QWidget* VelmoraApp::_build_body_scroll() {
    _body_scroll = new QScrollArea(this);
    QScrollArea* scroll = _body_scroll;
    scroll->setObjectName(QStringLiteral("body_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // A click in the body leaves the focus where it was (a field keeps its typing going), as it
    // did before there was a scroll area to take it; keyboard focus still scrolls to its control.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(_build_body());
    scroll->viewport()->setAutoFillBackground(false);
    // The room the view has, not the body's height: that never falls below what the body asks.
    scroll->viewport()->installEventFilter(this);
    return scroll;
}

// The gap between the file information and the tab view is the band of the file information's
// lower gap, the block gap and the tab view's upper gap: PAD three times, the last two of which
// a short window may take back.
QWidget* VelmoraApp::_build_body() {
    _body = make_transparent(QStringLiteral("body"), this);
    auto* column = new QVBoxLayout(_body);
    column->setContentsMargins(PAD, 0, PAD, PAD);
    column->setSpacing(0);
    // The drop zone and the file's information on the left, the lists of ranges, tracks and
    // queued files beside them, as tall as the two together.
    auto* top = new QHBoxLayout;
    top->setSpacing(PAD);
    auto* left = new QVBoxLayout;
    left->setSpacing(0);
    left->addWidget(_build_drop_zone(_body));
    left->addSpacing(PAD);
    left->addWidget(_build_file_info(_body));
    top->addLayout(left, 1);
    top->addWidget(_build_lists(_body), 1);
    column->addLayout(top);
    _band = new QSpacerItem(0, SPARE_BAND, QSizePolicy::Minimum, QSizePolicy::Fixed);
    column->addSpacerItem(_band);
    column->addWidget(_build_panel(_body), 1);
    return _body;
}

bool VelmoraApp::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _body_scroll->viewport() && event->type() == QEvent::Resize)
        _fit_body(static_cast<QResizeEvent*>(event)->size().height());
    return QWidget::eventFilter(watched, event);
}

// Room above what the controls need goes first to the drop zone, up to its full height, then
// to the spare band, then to the tab view; a short window so gives up the band first and the
// drop zone's empty space below its text second, and never a control's height. With a video
// loaded the viewer takes the drop zone's room: the picture is what the user looks at then.
void VelmoraApp::_fit_body(int height) {
    const int zone_least = _drop_zone->least_height();
    const int floor =
        _body->layout()->minimumSize().height() - (_drop_zone->height() - zone_least) - _band->sizeHint().height();
    const int room = std::max(height - floor, 0);
    const bool viewer = _range->shows_viewer();
    const int zone_room = viewer ? 0 : std::min(room, DropZone::FULL_HEIGHT - zone_least);
    const int band = viewer ? 0 : std::min(room - zone_room, SPARE_BAND);
    if (_drop_zone->height() == zone_least + zone_room && _band->sizeHint().height() == band)
        return;
    _drop_zone->fit_height(zone_least + zone_room);
    _band->changeSize(0, band, QSizePolicy::Minimum, QSizePolicy::Fixed);
    _body->layout()->invalidate();
}

QWidget* VelmoraApp::_build_drop_zone(QWidget* parent) {
    _drop_zone = new DropZone(has_loadable_item, parent);
    _drop_zone->setAccessibleName(QStringLiteral("Drop audio or video file here, or click to browse"));
    QLabel* drop_label =
        make_muted_label(QStringLiteral("Drop audio or video file here\nor click to browse"), FONT_BODY, _drop_zone);
    drop_label->setObjectName(QStringLiteral("drop_label"));
    drop_label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    _drop_zone->set_label(drop_label);
    return _drop_zone;
}

QWidget* VelmoraApp::_build_file_info(QWidget* parent) {
    QFrame* file_info = make_frame(QStringLiteral("file_info"), SURFACE, CORNER_RADIUS, parent);
    file_info->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* info_layout = new QVBoxLayout(file_info);
    info_layout->setContentsMargins(PAD, PAD, PAD, PAD);
    info_layout->setSpacing(4);
    _file_name_label = new ElidedLabel(QStringLiteral("No file loaded"), FONT_HEADING, file_info);
    _file_name_label->setObjectName(QStringLiteral("file_name_label"));
    _file_meta_label = new ElidedLabel(QStringLiteral("Duration — · Format —"), FONT_SMALL, file_info);
    set_text_color(_file_meta_label, TEXT_MUTED);
    _file_meta_label->setObjectName(QStringLiteral("file_meta_label"));
    info_layout->addWidget(_file_name_label);
    info_layout->addWidget(_file_meta_label);
    return file_info;
}

QWidget* VelmoraApp::_build_panel(QWidget* parent) {
    QFrame* panel = make_frame(QStringLiteral("panel"), SURFACE, CORNER_RADIUS, parent);
    // The gaps of PAD around the tab view and the range block are the panel's margins and
    // spacing, except the one above the tab view, which is part of the body's spare band.
    auto* panel_layout = new QVBoxLayout(panel);
    panel_layout->setContentsMargins(PAD, 0, PAD, PAD);
    panel_layout->setSpacing(PAD);
    _options = new ExportOptions(panel);
    panel_layout->addWidget(_options);
    _range = new RangeEditor(panel);
    // With a video loaded the range editor's viewer takes the room; else the tab view does.
    panel_layout->addWidget(_range, 1);
    return panel;
}

void VelmoraApp::_bind_events() {
    connect(_drop_zone, &DropZone::clicked, this, &VelmoraApp::_browse_file);
    _enable_drag_drop();
    connect(_settings_btn, &QPushButton::clicked, this, &VelmoraApp::_open_settings);
    connect(_updates_btn, &QPushButton::clicked, this, &VelmoraApp::_check_updates_manual);
    connect(_footer, &ExportFooter::browse_requested, this, &VelmoraApp::_pick_output);
    connect(_footer, &ExportFooter::open_folder_requested, this, &VelmoraApp::_open_output_folder);
    connect(_footer, &ExportFooter::export_requested, this, &VelmoraApp::_run_export);
    connect(_footer, &ExportFooter::cancel_requested, this, &VelmoraApp::_cancel_job);
    connect(_session, &ExportSession::progress, this, &VelmoraApp::_on_export_progress);
    connect(_session, &ExportSession::finished, this, &VelmoraApp::_on_export_done);
    connect(_session, &ExportSession::refused, this, &VelmoraApp::_show_refusal);
    connect(_read_patience, &QTimer::timeout, this, &VelmoraApp::_ask_whether_to_wait);
    connect(_options, &ExportOptions::choice_changed, this, &VelmoraApp::_update_smart_cut);
    connect(_range, &RangeEditor::keyframes_changed, this, &VelmoraApp::_update_smart_cut);
    connect(_range, &RangeEditor::start_edited, this, &VelmoraApp::_update_keyframe_note);
    connect(_range, &RangeEditor::notice, this, [this](const QString& text) { _set_status(text); });
    connect(_smart_source_reader, &SmartCutReader::ffmpeg_tested, this, [this](bool capable) {
        _ffmpeg_capable = capable;
        _update_keyframe_note();
    });
    connect(_range, &RangeEditor::start_edited, this, &VelmoraApp::_update_smart_cut_line);
    connect(_range, &RangeEditor::end_edited, this, &VelmoraApp::_update_smart_cut_line);
    _bind_lists();
    _bind_shortcuts();
}

void VelmoraApp::_bind_shortcuts() {
    const auto bind = [this](const QList<QKeySequence>& keys, QWidget* control, const QString& action,
                             const auto& handler) {
        auto* shortcut = new QShortcut(this);
        shortcut->setKeys(keys);
        connect(shortcut, &QShortcut::activated, this, handler);
        QStringList key_texts;
        for (const QKeySequence& key : keys)
            key_texts << key.toString(QKeySequence::NativeText);
        control->setToolTip(QStringLiteral("%1 (%2)").arg(action, key_texts.join(QStringLiteral(", "))));
    };
    bind({QKeySequence(Qt::CTRL | Qt::Key_O)}, _drop_zone, QStringLiteral("Choose a file"), &VelmoraApp::_browse_file);
    bind({QKeySequence(Qt::CTRL | Qt::Key_E), QKeySequence(Qt::CTRL | Qt::Key_Return)}, _footer->export_button(),
         QStringLiteral("Export"), &VelmoraApp::_run_export);
    bind({QKeySequence(Qt::Key_Escape)}, _footer->cancel_button(), QStringLiteral("Cancel the export"),
         &VelmoraApp::_on_escape);
    bind({QKeySequence(Qt::CTRL | Qt::Key_R)}, _segments->findChild<QWidget*>(QStringLiteral("add_range_btn")),
         QStringLiteral("Add range"), &VelmoraApp::_add_range);
    auto* undo = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), _segments);
    undo->setContext(Qt::WidgetWithChildrenShortcut);
    connect(undo, &QShortcut::activated, _segments, &SegmentList::undo);
    bind({QKeySequence(Qt::Key_BracketLeft)}, _range->keyframe_button(KeyframeStep::Previous),
         QStringLiteral("Start to the previous keyframe"),
         [this] { _range->step_to_keyframe(KeyframeStep::Previous); });
    bind({QKeySequence(Qt::Key_BracketRight)}, _range->keyframe_button(KeyframeStep::Next),
         QStringLiteral("Start to the next keyframe"), [this] { _range->step_to_keyframe(KeyframeStep::Next); });
    new ShortcutsFirst(this);
    _bind_play_keys();
}

// The play and zoom keys are letters, signs and Space, which a field with the focus types and a
// focused button presses: they belong to the range editor, not to the window's shortcuts that go
// first. Ctrl+Space plays from inside a field.
void VelmoraApp::_bind_play_keys() {
    const auto bind = [this](const QKeySequence& key, const auto& handler) {
        auto* shortcut = new QShortcut(key, _range);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, handler);
    };
    const auto play = [this] {
        if (auto* button = qobject_cast<QAbstractButton*>(focusWidget()); button && button->isEnabled())
            button->animateClick();
        else
            _range->toggle_play();
    };
    bind(QKeySequence(Qt::Key_Space), play);
    bind(QKeySequence(Qt::CTRL | Qt::Key_Space), [this] { _range->toggle_play(); });
    bind(QKeySequence(Qt::Key_J), [this] { _range->shuttle(-1); });
    bind(QKeySequence(Qt::Key_K), [this] { _range->stop_playing(); });
    bind(QKeySequence(Qt::Key_L), [this] { _range->shuttle(1); });
    bind(QKeySequence(Qt::Key_I), [this] { _range->mark(RangeHandle::Start); });
    bind(QKeySequence(Qt::Key_O), [this] { _range->mark(RangeHandle::End); });
    for (const Qt::Key key : {Qt::Key_Plus, Qt::Key_Equal})
        bind(QKeySequence(key), [this] { _range->zoom_timeline(2.0); });
    bind(QKeySequence(Qt::Key_Minus), [this] { _range->zoom_timeline(0.5); });
}

// Escape stops what the user started last: a file's read before an export.
void VelmoraApp::_on_escape() {
    if (_probe_runner->busy())
        _abandon_read();
    else
        _cancel_job();
}

void VelmoraApp::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_placed)
        return;
    _placed = true;
    connect(windowHandle(), &QWindow::screenChanged, this, &VelmoraApp::_fit_to_screen);
    _fit_to_screen();
    _place_on_screen();
}

// The frame is known once the window exists (on Windows at its first show; on X11 only after the
// window manager has framed it).
void VelmoraApp::_fit_to_screen() {
    const QSize frame = frameGeometry().size() - size();
    const QSize room = screen()->availableGeometry().size() - frame;
    QSize least = LEAST_SIZE;
    // Where the body has to scroll, its scroll bar takes from its width.
    if (room.height() < least.height())
        least.rwidth() += style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, _body_scroll);
    setMinimumSize(least.boundedTo(room));
    resize(size().boundedTo(room));
}

// Windows puts a window it is left to place at a cascade offset, which pushes one as tall as the
// room below the task bar; such a window is centred instead.
void VelmoraApp::_place_on_screen() {
    const QRect room = screen()->availableGeometry();
    const QRect frame = frameGeometry();
    if (room.contains(frame))
        return;
    const QPoint centred = room.center() - QPoint(frame.width() / 2, frame.height() / 2);
    move(std::max(centred.x(), room.left()), std::max(centred.y(), room.top()));
}

void VelmoraApp::closeEvent(QCloseEvent* event) {
    if (!_export_lets_close()) {
        event->ignore();
        return;
    }
    _abandon_read();
    QWidget::closeEvent(event);
}

void VelmoraApp::_set_status(const QString& text, const QColor& color) {
    _footer->set_status(text, color);
}

QMessageBox::StandardButton VelmoraApp::_show_box(QMessageBox::Icon icon, const QString& title, const QString& text,
                                                  QMessageBox::StandardButtons buttons) {
    return _show_box(icon, title, fit_to_show(text), buttons);
}

QMessageBox::StandardButton VelmoraApp::_show_box(QMessageBox::Icon icon, const QString& title, const ShownText& text,
                                                  QMessageBox::StandardButtons buttons) {
    BoundedMessageBox box(icon, title, text, buttons, this);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void VelmoraApp::_open_settings() {
    SettingsDialog* dialog = nullptr;
    try {
        dialog = new SettingsDialog(this);
    } catch (const Error& error) {
        // The data folder that holds the settings cannot be created.
        _show_box(QMessageBox::Warning, QStringLiteral("Settings"),
                  error.message() + QStringLiteral("\nSettings cannot be changed until it can be created."));
        return;
    }
    dialog->exec();
}

int run() {
    int argc = 1;
    char name[] = "velmora";
    char* argv[] = {name, nullptr};
    return run(argc, argv);
}

// "velmora FILE", as a file manager's "Open with" starts it: the window opens with the file loading.
int run(int argc, char** argv) {
    QApplication application(argc, argv);
    VelmoraApp window;
    window.show();
    if (const QStringList files = QApplication::arguments().mid(1); !files.isEmpty())
        window.open_file(files.first());
    return application.exec();
}

void VelmoraApp::open_file(const QString& path) {
    _load_file(QFileInfo(path).absoluteFilePath());
}

} // namespace velmora
