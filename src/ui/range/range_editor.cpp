/*
 * Lets the user choose a stretch of a media file by typed times, sliders, the strip, keys, wheel
 * and buttons. A move by any control but the fields goes through _on_start_slider or
 * _on_end_slider, which write a time code into a field; that write runs _sync_from_entries, which
 * clamps the times, places both sliders and reports them. _report_positions then emits
 * handle_moved, moving or settled, and the preview feeds fetch their frames from it. _moving and
 * _reports_paused shape those reports, so they must be set before a field is written. Until load()
 * has been given a file, moves have no effect.
 */
#include "range_editor.h"

#include "error.h"
#include "frame_preview.h"
#include "frame_steps.h"
#include "frame_store.h"
#include "frames.h"
#include "keyframe_reader.h"
#include "observable_text.h"
#include "player.h"
#include "preview_feed.h"
#include "seconds_slider.h"
#include "strip_feed.h"
#include "theme.h"
#include "timecode.h"
#include "timeline_strip.h"
#include "viewer.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace velmora {

namespace {

// A file of zero length still gives the sliders a range above zero.
constexpr double SMALLEST_SLIDER_RANGE = 0.001;
constexpr double SHIFT_STEP_SECONDS = 1.0;
constexpr double PAGE_STEP_SECONDS = 10.0;
// The block's heights are what a window of the least size has room for while it exports.
constexpr int TIMELINE_HEIGHT = 30;
constexpr int TRACK_GAP = 2;
constexpr int ROW_GAP = 4;
// Between the Start and End groups and before Full clip: the least window width has room for
// these gaps and the step buttons' narrow padding.
constexpr int GROUP_GAP = 8;
// Qt gives wheel turns in eighths of a degree, and a usual wheel clicks every 15 degrees: 15 × 8 =
// 120.
constexpr int WHEEL_NOTCH = 120;
// A handle held still this long under the pointer or a key counts as resting.
constexpr int REST_MS = 300;

QLineEdit* make_time_entry(const QString& name, const QString& accessible_name, QWidget* parent) {
    auto* entry = new QLineEdit(QStringLiteral("00:00.000"), parent);
    entry->setObjectName(name);
    entry->setAccessibleName(accessible_name);
    entry->setFont(make_font(FONT_MONO));
    entry->setFixedWidth(140);
    return entry;
}

SecondsSlider* make_slider(const QString& name, const QString& accessible_name, QWidget* parent) {
    auto* slider = new SecondsSlider(parent);
    slider->setObjectName(name);
    slider->setAccessibleName(accessible_name);
    return slider;
}

// Pressed by pointer, it leaves the focus where it was, so the arrow keys keep stepping there.
QPushButton* make_step_button(const QString& text, const QString& name, const QString& tip, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAccessibleName(tip);
    button->setToolTip(tip);
    button->setFont(make_font(FONT_SMALL));
    button->setStyleSheet(button_style(SECONDARY_BUTTON, STEP_BUTTON_PADDING));
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

QString handle_name(RangeHandle handle) {
    return handle == RangeHandle::Start ? QStringLiteral("start") : QStringLiteral("end");
}

// Turns the parser's exception into an empty result, since half-typed text is normal while the
// user edits and must not unwind through a signal handler.
std::optional<double> parsed(const QString& text) {
    try {
        return parse_time(text);
    } catch (const InvalidValue&) {
        return std::nullopt;
    }
}

} // namespace

// The order of building matters: _build_track creates the frame store that the player is given,
// and _bind connects widgets that _build_times and _build_track made. The viewer stays hidden
// until load() gets a file with pictures.
RangeEditor::RangeEditor(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("range_frame"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_build_heading());
    column->addSpacing(ROW_GAP);
    _viewer = new Viewer(this);
    _viewer->hide();
    column->addWidget(_viewer, 1);
    column->addSpacing(ROW_GAP);
    column->addWidget(_build_times());
    column->addSpacing(ROW_GAP);
    column->addWidget(_build_track());
    _player = new Player(this);
    _player->setObjectName(QStringLiteral("player"));
    _player->set_store(_store);
    _bind();
    _bind_viewer();
    _bind_player();
}

// "Selection", and the buttons that play it and choose what the viewer shows.
QWidget* RangeEditor::_build_heading() {
    auto* heading = new QWidget(this);
    auto* row = new QHBoxLayout(heading);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(make_label(QStringLiteral("Selection"), FONT_HEADING, heading));
    row->addStretch(1);
    _play_btn = make_step_button(QStringLiteral("▶ Play"), QStringLiteral("play_btn"),
                                 QStringLiteral("Play the selection (Space)"), heading);
    _around_start = make_step_button(QStringLiteral("Around Start"), QStringLiteral("play_around_start"),
                                     QStringLiteral("Play two seconds either side of Start"), heading);
    _around_end = make_step_button(QStringLiteral("Around End"), QStringLiteral("play_around_end"),
                                   QStringLiteral("Play two seconds either side of End"), heading);
    _side_by_side = make_step_button(QStringLiteral("Start | End"), QStringLiteral("side_by_side"),
                                     QStringLiteral("Show Start and End side by side"), heading);
    _side_by_side->setCheckable(true);
    _fit_btn = make_step_button(QStringLiteral("Fit"), QStringLiteral("timeline_fit"),
                                QStringLiteral("The whole file on the strip"), heading);
    // There is nothing to play or show before a file is loaded; load() decides again for each of
    // these buttons.
    for (QPushButton* button : {_play_btn, _around_start, _around_end, _side_by_side, _fit_btn}) {
        button->setEnabled(false);
        row->addWidget(button);
    }
    return heading;
}

QWidget* RangeEditor::_build_times() {
    auto* times = new QWidget(this);
    times->setObjectName(QStringLiteral("times"));
    auto* row = new QHBoxLayout(times);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(_build_field_group(RangeHandle::Start, times));
    row->addStretch(1);
    row->addSpacing(GROUP_GAP);
    row->addWidget(_build_field_group(RangeHandle::End, times));
    row->addStretch(1);
    row->addSpacing(GROUP_GAP);
    _full_btn = new QPushButton(QStringLiteral("Full clip"), times);
    _full_btn->setFixedSize(80, 28);
    _full_btn->setAccessibleName(_full_btn->text());
    row->addWidget(_full_btn);
    return times;
}

// "Start", the field and its buttons one frame back and on.
QWidget* RangeEditor::_build_field_group(RangeHandle handle, QWidget* parent) {
    const bool start = handle == RangeHandle::Start;
    const QString title = start ? QStringLiteral("Start") : QStringLiteral("End");
    const QString name = handle_name(handle);
    auto* group = new QWidget(parent);
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    QLabel* label = make_muted_label(title, FONT_SMALL, group);
    QLineEdit* entry = make_time_entry(name + QStringLiteral("_entry"), title, group);
    label->setBuddy(entry);
    QPushButton* back = make_step_button(QStringLiteral("−1 frame"), name + QStringLiteral("_frame_back"),
                                         title + QStringLiteral(" one frame back (Left)"), group);
    QPushButton* forward = make_step_button(QStringLiteral("+1 frame"), name + QStringLiteral("_frame_forward"),
                                            title + QStringLiteral(" one frame on (Right)"), group);
    // The field's height depends on its font, so the buttons take theirs from its size hint to
    // stand level with it.
    back->setFixedHeight(entry->sizeHint().height());
    forward->setFixedHeight(entry->sizeHint().height());
    row->addWidget(label);
    row->addSpacing(4);
    if (start) {
        // Their tooltips name the keys, which the window binds.
        _previous_keyframe = make_step_button(QStringLiteral("‹K"), QStringLiteral("start_key_back"), {}, group);
        _next_keyframe = make_step_button(QStringLiteral("K›"), QStringLiteral("start_key_forward"), {}, group);
        // make_step_button used the empty tip as the accessible name too, so a screen reader would
        // have nothing to say without these two calls.
        _previous_keyframe->setAccessibleName(QStringLiteral("Start to the previous keyframe"));
        _next_keyframe->setAccessibleName(QStringLiteral("Start to the next keyframe"));
        for (QPushButton* button : {_previous_keyframe, _next_keyframe}) {
            button->setFixedHeight(entry->sizeHint().height());
            // They stay disabled until _update_keyframe_buttons finds a keyframe to go to.
            button->setEnabled(false);
        }
        row->addWidget(_previous_keyframe);
    }
    row->addWidget(back);
    row->addWidget(entry);
    row->addWidget(forward);
    if (start) {
        row->addWidget(_next_keyframe);
        connect(_previous_keyframe, &QPushButton::clicked, this, [this] { step_to_keyframe(KeyframeStep::Previous); });
        connect(_next_keyframe, &QPushButton::clicked, this, [this] { step_to_keyframe(KeyframeStep::Next); });
    }
    // A click is a finished move, so it is settled and asks for the exact frame at once instead of
    // waiting for the rest timer.
    connect(back, &QPushButton::clicked, this, [this, handle] { _step_frames(handle, -1, true); });
    connect(forward, &QPushButton::clicked, this, [this, handle] { _step_frames(handle, 1, true); });
    (start ? _start_entry : _end_entry) = entry;
    (start ? _start_var : _end_var) = new ObservableText(entry, this);
    return group;
}

// The start slider, the strip and the end slider, between the previews of both ends; the clip
// length under them, in the line of the previews' time codes.
QWidget* RangeEditor::_build_track() {
    auto* track = new QWidget(this);
    auto* grid = new QGridLayout(track);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(0);
    auto* sliders = new QWidget(track);
    auto* sliders_column = new QVBoxLayout(sliders);
    sliders_column->setContentsMargins(0, 0, 0, 0);
    sliders_column->setSpacing(TRACK_GAP);
    _start_slider = make_slider(QStringLiteral("start_slider"), QStringLiteral("Start position"), sliders);
    _end_slider = make_slider(QStringLiteral("end_slider"), QStringLiteral("End position"), sliders);
    // With no file yet, the handles stand at the two ends of the slider's initial range; load()
    // sets the real one.
    _start_slider->set_seconds(0.0);
    _end_slider->set_seconds(_end_slider->maximum_seconds());
    _timeline = new TimelineStrip(sliders);
    _timeline->setFixedHeight(TIMELINE_HEIGHT);
    sliders_column->addWidget(_start_slider);
    sliders_column->addWidget(_timeline);
    sliders_column->addWidget(_end_slider);
    _start_preview = new FramePreview(QStringLiteral("start_preview"), QStringLiteral("Frame at Start"), track);
    _end_preview = new FramePreview(QStringLiteral("end_preview"), QStringLiteral("Last frame before End"), track);
    for (FramePreview* preview : {_start_preview, _end_preview}) {
        // The preview pictures become as tall as the two sliders and the strip together, so this
        // must come after all three are in the column.
        preview->set_picture_height(sliders->sizeHint().height());
        // Hidden for a file without pictures, it keeps its room, so that the strip does not move.
        QSizePolicy policy = preview->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        preview->setSizePolicy(policy);
        preview->hide();
    }
    _duration_label = make_muted_label(QStringLiteral("Clip length: —"), FONT_SMALL, track);
    _duration_label->setObjectName(QStringLiteral("duration_label"));
    grid->addWidget(_start_preview, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(sliders, 0, 1);
    grid->addWidget(_end_preview, 0, 2, 2, 1, Qt::AlignTop);
    grid->addWidget(_duration_label, 1, 1, Qt::AlignLeft | Qt::AlignBottom);
    grid->setColumnStretch(1, 1);
    _start_feed = new PreviewFeed(_start_preview, RangeHandle::Start, this);
    _start_feed->setObjectName(QStringLiteral("start_feed"));
    _end_feed = new PreviewFeed(_end_preview, RangeHandle::End, this);
    _end_feed->setObjectName(QStringLiteral("end_feed"));
    _strip_feed = new StripFeed(_timeline, this);
    _strip_feed->setObjectName(QStringLiteral("strip_feed"));
    _keyframe_reader = new KeyframeReader(this);
    _keyframe_reader->setObjectName(QStringLiteral("keyframe_reader"));
    _store = new FrameStore(this);
    _store->setObjectName(QStringLiteral("frame_store"));
    // The store keeps this pointer and reads keyframes through it later, so the reader's list must
    // stay at the same address while the store is in use. The feeds get the store only below, once
    // it exists.
    _store->set_keyframes(&_keyframe_reader->known());
    _start_feed->set_store(_store);
    _end_feed->set_store(_store);
    return track;
}

// Connections to one signal run in the order they were made, and several pairs here rely on it.
void RangeEditor::_bind() {
    _resting.setSingleShot(true);
    _resting.setInterval(REST_MS);
    connect(&_resting, &QTimer::timeout, this, [this] { _report_positions(true); });
    // The sliders are synchronised before start_edited or end_edited goes out, so whoever listens
    // to those finds the sliders already in step with the field.
    connect(_start_var, &ObservableText::written, this, &RangeEditor::_sync_from_entries);
    connect(_start_var, &ObservableText::written, this, &RangeEditor::start_edited);
    connect(_end_var, &ObservableText::written, this, &RangeEditor::_sync_from_entries);
    connect(_end_var, &ObservableText::written, this, &RangeEditor::end_edited);
    // _snapped reads the file's duration, so it may only run with a file loaded; without one the
    // raw value goes on and the handler ignores it.
    connect(_start_slider, &SecondsSlider::moved_by_user, this,
            [this](double value) { _on_start_slider(_media ? _snapped(value) : value); });
    connect(_end_slider, &SecondsSlider::moved_by_user, this,
            [this](double value) { _on_end_slider(_media ? _snapped(value) : value); });
    // While the pointer holds a slider its moves count as moving; letting go settles the place at
    // once, without waiting for the rest timer.
    for (SecondsSlider* slider : {_start_slider, _end_slider})
        connect(slider, &SecondsSlider::sliderReleased, this, [this] { _report_positions(true); });
    connect(_full_btn, &QPushButton::clicked, this, &RangeEditor::select_full);
    // Each handle has its own feed, and settled chooses between the exact frame and the quicker
    // key frame.
    connect(this, &RangeEditor::handle_moved, this, [this](RangeHandle handle, double seconds, bool settled) {
        (handle == RangeHandle::Start ? _start_feed : _end_feed)->show(seconds, settled);
    });
    connect(_timeline, &TimelineStrip::pressed_at, this, &RangeEditor::_on_timeline_pressed);
    connect(_timeline, &TimelineStrip::dragged_to, this, [this](double seconds) {
        // The handle chosen at the press is kept for the whole drag, even when the pointer passes
        // the other one; the dragged handle then stops there.
        if (_timeline_handle)
            _move_handle(*_timeline_handle, _snapped(seconds), false);
    });
    connect(_timeline, &TimelineStrip::released, this, [this] {
        _timeline_handle.reset();
        _report_positions(true);
    });
    connect(_start_entry, &QLineEdit::returnPressed, this, [this] { _tidy_field(RangeHandle::Start); });
    connect(_end_entry, &QLineEdit::returnPressed, this, [this] { _tidy_field(RangeHandle::End); });
    // The frame times are taken over first, so that the strip, the buttons and those who hear
    // keyframes_changed already work with the final grid.
    connect(_keyframe_reader, &KeyframeReader::changed, this, [this] {
        _use_frame_times();
        _timeline->set_keyframes(keyframes().times());
        _update_keyframe_buttons();
        emit keyframes_changed();
    });
    // Only Start steps between keyframes, so moves of End leave the buttons as they are.
    connect(this, &RangeEditor::handle_moved, this, [this](RangeHandle handle) {
        if (handle == RangeHandle::Start)
            _update_keyframe_buttons();
    });
    // The filter sees keys, wheel turns and focus changes before the controls do, so it can
    // replace their own stepping with steps by frames.
    for (QObject* control : std::initializer_list<QObject*>{_start_entry, _end_entry, _start_slider, _end_slider})
        control->installEventFilter(this);
}

// The strip's time runs under the centre of the sliders' handles, from one end to the other.
void RangeEditor::_line_up_timeline() {
    QStyleOptionSlider option;
    option.initFrom(_start_slider);
    option.orientation = Qt::Horizontal;
    const QRect groove =
        _start_slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, _start_slider);
    const QRect handle =
        _start_slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, _start_slider);
    // A slider handle's centre cannot reach the groove's ends; it stops half a handle short of
    // each. With a slider 200 wide, a groove from 0 to 199 and a handle 15 wide, the left margin
    // is 7 and the right one 8. That leaves 185 for the strip, exactly the handle's travel. Taking
    // the rest of the odd width on the right keeps the sum whole. QRect::right() is the last pixel
    // inside, hence the −1.
    const int left = groove.left() + handle.width() / 2;
    const int right = _start_slider->width() - groove.right() - 1 + (handle.width() - handle.width() / 2);
    _timeline->setContentsMargins(left, 0, right, 0);
}

