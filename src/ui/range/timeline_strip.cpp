/*
 * Draws one stretch of a file's time axis as thumbnails or a waveform, with the range, keyframes
 * and play head on top, and turns mouse input into times and pans. Painting and pointer handling
 * share the view start and length, which _x_of and _seconds_at use to convert between seconds and
 * pixels. Zooming, panning and fitting go through set_view, which bounds the view and emits
 * view_changed so that StripFeed can supply matching pictures or sound. A duration has to be set
 * before the view can move, and begin_thumbnails lays out the places that set_thumbnail then
 * fills.
 */
#include "timeline_strip.h"

#include "theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

constexpr int RANGE_EDGE_WIDTH = 2;
constexpr int TICK_HEIGHT = 6;

} // namespace

TimelineStrip::TimelineStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("timeline"));
    setAccessibleName(QStringLiteral("Timeline"));
    setToolTip(QStringLiteral("Click to move the nearer handle. Ctrl+wheel or +/− zooms, the wheel or a "
                              "right-button drag pans."));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

// Shows the whole new duration without emitting view_changed, so whoever loads the file has to
// start the new pictures itself. Thumbnails kept from earlier views go, because their times belong
// to the former axis.
void TimelineStrip::set_duration(double seconds) {
    _duration = std::max(seconds, 0.0);
    _view_start = 0.0;
    _view_length = _duration;
    _old_thumbnails.clear();
    _ticks_placed_for.reset();
    update();
}

void TimelineStrip::set_frame_rate(double rate) {
    // The rate is a divisor in _least_length, so zero, negative or non-finite rates are replaced
    // here.
    _rate = rate > 0.0 && std::isfinite(rate) ? rate : 100.0;
}

// A frame every FRAME_PIXELS pixels, and never less than a millisecond.
double TimelineStrip::_least_length() const {
    const double width = std::max(contentsRect().width(), 1);
    // A strip 1000 pixels wide at 25 frames a second may shrink to 40 / FRAME_PIXELS seconds. The
    // outer min keeps the result within the duration, since set_view and zoom use it as the lower
    // bound of a clamp whose upper bound is the duration.
    return std::min(std::max(width / FRAME_PIXELS / _rate, 0.001), _duration);
}

void TimelineStrip::set_view(double start, double length) {
    // The length is bounded first because the room left for the start depends on it: in a file of
    // 100 seconds, a view of 20 seconds asked for at 95 starts at 80.
    const double bounded = std::clamp(length, _least_length(), _duration);
    const double first = std::clamp(start, 0.0, _duration - bounded);
    // Pushing against either end of the file changes nothing, so no signal goes out and no rebuild
    // is set off.
    if (first == _view_start && bounded == _view_length)
        return;
    _view_start = first;
    _view_length = bounded;
    _ticks_placed_for.reset();
    update();
    emit view_changed();
}

void TimelineStrip::zoom(double factor, double around) {
    // Written as negations so that NaN is turned away too; a view of no length would also be
    // divided by below.
    if (!(factor > 0.0) || !(_view_length > 0.0))
        return;
    // The length is bounded before the start is worked out, so the time at "around" keeps its
    // place even at the zoom limit. With 0 to 100 shown, a factor of 2 around 25 gives a length of
    // 50 and a start of 12.5, and 25 is still a quarter of the way along.
    const double length = std::clamp(_view_length / factor, _least_length(), _duration);
    const double share = (around - _view_start) / _view_length;
    set_view(around - share * length, length);
}

void TimelineStrip::zoom_around_middle(double factor) {
    zoom(factor, _view_start + _view_length / 2);
}

void TimelineStrip::fit() {
    set_view(0.0, _duration);
}

// The times must be in ascending order: _ticks searches them by halves and compares each column
// only with the one before. The placed ticks are dropped by hand because their key covers the area
// and the view, not the times.
void TimelineStrip::set_keyframes(std::vector<double> times) {
    _keyframes = std::move(times);
    _ticks_placed_for.reset();
    update();
}

int TimelineStrip::keyframe_ticks() const {
    return int(_ticks().size());
}

