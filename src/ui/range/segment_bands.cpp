/*
 * Draws each range as a tinted stretch with a solid band on top and a frame, in list order, so
 * later ranges lie over earlier ones. The caller's x_of places the times; the painter's state is
 * saved and restored around the work.
 */
#include "segment_bands.h"

#include "theme.h"

#include <QPainter>

#include <array>

namespace velmora {

namespace {

constexpr double BAND_HEIGHT = 5.0;

} // namespace

// Colours repeat once the palette is used up, so the index may be any size.
QColor segment_colour(std::size_t index) {
    return SEGMENT_COLOURS[index % SEGMENT_COLOURS.size()];
}

void paint_segment_bands(QPainter& painter, const QRectF& area, const SegmentBands& bands,
                         const std::function<double(double)>& x_of) {
    painter.save();
    painter.setClipRect(area);
    for (std::size_t at = 0; at < bands.segments.size(); ++at) {
        const Segment& segment = bands.segments[at];
        const double left = x_of(segment.start);
        // A range too short to see at this scale still gets one unit of width.
        const double right = std::max(x_of(segment.end), left + 1.0);
        QColor colour = segment_colour(at);
        const bool chosen = bands.selected == at;
        // What is cut out is crossed through.
        QColor fill = colour;
        fill.setAlpha(bands.cut_out ? 110 : (chosen ? 70 : 40));
        painter.fillRect(QRectF(left, area.top(), right - left, area.height()), fill);
        painter.fillRect(QRectF(left, area.top(), right - left, BAND_HEIGHT), colour);
        colour.setAlpha(chosen ? 255 : 160);
        painter.setPen(QPen(colour, chosen ? 2.0 : 1.0));
        painter.setBrush(Qt::NoBrush);
        // The half-unit inset keeps a one-wide outline inside the stretch.
        painter.drawRect(QRectF(left, area.top(), right - left, area.height()).adjusted(0.5, 0.5, -0.5, -0.5));
        if (bands.cut_out)
            painter.drawLine(QPointF(left, area.bottom()), QPointF(right, area.top()));
    }
    painter.restore();
}

} // namespace velmora