// The sliders, not the fields, hold the current place of a handle: a field may contain unfinished
// text or a time outside the file.
SecondsSlider* RangeEditor::_slider(RangeHandle handle) const {
    return handle == RangeHandle::Start ? _start_slider : _end_slider;
}

// Tells the event filter which handle a watched control belongs to; empty for objects that belong
// to neither.
std::optional<RangeHandle> RangeEditor::_handle_of(QObject* control) const {
    if (control == _start_entry || control == _start_slider)
        return RangeHandle::Start;
    if (control == _end_entry || control == _end_slider)
        return RangeHandle::End;
    return std::nullopt;
}

// The grid and the slider ranges come first because placing the handles at the end depends on
// them. The store and the feeds are loaded before _show_range, since its reports make the feeds
// ask for frames: a feed without its media ignores the request, and a store not yet emptied could
// answer with pictures of the previous file.
void RangeEditor::load(const MediaInfo& media, const Tools& tools) {
    _media = media;
    // A new grid starts from the rate alone; _use_frame_times replaces it once this file's index
    // is whole.
    _grid = FrameGrid(stepping_rate(media));
    const double range = std::max(media.duration, SMALLEST_SLIDER_RANGE);
    _start_slider->set_range_seconds(range);
    _end_slider->set_range_seconds(range);
    _timeline->set_duration(media.duration);
    _timeline->set_frame_rate(_grid.rate());
    // A width or height that is unknown or zero leaves the strip's aspect as it was, which also
    // avoids dividing by zero.
    if (media.width.value_or(0) > 0 && media.height.value_or(0) > 0)
        _timeline->set_picture_aspect(double(*media.width) / *media.height);
    const bool pictures = shows_frames(media);
    for (FramePreview* preview : {_start_preview, _end_preview})
        preview->setVisible(pictures);
    _viewer->clear();
    _viewer->setVisible(pictures);
    // With pictures the editor takes spare height for the viewer; without them it keeps to the
    // height of its rows.
    setSizePolicy(QSizePolicy::Preferred, pictures ? QSizePolicy::Expanding : QSizePolicy::Fixed);
    _player->load(media, tools);
    _store->load(media, tools);
    for (QPushButton* button : {_play_btn, _around_start, _around_end})
        button->setEnabled(true);
    _fit_btn->setEnabled(false);
    _side_by_side->setEnabled(pictures);
    // The keyframes' listing goes first: the note under Lossless waits for it, and the previews and
    // the strip start programs of their own that read the same file.
    if (pictures)
        _keyframe_reader->load(tools, media.path, media.duration, 0.0, media.duration);
    else
        _keyframe_reader->clear();
    _start_feed->load(media, tools);
    _end_feed->load(media, tools);
    _strip_feed->load(media, tools);
    // What was reported for the previous file must not hold back the first reports for this one.
    _reported_start = {};
    _reported_end = {};
    _show_range(0.0, media.duration);
    _update_clip_length();
}

