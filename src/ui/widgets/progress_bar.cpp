#include "progress_bar.h"

#include <QPainter>

namespace velmora {

ProgressBar::ProgressBar(const QColor& text_over_filled, const QColor& text_over_empty, QWidget* parent)
    : QProgressBar(parent), _over_filled(text_over_filled), _over_empty(text_over_empty) {}

// The style draws the bar, its own text left invisible by the style sheet; the text comes on top.
void ProgressBar::paintEvent(QPaintEvent* event) {
    QProgressBar::paintEvent(event);
    if (!isTextVisible() || maximum() <= minimum())
        return;
    const double fraction = double(value() - minimum()) / double(maximum() - minimum());
    const QRect whole = rect();
    QRect filled = whole;
    filled.setWidth(static_cast<int>(whole.width() * fraction));
    QPainter painter(this);
    painter.setFont(font());
    painter.setClipRect(filled);
    painter.setPen(_over_filled);
    painter.drawText(whole, Qt::AlignCenter, text());
    painter.setClipRect(whole.adjusted(filled.width(), 0, 0, 0));
    painter.setPen(_over_empty);
    painter.drawText(whole, Qt::AlignCenter, text());
}

} // namespace velmora
