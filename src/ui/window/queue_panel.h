#pragma once

#include <QWidget>

class QPushButton;
class QTreeWidget;

namespace velmora {

class ExportQueue;

// The queued files, "queue": each file with its state and progress, and the buttons that pause
// the queue, remove or cancel the selected file, cancel all, and clear what has ended.
class QueuePanel : public QWidget {
    Q_OBJECT
public:
    QueuePanel(ExportQueue* queue, QWidget* parent);

private:
    QWidget* _build_buttons();
    void _add_row(int row);
    void _show_row(int row);
    void _update_buttons();
    int _selected_id() const;

    ExportQueue* _queue;
    QTreeWidget* _list = nullptr;
    QPushButton* _pause = nullptr;
    QPushButton* _remove = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _cancel_all = nullptr;
    QPushButton* _clear = nullptr;
};

} // namespace velmora