// A long file has far more keyframes than the strip has pixels: painting stays one tick a column.
const std::vector<int>& TimelineStrip::_ticks() const {
    // Everything a column depends on apart from the keyframes themselves; while it is unchanged,
    // repaints reuse the columns.
    const std::tuple axis(contentsRect(), _view_start, _view_length);
    if (_ticks_placed_for == axis)
        return _tick_columns;
    _ticks_placed_for = axis;
    _tick_columns.clear();
    // Both bounds include a keyframe that lies exactly on an end of the view.
    const auto first = std::ranges::lower_bound(_keyframes, _view_start);
    const auto last = std::ranges::upper_bound(_keyframes, _view_start + _view_length);
    for (auto time = first; time != last; ++time) {
        const int column = static_cast<int>(std::lround(_x_of(*time)));
        // Keyframes at 10.2, 10.4 and 10.6 pixels round to 10, 10 and 11 and leave two ticks.
        if (_tick_columns.empty() || _tick_columns.back() != column)
            _tick_columns.push_back(column);
    }
    return _tick_columns;
}

void TimelineStrip::set_range(double start, double end) {
    _start = start;
    _end = end;
    update();
}

void TimelineStrip::set_play_head(double seconds) {
    _play_head = seconds;
    update();
}

void TimelineStrip::set_picture_aspect(double aspect) {
    // The aspect is a divisor in thumbnail_count, so it has to stay positive. Setting it neither
    // repaints nor signals; it counts from the next layout on.
    _aspect = aspect > 0.0 && std::isfinite(aspect) ? aspect : 16.0 / 9.0;
}

int TimelineStrip::thumbnail_count() const {
    const QRect area = contentsRect();
    if (area.height() <= 0)
        return 0;
    // At 1000 by 50 pixels and 16:9 a picture is about 88.9 wide, so 11 fit. A strip narrower than
    // one picture still gets one place.
    return std::max(1, static_cast<int>(area.width() / (area.height() * _aspect)));
}

QSize TimelineStrip::thumbnail_box() const {
    const int count = thumbnail_count();
    if (count == 0)
        return {};
    const double ratio = devicePixelRatioF();
    const QRect area = contentsRect();
    // In device pixels, so that pictures stay sharp on a scaled screen: 11 places on 1000 by 50 at
    // a ratio of 2 give 181 by 100.
    return {std::max(1, static_cast<int>(area.width() * ratio / count)),
            std::max(1, static_cast<int>(area.height() * ratio))};
}

void TimelineStrip::begin_thumbnails() {
    _waveform.reset();
    // Loaded pictures keep their own times and go on standing in for the new view. Several quick
    // zooms can add to this store before one view is complete.
    for (Thumbnail& thumbnail : _thumbnails)
        if (!thumbnail.picture.isNull())
            _old_thumbnails.push_back(std::move(thumbnail));
    const auto count = std::size_t(thumbnail_count());
    _thumbnails.assign(count, {});
    // Both ends come from the index instead of a running sum, so neighbours share exactly the same
    // edge. A view from 20 to 60 with 4 places gives 20 to 30, 30 to 40 and so on.
    for (std::size_t i = 0; i < count; ++i)
        _thumbnails[i] = {_view_start + _view_length * double(i) / double(count),
                          _view_start + _view_length * double(i + 1) / double(count),
                          {}};
    update();
}

void TimelineStrip::set_thumbnail(int index, const QImage& picture) {
    // An index outside the current layout is ignored, as the number of places may have changed
    // since the picture was asked for.
    if (index < 0 || std::size_t(index) >= _thumbnails.size())
        return;
    Thumbnail& thumbnail = _thumbnails[std::size_t(index)];
    thumbnail.picture = picture;
    // Lets painting turn the picture's device pixels back into the strip's own units.
    thumbnail.picture.setDevicePixelRatio(devicePixelRatioF());
    // Once the stretch shown is whole, what was shown before has nothing left to fill.
    if (thumbnails_shown() == int(_thumbnails.size()))
        _old_thumbnails.clear();
    update();
}

int TimelineStrip::thumbnails_shown() const {
    return static_cast<int>(std::count_if(_thumbnails.begin(), _thumbnails.end(),
                                          [](const Thumbnail& thumbnail) { return !thumbnail.picture.isNull(); }));
}

void TimelineStrip::set_waveform(Waveform waveform) {
    _thumbnails.clear();
    _waveform = std::move(waveform);
    update();
}

void TimelineStrip::clear() {
    _thumbnails.clear();
    _old_thumbnails.clear();
    _waveform.reset();
    update();
}

double TimelineStrip::_seconds_at(double x) const {
    const QRect area = contentsRect();
    if (area.width() <= 0)
        return 0.0;
    // Positions beyond the strip give the nearest end of the view, so a drag that leaves the
    // widget still yields a time inside it.
    return _view_start + std::clamp((x - area.left()) / area.width(), 0.0, 1.0) * _view_length;
}

