/*
 * Turns ffmpeg's raw pictures into images that own their bytes, and shows one at a time above its
 * time code. show_picture shrinks an image to the view's size in screen pixels, the view keeps it,
 * and draw_fitted centres it at paint time. The widget keeps its size with or without a picture,
 * so clearing it moves nothing around it.
 */
#include "frame_preview.h"

#include "theme.h"
#include "timecode.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace velmora {

namespace {

constexpr double PICTURE_ASPECT = 16.0 / 9.0;
constexpr int TIME_GAP = 4;

} // namespace

QImage picture_from(const RgbImage& image) {
    // QImage only borrows the bytes it is given, so copy() is what lets the result outlive the
    // RgbImage. The row length is passed because rows are packed: 101 pixels take 303 bytes, where
    // Qt would assume 304.
    return QImage(reinterpret_cast<const uchar*>(image.pixels.constData()), image.width, image.height, image.width * 3,
                  QImage::Format_RGB888)
        .copy();
}

void draw_fitted(QPainter& painter, const QRectF& area, const QImage& picture) {
    if (picture.isNull())
        return;
    const QSizeF size = QSizeF(picture.size()) / picture.devicePixelRatio();
    // Small pictures are enlarged too: a 100x100 one in a 160x90 area becomes 90x90, 35 from the
    // left.
    const QSizeF fitted = size.scaled(area.size(), Qt::KeepAspectRatio);
    const QPointF corner = area.center() - QPointF(fitted.width(), fitted.height()) / 2;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(corner, fitted), picture);
}

// Draws the picture centred in its area at the screen's own pixels.
class PictureView : public QWidget {
public:
    explicit PictureView(QWidget* parent) : QWidget(parent) {}

    void set_picture(const QImage& picture) {
        _picture = picture;
        // Set on the view's own copy, so the caller's image keeps its ratio.
        _picture.setDevicePixelRatio(devicePixelRatioF());
        update();
    }

    const QImage& picture() const { return _picture; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), SURFACE_ELEVATED);
        draw_fitted(painter, QRectF(rect()), _picture);
    }

private:
    QImage _picture;
};

FramePreview::FramePreview(const QString& object_name, const QString& accessible_name, QWidget* parent)
    : QWidget(parent), _view(new PictureView(this)), _time(make_muted_label(format_time(0.0), FONT_MONO, this)) {
    setObjectName(object_name);
    setAccessibleName(accessible_name);
    _time->setAlignment(Qt::AlignHCenter);
    // Without a time the line keeps its height.
    _time->setFixedHeight(_time->sizeHint().height());
    // The label was made with a time so that its line could be measured; it is emptied only after
    // that.
    _time->clear();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(TIME_GAP);
    column->addWidget(_view);
    column->addWidget(_time);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FramePreview::set_picture_height(int height) {
    // A height of 100 gives a width of 177.8, rounded to 178.
    _view->setFixedSize(static_cast<int>(std::lround(height * PICTURE_ASPECT)), height);
}

QSize FramePreview::picture_box() const {
    // Widget sizes are in logical pixels: 160x90 at a ratio of 1.5 asks for 240x135.
    const double ratio = _view->devicePixelRatioF();
    return {static_cast<int>(std::lround(_view->width() * ratio)),
            static_cast<int>(std::lround(_view->height() * ratio))};
}

// A picture fetched for the large viewer is scaled once to this small one's size.
void FramePreview::show_picture(const QImage& picture, double seconds) {
    const QSize box = picture_box();
    _view->set_picture(picture.width() > box.width() || picture.height() > box.height()
                           ? picture.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                           : picture);
    _time->setText(format_time(seconds));
}

void FramePreview::clear() {
    // A null image makes draw_fitted return early, leaving just the background.
    _view->set_picture({});
    _time->clear();
}

bool FramePreview::has_picture() const {
    return !_view->picture().isNull();
}

} // namespace velmora
