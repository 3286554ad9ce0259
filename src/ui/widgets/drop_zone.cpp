/*
 * Turns presses and file drags into the clicked and dropped signals and leaves the loading to
 * whoever connects to them. The predicate given at construction decides which drags are taken, on
 * entry and again at each move. The label sizes the zone: least_height() and fit_height() read it,
 * so set_label() has to run before either.
 */
#include "drop_zone.h"

#include "theme.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace velmora {

namespace {

constexpr int LABEL_GAP = 36;

} // namespace

DropZone::DropZone(std::function<bool(const QList<QUrl>&)> accepts, QWidget* parent)
    : QFrame(parent), _accepts(std::move(accepts)) {
    setObjectName(QStringLiteral("drop_zone"));
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    set_highlighted(false);
    setFixedHeight(FULL_HEIGHT);
}

void DropZone::set_label(QLabel* label) {
    _label = label;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, LABEL_GAP, 0, 0);
    column->addWidget(label, 0, Qt::AlignHCenter | Qt::AlignTop);
    column->addStretch(1);
}

int DropZone::least_height() const {
    return _label->sizeHint().height() + 2 * PAD;
}

void DropZone::fit_height(int height) {
    setFixedHeight(height);
    // With a label 40 high, a zone of 140 gives min(36, 50), so 36 above and 64 below; a zone of
    // 80 gives min(36, 20), so 20 on both sides.
    const int centred_gap = (height - _label->sizeHint().height()) / 2;
    layout()->setContentsMargins(0, std::min(LABEL_GAP, centred_gap), 0, 0);
}

void DropZone::set_highlighted(bool highlighted) {
    setStyleSheet(frame_style(objectName(), highlighted ? BORDER : SURFACE_ELEVATED, CORNER_RADIUS));
}

void DropZone::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        event->accept();
        emit clicked();
        return;
    }
    QFrame::mousePressEvent(event);
}

void DropZone::dragEnterEvent(QDragEnterEvent* event) {
    if (!_accepts(event->mimeData()->urls())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    set_highlighted(true);
}

void DropZone::dragMoveEvent(QDragMoveEvent* event) {
    if (_accepts(event->mimeData()->urls()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void DropZone::dragLeaveEvent(QDragLeaveEvent*) {
    set_highlighted(false);
}

// The URLs are not put to _accepts again here, as the drag events before the drop have done so.
void DropZone::dropEvent(QDropEvent* event) {
    event->acceptProposedAction();
    emit dropped(event->mimeData()->urls());
}

} // namespace velmora
