/*
 * Maps a range of seconds onto the integer steps of a QSlider and keeps the exact seconds beside
 * them. set_seconds writes the seconds first and derives the step; mouse and key events go the
 * other way, through _as_user_move, which derives the seconds from the step and reports them.
 */
#include "seconds_slider.h"

#include <QMouseEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

// Fine enough that a pixel of any slider width maps onto distinct positions.
constexpr int STEPS = 100000;

} // namespace

SecondsSlider::SecondsSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(0, STEPS);
    setSingleStep(0);
    setPageStep(0);
    setFocusPolicy(Qt::StrongFocus);
}

void SecondsSlider::set_range_seconds(double maximum) {
    _maximum = std::max(maximum, 0.0);
    // Setting the same seconds again clamps them to the new maximum and finds their new step: 50 s
    // is step 50000 of 100 s but 25000 of 200 s.
    set_seconds(_seconds);
}

void SecondsSlider::set_seconds(double seconds) {
    _seconds = std::clamp(seconds, 0.0, _maximum);
    const QSignalBlocker quiet(this);
    setValue(_step_for(_seconds));
}

// Compares the step before and after the event. An event that leaves it alone also leaves _seconds
// alone, so a mere click on the handle doesn't round an exact time to a step.
template <typename Action> void SecondsSlider::_as_user_move(Action action) {
    const int before = value();
    action();
    if (value() == before)
        return;
    _seconds = _seconds_for(value());
    emit moved_by_user(_seconds);
}

void SecondsSlider::mousePressEvent(QMouseEvent* event) {
    _as_user_move([&] {
        if (event->button() == Qt::LeftButton)
            _jump_to_pointer(event->position().toPoint());
        QSlider::mousePressEvent(event);
    });
}

void SecondsSlider::mouseMoveEvent(QMouseEvent* event) {
    _as_user_move([&] { QSlider::mouseMoveEvent(event); });
}

void SecondsSlider::keyPressEvent(QKeyEvent* event) {
    _as_user_move([&] { QSlider::keyPressEvent(event); });
}

// Puts the handle under the pointer, so that the press that follows grabs it for dragging.
void SecondsSlider::_jump_to_pointer(const QPoint& position) {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    if (handle.contains(position))
        return;
    // The handle's left edge travels the groove less one handle width, and taking off half a
    // handle centres it on the pointer. Groove 210 and handle 10, pressed at 105: offset 100 of
    // 200, the middle step.
    const int span = groove.width() - handle.width();
    const int offset = position.x() - groove.x() - handle.width() / 2;
    setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), offset, span, option.upsideDown));
}

int SecondsSlider::_step_for(double seconds) const {
    // An empty range has one position, and dividing by it must be avoided.
    if (_maximum <= 0.0)
        return 0;
    return static_cast<int>(std::lround(seconds / _maximum * STEPS));
}

double SecondsSlider::_seconds_for(int step) const {
    return _maximum * step / STEPS;
}

} // namespace velmora