// Fields first, so that their rules run, and sliders last, so that both end on the whole range;
// only where the handles end up is reported.
void RangeEditor::_show_range(double start, double end) {
    {
        // Each field write runs _sync_from_entries with one new and one old time. Going from 0–10
        // to 20–30, the first write would report Start and End both at 20, a range nobody asked
        // for. The pause hides such steps, and the inner block ends it before the one report
        // below.
        const QScopedValueRollback quiet(_reports_paused, true);
        _start_var->set(format_time(start));
        _end_var->set(format_time(end));
        _start_slider->set_seconds(start);
        _end_slider->set_seconds(end);
    }
    _report_positions(true);
}

void RangeEditor::select_full() {
    if (_media)
        _show_range(0.0, _media->duration);
}

// Start may not pass End: with End at 10, a drag to 12 puts the slider back to 10 and writes 10
// into the field. Writing the field then places the slider and reports the move, so _move_handle
// can call this without touching the slider first.
void RangeEditor::_on_start_slider(double value) {
    if (!_media)
        return;
    // The field write below reaches _report_positions before this function returns, so _moving has
    // to be set by now. It is kept when _move_handle has set it already: a key or the strip moves
    // the handle while its slider is not held down.
    const QScopedValueRollback moving(_moving, _moving || _start_slider->isSliderDown());
    if (value > _end_slider->seconds()) {
        value = _end_slider->seconds();
        _start_slider->set_seconds(value);
    }
    _start_var->set(format_time(value));
}

