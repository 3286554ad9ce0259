/*
 * Shows the export queue as a list with one row per entry, and hands button clicks on to the
 * queue. Row n stands for entry n of entries(), and both directions rely on this: the queue's
 * signals carry a row number, and the selected row is turned back into an entry's id. Remove and
 * the cancel buttons leave the list alone; rows change when the queue's signals arrive. The
 * buttons' state is worked out afresh after changes of rows or selection.
 */
#include "queue_panel.h"

#include "export_progress.h"
#include "export_queue.h"
#include "shown_text.h"
#include "theme.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace velmora {

namespace {

// Used as the tree's column indexes, so the order must match the header labels set in the
// constructor.
enum Column { File, State, Progress };

} // namespace

QueuePanel::QueuePanel(ExportQueue* queue, QWidget* parent) : QWidget(parent), _queue(queue) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(4);
    column->addWidget(_build_buttons());
    _list = new QTreeWidget(this);
    _list->setObjectName(QStringLiteral("queue"));
    _list->setAccessibleName(QStringLiteral("Queued files"));
    _list->setHeaderLabels({"File", "State", "Progress"});
    _list->setRootIsDecorated(false);
    _list->setUniformRowHeights(true);
    _list->setMinimumHeight(40);
    _list->setFont(make_font(FONT_SMALL));
    // A tree view stretches its last column by default; with that off, File alone takes the spare
    // width.
    _list->header()->setStretchLastSection(false);
    _list->header()->setSectionResizeMode(File, QHeaderView::Stretch);
    column->addWidget(_list, 1);
    connect(_queue, &ExportQueue::entry_added, this, &QueuePanel::_add_row);
    connect(_queue, &ExportQueue::entry_changed, this, &QueuePanel::_show_row);
    // Taking the item out of the list hands its ownership to this lambda, so it must be deleted
    // here.
    connect(_queue, &ExportQueue::entry_removed, this, [this](int row) {
        delete _list->takeTopLevelItem(row);
        _update_buttons();
    });
    connect(_list, &QTreeWidget::itemSelectionChanged, this, &QueuePanel::_update_buttons);
    // Comes last because it reads the selection from the list and sets the buttons, so all of them
    // must exist by now.
    _update_buttons();
}

QWidget* QueuePanel::_build_buttons() {
    _pause = make_small_button(QStringLiteral("Pause"), this);
    _pause->setObjectName(QStringLiteral("queue_pause_btn"));
    _remove = make_small_button(QStringLiteral("Remove"), this);
    _remove->setObjectName(QStringLiteral("queue_remove_btn"));
    _cancel = make_small_button(QStringLiteral("Cancel file"), this);
    _cancel->setObjectName(QStringLiteral("queue_cancel_btn"));
    _cancel_all = make_small_button(QStringLiteral("Cancel all"), this);
    _cancel_all->setObjectName(QStringLiteral("queue_cancel_all_btn"));
    _clear = make_small_button(QStringLiteral("Clear ended"), this);
    QWidget* buttons = make_button_rows({_pause, _remove, _cancel}, {_cancel_all, _clear}, this);
    connect(_pause, &QPushButton::clicked, this, [this] {
        _queue->set_paused(!_queue->paused());
        _update_buttons();
    });
    // The id is looked up at the moment of the click, so it belongs to the row selected then.
    connect(_remove, &QPushButton::clicked, this, [this] { _queue->remove(_selected_id()); });
    connect(_cancel, &QPushButton::clicked, this, [this] { _queue->cancel(_selected_id()); });
    connect(_cancel_all, &QPushButton::clicked, _queue, &ExportQueue::cancel_all);
    connect(_clear, &QPushButton::clicked, _queue, &ExportQueue::clear_ended);
    return buttons;
}

void QueuePanel::_add_row(int row) {
    auto* item = new QTreeWidgetItem; // owned by the list once inserted
    _list->insertTopLevelItem(row, item);
    // Finds the item through its row, so it must already be inserted.
    _show_row(row);
}

void QueuePanel::_show_row(int row) {
    QTreeWidgetItem* item = _list->topLevelItem(row);
    // The list returns null for a row it does not hold.
    if (!item)
        return;
    const QueueEntry& entry = _queue->entries()[std::size_t(row)];
    item->setText(File, fit_to_line(QFileInfo(entry.path).fileName()));
    item->setToolTip(File, fit_to_line(QDir::toNativeSeparators(entry.path)));
    item->setText(State, queue_state_name(entry.state));
    item->setToolTip(State, fit_to_line(entry.message));
    item->setText(Progress, percent_text(entry.fraction));
    _update_buttons();
}

// Returns 0 when nothing is selected, which _update_buttons reads as "no file chosen". The tree
// keeps its default single selection, so the first item is the only one.
int QueuePanel::_selected_id() const {
    const QList<QTreeWidgetItem*> chosen = _list->selectedItems();
    if (chosen.isEmpty())
        return 0;
    return _queue->entries()[std::size_t(_list->indexOfTopLevelItem(chosen.first()))].id;
}

// Remove and Cancel file follow the selection alone, whatever the entry's state. Cancel all
// follows the queue, which is why _show_row ends here too: an entry's change can alter active().
void QueuePanel::_update_buttons() {
    const bool chosen = _selected_id() != 0;
    _pause->setText(_queue->paused() ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    _remove->setEnabled(chosen);
    _cancel->setEnabled(chosen);
    _cancel_all->setEnabled(_queue->active());
}

} // namespace velmora
