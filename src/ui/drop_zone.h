#pragma once

#include <QFrame>
#include <QList>
#include <QUrl>

namespace velmora {

// The framed area that takes dropped files and, on a primary-button press on itself or its text,
// asks for a file to be picked. It fills with BORDER while files are dragged over it.
class DropZone : public QFrame {
    Q_OBJECT
public:
    explicit DropZone(QWidget* parent = nullptr);

    void set_highlighted(bool highlighted);

signals:
    void clicked();
    void dropped(const QList<QUrl>& urls);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

} // namespace velmora
