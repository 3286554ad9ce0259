#include "timeline_strip.h"

#include "theme.h"

#include <QMouseEvent>
#include <QPainter>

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
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void TimelineStrip::set_duration(double seconds) {
    _duration = std::max(seconds, 0.0);
    update();
}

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
    const std::pair axis(contentsRect(), _duration);
    if (_ticks_placed_for == axis)
        return _tick_columns;
    _ticks_placed_for = axis;
    _tick_columns.clear();
    for (const double time : _keyframes) {
        const int column = static_cast<int>(std::lround(_x_of(time)));
        if (_tick_columns.empty() || _tick_columns.back() != column)
            _tick_columns.push_back(column);
    }
    return _tick_columns;
}

void TimelineStrip::set_segments(SegmentBands bands) {
    _bands = std::move(bands);
    update();
}

void TimelineStrip::set_range(double start, double end) {
    _start = start;
    _end = end;
    update();
}

void TimelineStrip::set_picture_aspect(double aspect) {
    _aspect = aspect > 0.0 && std::isfinite(aspect) ? aspect : 16.0 / 9.0;
}

int TimelineStrip::thumbnail_count() const {
    const QRect area = contentsRect();
    if (area.height() <= 0)
        return 0;
    return std::max(1, static_cast<int>(area.width() / (area.height() * _aspect)));
}

QSize TimelineStrip::thumbnail_box() const {
    const int count = thumbnail_count();
    if (count == 0)
        return {};
    const double ratio = devicePixelRatioF();
    const QRect area = contentsRect();
    return {std::max(1, static_cast<int>(area.width() * ratio / count)),
            std::max(1, static_cast<int>(area.height() * ratio))};
}

void TimelineStrip::begin_thumbnails() {
    _waveform.reset();
    _thumbnails.assign(std::size_t(thumbnail_count()), QImage());
    update();
}

void TimelineStrip::set_thumbnail(int index, const QImage& picture) {
    if (index < 0 || std::size_t(index) >= _thumbnails.size())
        return;
    _thumbnails[std::size_t(index)] = picture;
    _thumbnails[std::size_t(index)].setDevicePixelRatio(devicePixelRatioF());
    update();
}

int TimelineStrip::thumbnails_shown() const {
    return static_cast<int>(
        std::count_if(_thumbnails.begin(), _thumbnails.end(), [](const QImage& picture) { return !picture.isNull(); }));
}

void TimelineStrip::set_waveform(Waveform waveform) {
    _thumbnails.clear();
    _waveform = std::move(waveform);
    update();
}

void TimelineStrip::clear() {
    _thumbnails.clear();
    _waveform.reset();
    update();
}

double TimelineStrip::_seconds_at(double x) const {
    const QRect area = contentsRect();
    if (area.width() <= 0)
        return 0.0;
    return std::clamp((x - area.left()) / area.width(), 0.0, 1.0) * _duration;
}

double TimelineStrip::_x_of(double seconds) const {
    const QRect area = contentsRect();
    const double fraction = _duration > 0.0 ? std::clamp(seconds / _duration, 0.0, 1.0) : 0.0;
    return area.left() + fraction * area.width();
}

QRectF TimelineStrip::_slot(int index) const {
    const QRect area = contentsRect();
    const double width = double(area.width()) / double(_thumbnails.size());
    return {area.left() + index * width, double(area.top()), width, double(area.height())};
}

void TimelineStrip::_paint_thumbnails(QPainter& painter) const {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int i = 0; i < int(_thumbnails.size()); ++i) {
        const QImage& picture = _thumbnails[std::size_t(i)];
        if (picture.isNull())
            continue;
        const QRectF slot = _slot(i);
        const QSizeF fitted =
            (QSizeF(picture.size()) / picture.devicePixelRatio()).scaled(slot.size(), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(slot.center() - QPointF(fitted.width(), fitted.height()) / 2, fitted), picture);
    }
}

// Each column of pixels shows the loudest of the spans it covers, as a bar around the middle.
void TimelineStrip::_paint_waveform(QPainter& painter) const {
    const std::vector<float>& peaks = _waveform->peaks;
    const QRect area = contentsRect();
    if (peaks.empty() || area.width() <= 0)
        return;
    const int middle = area.top() + area.height() / 2;
    const auto count = double(peaks.size());
    painter.setPen(Qt::NoPen);
    painter.setBrush(ACCENT);
    for (int x = 0; x < area.width(); ++x) {
        const auto from = std::size_t(std::floor(x * count / area.width()));
        const auto to = std::max(from + 1, std::size_t(std::floor((x + 1) * count / area.width())));
        const float peak = *std::max_element(peaks.begin() + std::ptrdiff_t(from),
                                             peaks.begin() + std::ptrdiff_t(std::min(to, peaks.size())));
        const int half = std::max(1, static_cast<int>(std::lround(peak * area.height() / 2.0)));
        painter.drawRect(QRect(area.left() + x, middle - half, 1, 2 * half));
    }
}

void TimelineStrip::_paint_range(QPainter& painter) const {
    if (!(_duration > 0.0))
        return;
    const double start = _x_of(_start);
    const double end = _x_of(std::max(_end, _start));
    painter.fillRect(QRectF(QPointF(0, 0), QPointF(start, height())), OUTSIDE_RANGE);
    painter.fillRect(QRectF(QPointF(end, 0), QPointF(width(), height())), OUTSIDE_RANGE);
    for (const double x : {start, end})
        painter.fillRect(QRectF(x - RANGE_EDGE_WIDTH / 2.0, 0, RANGE_EDGE_WIDTH, height()), ACCENT);
}

void TimelineStrip::_paint_keyframes(QPainter& painter) const {
    const int top = height() - TICK_HEIGHT;
    for (const int x : _ticks()) {
        painter.fillRect(QRect(x - 1, top - 1, 3, TICK_HEIGHT + 1), KEYFRAME_TICK_EDGE);
        painter.fillRect(QRect(x, top, 1, TICK_HEIGHT), KEYFRAME_TICK);
    }
}

void TimelineStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), SURFACE_ELEVATED);
    if (_waveform)
        _paint_waveform(painter);
    else
        _paint_thumbnails(painter);
    _paint_range(painter);
    // Over the dimming outside the range, so that every range of the list shows.
    if (_duration > 0.0)
        paint_segment_bands(painter, contentsRect(), _bands, [this](double seconds) { return _x_of(seconds); });
    _paint_keyframes(painter);
}

void TimelineStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    emit thumbnail_layout_changed();
}

void TimelineStrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    emit pressed_at(_seconds_at(event->position().x()));
}

void TimelineStrip::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton)
        emit dragged_to(_seconds_at(event->position().x()));
}

void TimelineStrip::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        emit released();
}

} // namespace velmora