double TimelineStrip::_x_of(double seconds) const {
    const QRect area = contentsRect();
    const double fraction = _view_length > 0.0 ? (seconds - _view_start) / _view_length : 0.0;
    // Times outside the view may land up to one width beyond either side, which keeps them off the
    // strip while bounding the coordinates. For a view from 10 to 30 on 500 pixels, 15 lands 125
    // from the left, and 100 is held at 1000.
    return area.left() + std::clamp(fraction, -1.0, 2.0) * area.width();
}

// Each thumbnail in the place of its own stretch of time, so that those of another zoom stand
// where their times are until the new ones come.
void TimelineStrip::_paint_thumbnails(QPainter& painter) const {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.save();
    // Pictures from another zoom can reach past the contents.
    painter.setClipRect(contentsRect());
    const QRect area = contentsRect();
    // Older pictures are drawn first, so new ones cover them as they arrive.
    for (const std::vector<Thumbnail>* row : {&_old_thumbnails, &_thumbnails}) {
        for (const Thumbnail& thumbnail : *row) {
            if (thumbnail.picture.isNull())
                continue;
            // QRect::bottom() is the last row inside the area, hence the added one.
            const QRectF slot(QPointF(_x_of(thumbnail.from), area.top()),
                              QPointF(_x_of(thumbnail.to), area.bottom() + 1));
            // The picture keeps its proportions and is centred in its slot: one of 90 by 50 stays
            // that size in a slot of 180 by 50 after zooming in twofold.
            const QSizeF fitted = (QSizeF(thumbnail.picture.size()) / thumbnail.picture.devicePixelRatio())
                                      .scaled(slot.size(), Qt::KeepAspectRatio);
            painter.drawImage(QRectF(slot.center() - QPointF(fitted.width(), fitted.height()) / 2, fitted),
                              thumbnail.picture);
        }
    }
    painter.restore();
}

// The loudest and the mean level of the spans a column of pixels covers, the range of spans
// that lie under it of the waveform's own stretch; none where the stretch does not reach.
std::optional<std::pair<float, float>> TimelineStrip::_levels_at(int x) const {
    // Needs a waveform with at least one peak, which _paint_waveform checks; with none, the size
    // minus one below would wrap around.
    const Waveform& wave = *_waveform;
    // A length of zero marks a waveform of the whole file.
    const double length = wave.length > 0.0 ? wave.length : _duration;
    const double from_seconds = _seconds_at(contentsRect().left() + x);
    const double to_seconds = _seconds_at(contentsRect().left() + x + 1);
    if (!(length > 0.0) || to_seconds < wave.start || from_seconds > wave.start + length)
        return std::nullopt;
    const auto count = double(wave.peaks.size());
    const auto span = [&](double seconds) { return std::clamp((seconds - wave.start) / length * count, 0.0, count); };
    // At least one span is always read, even where a column is narrower than a span. With 4096
    // spans over 100 seconds, a column from 50.0 to 50.1 covers spans 2048 to 2052.
    const auto from = std::min(std::size_t(span(from_seconds)), wave.peaks.size() - 1);
    const auto to = std::clamp(std::size_t(std::ceil(span(to_seconds))), from + 1, wave.peaks.size());
    float peak = 0.0f;
    float mean = 0.0f;
    for (std::size_t i = from; i < to; ++i) {
        peak = std::max(peak, wave.peaks[i]);
        // The highest of the mean levels is taken, not their average; spans without a mean count
        // as zero.
        mean = std::max(mean, i < wave.rms.size() ? wave.rms[i] : 0.0f);
    }
    return std::pair(peak, mean);
}

// Each column shows the loudest moment under it as a bar around the middle, and inside it the
// mean level, both on the scale of decibels.
void TimelineStrip::_paint_waveform(QPainter& painter) const {
    const QRect area = contentsRect();
    if (_waveform->peaks.empty() || area.width() <= 0)
        return;
    const int middle = area.top() + area.height() / 2;
    const auto half_of = [&](float level) {
        // Never below one pixel, so silence still draws a thin line. A scaled level of 0.5 on a
        // height of 60 gives 15, a bar of 30.
        return std::max(1, static_cast<int>(std::lround(level_on_scale(level) * area.height() / 2.0)));
    };
    for (int x = 0; x < area.width(); ++x) {
        const std::optional<std::pair<float, float>> levels = _levels_at(x);
        if (!levels)
            continue;
        const int peak = half_of(levels->first);
        painter.fillRect(QRect(area.left() + x, middle - peak, 1, 2 * peak), ACCENT);
        if (levels->second > 0.0f) {
            const int mean = half_of(levels->second);
            painter.fillRect(QRect(area.left() + x, middle - mean, 1, 2 * mean), WAVEFORM_MEAN);
        }
    }
}

