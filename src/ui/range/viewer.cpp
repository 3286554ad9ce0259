/*
 * Paints the preview pictures, either one over the whole widget or two in halves with a gap
 * between them. The setters store images and request a repaint, and paintEvent() picks what to
 * draw from the mode. The picture shown alone and those of the two handles are kept apart, so
 * switching modes loses neither.
 */
#include "viewer.h"

#include "frame_preview.h"
#include "theme.h"

#include <QPainter>

#include <cmath>

namespace velmora {

namespace {

constexpr int SIDE_GAP = 8;
// The viewer asks for no height: what the controls leave of the window goes to the picture, and
// the least window keeps every control whole.
constexpr QSize LEAST_SIZE{160, 0};

} // namespace

Viewer::Viewer(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("viewer"));
    setAccessibleName(QStringLiteral("Large preview"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize Viewer::minimumSizeHint() const {
    return LEAST_SIZE;
}

QSize Viewer::sizeHint() const {
    return LEAST_SIZE;
}

void Viewer::set_side_by_side(bool side_by_side) {
    if (_side_by_side == side_by_side)
        return;
    _side_by_side = side_by_side;
    update();
    emit picture_box_changed();
}

// Stores the picture twice: play later replaces only _shown, so handle_picture() still returns
// this frame.
void Viewer::show_handle_picture(RangeHandle handle, const QImage& picture) {
    (handle == RangeHandle::Start ? _start : _end) = picture;
    _shown = picture;
    update();
}

void Viewer::show_playing(const QImage& picture) {
    _shown = picture;
    update();
}

void Viewer::clear() {
    _shown = {};
    _start = {};
    _end = {};
    update();
}

const QImage& Viewer::handle_picture(RangeHandle handle) const {
    return handle == RangeHandle::Start ? _start : _end;
}

QSize Viewer::picture_box() const {
    // A widget 408 wide, side by side at a ratio of 1.5, gives (408 - 8) / 2 = 200 and so 300
    // screen pixels. The floor of 1 matters because the layout may leave the widget no height.
    const double ratio = devicePixelRatioF();
    const int width = _side_by_side ? (this->width() - SIDE_GAP) / 2 : this->width();
    return {std::max(1, static_cast<int>(std::lround(width * ratio))),
            std::max(1, static_cast<int>(std::lround(height() * ratio)))};
}

void Viewer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), SURFACE_ELEVATED);
    if (!_side_by_side) {
        draw_fitted(painter, QRectF(rect()), _shown);
        return;
    }
    const double half = (width() - SIDE_GAP) / 2.0;
    draw_fitted(painter, QRectF(0, 0, half, height()), _start);
    draw_fitted(painter, QRectF(width() - half, 0, half, height()), _end);
}

void Viewer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    emit picture_box_changed();
}

} // namespace velmora