// The mirror of _on_start_slider: End stops at Start instead of pushing it along.
void RangeEditor::_on_end_slider(double value) {
    if (!_media)
        return;
    const QScopedValueRollback moving(_moving, _moving || _end_slider->isSliderDown());
    if (value < _start_slider->seconds()) {
        value = _start_slider->seconds();
        _end_slider->set_seconds(value);
    }
    _end_var->set(format_time(value));
}

// Empty if either field cannot be parsed. The times come as typed: they may lie outside the file,
// and End may be before Start, so callers clamp or compare them themselves.
std::optional<std::pair<double, double>> RangeEditor::parsed_range() const {
    const std::optional<double> start = parsed(_start_var->get());
    const std::optional<double> end = parsed(_end_var->get());
    if (!start || !end)
        return std::nullopt;
    return std::pair{*start, *end};
}

// Runs on every write to either field. Text that is not a time leaves the sliders at their last
// valid places. The fields are never rewritten here, as that would disturb the typing and start
// this function again.
void RangeEditor::_sync_from_entries() {
    if (!_media)
        return;
    if (const auto range = parsed_range()) {
        const double duration = std::max(_media->duration, 0.0);
        // In a file of 60 seconds, fields of 5 and 70 put the sliders at 5 and 60; fields of 20
        // and 10 put both at 20, as End is raised to Start. A negative duration counts as zero,
        // because std::clamp needs its lower bound not above its upper one.
        const double clamped_start = std::clamp(range->first, 0.0, duration);
        const double clamped_end = std::max(std::min(range->second, duration), clamped_start);
        _start_slider->set_seconds(clamped_start);
        _end_slider->set_seconds(clamped_end);
        // Typing counts as settled straight away; only a held slider, a repeating key or a drag on
        // the strip sets _moving.
        _report_positions(!_moving);
    }
    // Also done for text that is not a time, so that the label can say so.
    _update_clip_length();
}

