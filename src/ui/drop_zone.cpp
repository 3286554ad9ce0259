/*
 * Turns left presses and file drops on a frame into the signals clicked and dropped, and leaves
 * picking and loading to the receiver. The highlight goes on when a drag with URLs enters and off
 * when it leaves. A drop does not clear it: whoever receives dropped has to call
 * set_highlighted(false).
 */
#include "drop_zone.h"

#include "theme.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>

namespace velmora {

DropZone::DropZone(QWidget* parent) : QFrame(parent) {
    // Named before the first set_highlighted, which passes the object name to the style sheet.
    setObjectName(QStringLiteral("drop_zone"));
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    set_highlighted(false);
}

void DropZone::set_highlighted(bool highlighted) {
    setStyleSheet(frame_style(objectName(), highlighted ? BORDER : SURFACE_ELEVATED, CORNER_RADIUS));
}

// Other buttons keep the frame's usual handling.
void DropZone::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        event->accept();
        emit clicked();
        return;
    }
    QFrame::mousePressEvent(event);
}

void DropZone::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    set_highlighted(true);
}

void DropZone::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void DropZone::dragLeaveEvent(QDragLeaveEvent*) {
    set_highlighted(false);
}

void DropZone::dropEvent(QDropEvent* event) {
    event->acceptProposedAction();
    emit dropped(event->mimeData()->urls());
}

} // namespace velmora