void TimelineStrip::_paint_range(QPainter& painter) const {
    if (!(_duration > 0.0))
        return;
    // Held to the widget because _x_of can answer beyond it. A range wholly before the view puts
    // both edges at 0, and the second fill shades the full width. An end before the start is
    // treated as an empty range at the start.
    const double start = std::clamp(_x_of(_start), 0.0, double(width()));
    const double end = std::clamp(_x_of(std::max(_end, _start)), 0.0, double(width()));
    painter.fillRect(QRectF(QPointF(0, 0), QPointF(start, height())), OUTSIDE_RANGE);
    painter.fillRect(QRectF(QPointF(end, 0), QPointF(width(), height())), OUTSIDE_RANGE);
    // A zoomed strip draws only the edges inside the stretch it shows.
    for (const double seconds : {_start, std::max(_end, _start)}) {
        if (seconds < _view_start || seconds > _view_start + _view_length)
            continue;
        const double x = _x_of(seconds);
        painter.fillRect(QRectF(x - RANGE_EDGE_WIDTH / 2.0, 0, RANGE_EDGE_WIDTH, height()), ACCENT);
    }
}

void TimelineStrip::_paint_keyframes(QPainter& painter) const {
    const int top = height() - TICK_HEIGHT;
    for (const int x : _ticks()) {
        painter.fillRect(QRect(x - 1, top - 1, 3, TICK_HEIGHT + 1), KEYFRAME_TICK_EDGE);
        painter.fillRect(QRect(x, top, 1, TICK_HEIGHT), KEYFRAME_TICK);
    }
}

void TimelineStrip::_paint_play_head(QPainter& painter) const {
    if (_play_head < _view_start || _play_head > _view_start + _view_length || !(_duration > 0.0))
        return;
    const double x = _x_of(_play_head);
    painter.fillRect(QRectF(x - 0.5, 0, 1.0, height()), PLAY_HEAD);
}

void TimelineStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), SURFACE_ELEVATED);
    if (_waveform)
        _paint_waveform(painter);
    else
        _paint_thumbnails(painter);
    // The shade goes over the picture or waveform, and the ticks and play head come after it so
    // that they are not dimmed.
    _paint_range(painter);
    _paint_keyframes(painter);
    _paint_play_head(painter);
}

void TimelineStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    emit thumbnail_layout_changed();
}

void TimelineStrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton) {
        // The view start at the press is kept with the pointer position, as the fixed origin of
        // the whole drag.
        _pan_from = std::pair(event->position().x(), _view_start);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    emit pressed_at(_seconds_at(event->position().x()));
}

void TimelineStrip::mouseMoveEvent(QMouseEvent* event) {
    if (_pan_from && contentsRect().width() > 0) {
        // Measured from the press, not from the last event, so being held at an end of the file
        // adds up no error. With 20 seconds on 500 pixels, dragging 100 to the right moves the
        // view 4 seconds earlier.
        const double moved = (event->position().x() - _pan_from->first) / contentsRect().width();
        set_view(_pan_from->second - moved * _view_length, _view_length);
        return;
    }
    if (event->buttons() & Qt::LeftButton)
        emit dragged_to(_seconds_at(event->position().x()));
}

void TimelineStrip::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton)
        _pan_from.reset();
    else if (event->button() == Qt::LeftButton)
        emit released();
}

// Ctrl+wheel zooms around the pointer, a notch by a quarter; the wheel alone pans a zoomed strip.
void TimelineStrip::wheelEvent(QWheelEvent* event) {
    // A usual wheel notch is 120 units; finer devices send fractions, which zoom and pan in
    // proportion. One notch up and one down cancel out, as 1.25 times 0.8 is 1.
    const double notches = event->angleDelta().y() / 120.0;
    if (event->modifiers() & Qt::ControlModifier) {
        zoom(std::pow(1.25, notches), _seconds_at(event->position().x()));
        event->accept();
        return;
    }
    if (!zoomed())
        return QWidget::wheelEvent(event);
    // One notch up moves the view a tenth of its length earlier.
    set_view(_view_start - notches * _view_length / 10, _view_length);
    event->accept();
}

} // namespace velmora
