#pragma once

#include <QFrame>
#include <QList>
#include <QUrl>

#include <functional>

class QLabel;

namespace velmora {

// The framed area that takes dropped files and, on a primary-button press on itself or its text,
// asks for a file to be picked. It fills with BORDER while files are dragged over it.
class DropZone : public QFrame {
    Q_OBJECT
public:
    static constexpr int FULL_HEIGHT = 140;

    // The zone takes a drag only when accepts says yes to its items; a refused drag goes on to
    // the zone's parent.
    DropZone(std::function<bool(const QList<QUrl>&)> accepts, QWidget* parent);

    // The zone's text, at the top centre with a gap of 36 above it and at least as much below.
    void set_label(QLabel* label);
    void set_highlighted(bool highlighted);
    // Sets the zone's height, FULL_HEIGHT or less down to least_height(). Below the text's usual
    // gaps the text is centred, with equal gaps of at least PAD.
    void fit_height(int height);
    int least_height() const;

signals:
    void clicked();
    void dropped(const QList<QUrl>& urls);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::function<bool(const QList<QUrl>&)> _accepts;
    QLabel* _label = nullptr;
};

} // namespace velmora