// The length comes from the fields, not from the clamped sliders: 5 to 70 shows 65 seconds even in
// a file of 60.
void RangeEditor::_update_clip_length() {
    if (!_media) {
        _duration_label->setText(QStringLiteral("Clip length: —"));
        return;
    }
    const auto range = parsed_range();
    if (!range) {
        _duration_label->setText(QStringLiteral("Clip length: invalid time"));
        return;
    }
    // End before Start shows a length of zero rather than a negative one.
    const double length = std::max(range->second - range->first, 0.0);
    _duration_label->setText(QStringLiteral("Clip length: ") + format_time(length));
}

// As if the user had moved the handle's slider there, with the same rules.
void RangeEditor::_move_handle(RangeHandle handle, double seconds, bool settled) {
    if (!_media)
        return;
    // settled travels through _moving, because the report is made by the field's write, which has
    // no argument for it. The old value returns when this function ends.
    const QScopedValueRollback moving(_moving, !settled);
    const double value = std::clamp(seconds, 0.0, std::max(_media->duration, 0.0));
    if (handle == RangeHandle::Start)
        _on_start_slider(value);
    else
        _on_end_slider(value);
}

// Steps from the slider's place, so it works even when the field holds unfinished text. A step
// past either end of the file is clamped by _move_handle.
void RangeEditor::_step_frames(RangeHandle handle, int frames, bool settled) {
    _move_handle(handle, _grid.step(_slider(handle)->seconds(), frames), settled);
}

