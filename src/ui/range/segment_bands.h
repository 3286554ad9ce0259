#pragma once

#include "segments.h"

#include <QColor>
#include <QRectF>

#include <functional>
#include <optional>
#include <vector>

class QPainter;

// The list's ranges drawn over a time axis, each in its own colour: a band along the top edge and a
// thin frame around its stretch, the selected one stronger. Apart from the strip that hosts it, so
// that any strip with a time axis can show them.
namespace velmora {

struct SegmentBands {
    std::vector<Segment> segments;
    std::optional<std::size_t> selected;
    bool cut_out = false;
};

// The colour of the range at this place in the list.
QColor segment_colour(std::size_t index);

// x_of maps a time of the file onto the area's x axis.
void paint_segment_bands(QPainter& painter, const QRectF& area, const SegmentBands& bands,
                         const std::function<double(double)>& x_of);

} // namespace velmora
