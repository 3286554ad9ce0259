#pragma once

#include <QSlider>

namespace velmora {

// A horizontal slider over a continuous range of seconds. Positions set by the program are kept
// exactly and never reported; only the user's moves (a press on the track, which jumps to the
// pointer, a drag, Home and End) emit moved_by_user. It has no steps of its own, which would be
// a share of the file's length: the range editor steps by frames and seconds.
class SecondsSlider : public QSlider {
    Q_OBJECT
public:
    explicit SecondsSlider(QWidget* parent = nullptr);

    double maximum_seconds() const { return _maximum; }
    double seconds() const { return _seconds; }

    // Keeps the position within the new range.
    void set_range_seconds(double maximum);
    void set_seconds(double seconds);

signals:
    void moved_by_user(double seconds);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    template <typename Action> void _as_user_move(Action action);
    void _jump_to_pointer(const QPoint& position);
    int _step_for(double seconds) const;
    double _seconds_for(int step) const;

    double _maximum = 100.0;
    double _seconds = 0.0;
};

} // namespace velmora