// The frame nearest to a place, or the file's end within half a frame of it: End may stand
// after the last frame, where a cut keeps all of them.
double RangeEditor::_snapped(double seconds) const {
    // At 25 frames a second half a frame is 0.02 s. In a file of 10 s, 9.985 is 0.015 from the end
    // and becomes 10, while 9.97 is 0.03 away and goes to the frame at 9.96. A file must be
    // loaded, as the duration is read without a check.
    const double duration = std::max(_media->duration, 0.0);
    if (duration - seconds < 0.5 / _grid.rate())
        return duration;
    return std::clamp(_grid.snap(seconds), 0.0, duration);
}

// A field left with a time of the file in it shows the time code of that time's frame; a time
// outside the file stays as typed, for the export to refuse.
void RangeEditor::_tidy_field(RangeHandle handle) {
    ObservableText* var = handle == RangeHandle::Start ? _start_var : _end_var;
    const std::optional<double> typed = parsed(var->get());
    if (!_media || !typed)
        return;
    if (*typed < 0.0 || *typed > _media->duration)
        return;
    const QString tidy = format_time(_snapped(*typed));
    // ObservableText::set reports even unchanged text, so writing the same time code again would
    // pass for an edit.
    if (tidy != var->get())
        var->set(tidy);
}

// The video's own frame times, once its whole index is known, in place of its rate's grid.
void RangeEditor::_use_frame_times() {
    // Happens once for each file: the reader may report changes again, but a grid that already has
    // frame times is kept. The rate is carried over because _snapped measures half a frame with
    // it. Handles already placed stay where they are; the new times count from the next step or
    // snap.
    const std::optional<KeyframeIndex>& whole = keyframes().whole();
    if (_media && whole && !whole->frame_times().empty() && !_grid.has_frame_times()) {
        _grid = FrameGrid(_grid.rate(), whole->frame_times());
        _player->set_frame_grid(_grid);
        _store->set_frame_grid(_grid);
    }
}

// Left and Right (and Up and Down) a frame, with Shift a second, Page Up and Down ten seconds,
// Home and End the file's ends. Other modifiers leave the key to the control.
bool RangeEditor::_step_by_key(RangeHandle handle, const QKeyEvent& key, bool in_field) {
    // The arrows of the numeric keypad, and on macOS all arrow keys, carry the keypad modifier,
    // which must not make them look like a key combination.
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    if (modifiers != Qt::NoModifier && modifiers != Qt::ShiftModifier)
        return false;
    // A field keeps the keys that move its cursor.
    if (in_field && (key.key() == Qt::Key_Left || key.key() == Qt::Key_Right || key.key() == Qt::Key_Home ||
                     key.key() == Qt::Key_End))
        return false;
    const bool shift = modifiers == Qt::ShiftModifier;
    // While a key is held, its repeats count as moving and get the quick pictures; the release, or
    // the rest timer, settles the place.
    const bool settled = !key.isAutoRepeat();
    const double here = _slider(handle)->seconds();
    switch (key.key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
    case Qt::Key_Right:
    case Qt::Key_Up: {
        // Returning true below keeps the key from the slider, which would otherwise add a step of
        // its own.
        const int direction = key.key() == Qt::Key_Left || key.key() == Qt::Key_Down ? -1 : 1;
        if (shift)
            _move_handle(handle, here + direction * SHIFT_STEP_SECONDS, settled);
        else
            _step_frames(handle, direction, settled);
        return true;
    }
    // Page Up goes forward in time, as Up does, and Shift makes no difference to it.
    case Qt::Key_PageUp: _move_handle(handle, here + PAGE_STEP_SECONDS, settled); return true;
    case Qt::Key_PageDown: _move_handle(handle, here - PAGE_STEP_SECONDS, settled); return true;
    // The handle still stops at the other one: with Start at 10, Home on End takes it to 10, not
    // to 0. End on the Start handle likewise stops at End's place.
    case Qt::Key_Home: _move_handle(handle, 0.0, settled); return true;
    case Qt::Key_End: _move_handle(handle, _media->duration, settled); return true;
    default: return false;
    }
}

// Returning true ends an event here; false lets the control handle it as well.
bool RangeEditor::eventFilter(QObject* watched, QEvent* event) {
    // Comes before the check for a file, so that the strip is lined up with the sliders even while
    // none is loaded.
    if (watched == _start_slider && event->type() == QEvent::Resize)
        _line_up_timeline();
    const std::optional<RangeHandle> handle = _handle_of(watched);
    if (!handle || !_media)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress:
        return _step_by_key(*handle, *static_cast<QKeyEvent*>(event), watched == _start_entry || watched == _end_entry);
    case QEvent::KeyRelease:
        // A held key also sends releases between its repeats; only the real one settles the place.
        if (!static_cast<QKeyEvent*>(event)->isAutoRepeat())
            _report_positions(true);
        return false;
    case QEvent::FocusOut: {
        // A box or menu that takes the focus for a moment does not end the typing.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if ((watched == _start_entry || watched == _end_entry) && reason != Qt::ActiveWindowFocusReason &&
            reason != Qt::PopupFocusReason)
            _tidy_field(*handle);
        return false;
    }
    case QEvent::Wheel:
        if (watched == _start_slider || watched == _end_slider) {
            // Fine wheels and touchpads send less than a notch at a time, so the remainder is
            // kept. Three turns of 50 give 50, 100 and 150: the third makes one step and leaves
            // 30. Division rounds towards zero, so −150 gives one step back and leaves −30.
            _wheel_angle += static_cast<QWheelEvent*>(event)->angleDelta().y();
            const int notches = _wheel_angle / WHEEL_NOTCH;
            _wheel_angle -= notches * WHEEL_NOTCH;
            if (notches != 0)
                _step_frames(*handle, notches, true);
            // Eaten even when no whole notch has come together, or the slider would scroll by
            // itself.
            return true;
        }
        return false;
    default: return QWidget::eventFilter(watched, event);
    }
}

// The nearer handle goes to the pressed place; the pointer then drags it until let go.
void RangeEditor::_on_timeline_pressed(double seconds) {
    if (!_media)
        return;
    const double start = _start_slider->seconds();
    const double end = _end_slider->seconds();
    const double to_start = std::abs(seconds - start);
    const double to_end = std::abs(seconds - end);
    // The tie matters when both handles stand at one place. With both at 10, a press at 5 takes
    // Start and a press at 15 takes End; the other choice could not move, as neither handle may
    // pass the other. A press exactly midway between two separate handles takes End.
    const bool start_nearer = to_start < to_end || (to_start == to_end && seconds < start);
    _timeline_handle = start_nearer ? RangeHandle::Start : RangeHandle::End;
    // Not settled yet, as the pointer is still down; released settles it.
    _move_handle(*_timeline_handle, _snapped(seconds), false);
}

const KnownKeyframes& RangeEditor::keyframes() const {
    return _keyframe_reader->known();
}

// Both the buttons' state and the step itself ask here, so a button is enabled only where a step
// has somewhere to go. The search starts from Start's slider and depends on whether the cut is
// frame accurate.
std::optional<double> RangeEditor::_keyframe_target(KeyframeStep step) const {
    if (!_media)
        return std::nullopt;
    return keyframe_step(keyframes(), _start_slider->seconds(), step, _frame_accurate, _seek_lead);
}

QPushButton* RangeEditor::keyframe_button(KeyframeStep step) const {
    return step == KeyframeStep::Previous ? _previous_keyframe : _next_keyframe;
}

// Does nothing when there is no keyframe that way, so a key may call it without looking at the
// button first. A keyframe beyond End moves Start only as far as End.
void RangeEditor::step_to_keyframe(KeyframeStep step) {
    if (const std::optional<double> target = _keyframe_target(step))
        _move_handle(RangeHandle::Start, *target, true);
}

void RangeEditor::set_frame_accurate(bool frame_accurate) {
    // The setting changes which keyframe a step leads to, so the buttons are worked out again
    // although Start has not moved.
    _frame_accurate = frame_accurate;
    _update_keyframe_buttons();
}

void RangeEditor::_update_keyframe_buttons() {
    _previous_keyframe->setEnabled(_keyframe_target(KeyframeStep::Previous).has_value());
    _next_keyframe->setEnabled(_keyframe_target(KeyframeStep::Next).has_value());
}

// The one place that emits handle_moved. It looks at both handles each time, since one write can
// move both, and lets through only what has changed.
void RangeEditor::_report_positions(bool settled) {
    if (!_media || _reports_paused)
        return;
    const double start = _start_slider->seconds();
    const double end = _end_slider->seconds();
    _timeline->set_range(start, end);
    const auto report = [&](RangeHandle handle, Reported& reported, double seconds) {
        // A place is reported again only when it goes from moving to settled. A drag to 5 emits 5
        // as moving, the rest emits 5 as settled, and further reports of 5 emit nothing until the
        // handle leaves it.
        if (seconds == reported.seconds && (reported.settled || !settled))
            return;
        // Noted before the signal goes out, so that a listener which causes another report does
        // not get the same one twice.
        reported = {seconds, settled};
        emit handle_moved(handle, seconds, settled);
    };
    report(RangeHandle::Start, _reported_start, start);
    report(RangeHandle::End, _reported_end, end);
    // Each moving report starts the wait afresh, so the timer fires only after REST_MS without
    // another, and then settles both handles. A settled report makes the wait needless.
    if (settled)
        _resting.stop();
    else
        _resting.start();
}

} // namespace velmora
