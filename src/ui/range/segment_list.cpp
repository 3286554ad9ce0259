/*
 * Keeps the list of ranges, with _segments as the truth and the tree rows as a picture of it. The
 * editing methods store a snapshot, change _segments, then call _show, which rebuilds the rows,
 * sets the buttons and emits changed; a rename skips the rebuild. Row numbers double as indexes
 * into _segments, so rows must stay in list order. _showing marks changes made by the program, so
 * that the handlers of the rows and the "Cut out" box don't take them for the user's.
 */
#include "segment_list.h"

#include "segment_bands.h"
#include "theme.h"
#include "timecode.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace velmora {

namespace {

// The values are the tree's column indexes and must keep the order of the header labels.
enum Column { Number, Start, End, Length, Name };

} // namespace

SegmentList::SegmentList(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(4);
    column->addWidget(_build_buttons());
    _list = new QTreeWidget(this);
    _list->setObjectName(QStringLiteral("segments"));
    _list->setAccessibleName(QStringLiteral("Ranges"));
    _list->setHeaderLabels({"#", "Start", "End", "Length", "Name"});
    _list->setRootIsDecorated(false);
    _list->setUniformRowHeights(true);
    _list->setSelectionMode(QAbstractItemView::SingleSelection);
    _list->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    _list->setMinimumHeight(40);
    _list->header()->setStretchLastSection(true);
    for (const Column fitted : {Number, Start, End, Length})
        _list->header()->setSectionResizeMode(fitted, QHeaderView::ResizeToContents);
    _list->setFont(make_font(FONT_SMALL));
    column->addWidget(_list, 1);
    connect(_list, &QTreeWidget::itemSelectionChanged, this, &SegmentList::_on_row_chosen);
    connect(_list, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int changed_column) {
        if (!_showing && changed_column == Name)
            _on_renamed(_list->indexOfTopLevelItem(item), item->text(Name));
    });
    // Gives the buttons their state for an empty list; it needs the buttons and the tree to exist
    // already.
    _show();
}

// Two rows, so that the list fits beside the drop zone in the narrowest window.
QWidget* SegmentList::_build_buttons() {
    _add =
        make_small_button(QStringLiteral("Add range"), this, QStringLiteral("Keep Start to End as a range (Ctrl+R)"));
    _add->setObjectName(QStringLiteral("add_range_btn"));
    _remove = make_small_button(QStringLiteral("Remove"), this, QStringLiteral("Remove the selected range"));
    _remove->setObjectName(QStringLiteral("remove_range_btn"));
    _up = make_small_button(QStringLiteral("▲"), this, QStringLiteral("Move the selected range up"));
    _up->setObjectName(QStringLiteral("range_up_btn"));
    _down = make_small_button(QStringLiteral("▼"), this, QStringLiteral("Move the selected range down"));
    _down->setObjectName(QStringLiteral("range_down_btn"));
    _undo_button = make_small_button(QStringLiteral("Undo"), this, QStringLiteral("Undo the last change (Ctrl+Z)"));
    _cut_out = new QCheckBox(QStringLiteral("Cut out"), this);
    _cut_out->setObjectName(QStringLiteral("cut_out"));
    _cut_out->setToolTip(QStringLiteral("Remove the ranges and keep the rest"));
    _cut_out->setAccessibleName(QStringLiteral("Cut the ranges out"));
    _join = new QCheckBox(QStringLiteral("Join"), this);
    _join->setObjectName(QStringLiteral("join_ranges"));
    _join->setToolTip(QStringLiteral("One file of all ranges instead of one file each"));
    _join->setAccessibleName(QStringLiteral("Join the ranges into one file"));
    QPushButton* save =
        make_small_button(QStringLiteral("Save ranges"), this, QStringLiteral("Save the ranges beside the file"));
    QPushButton* load =
        make_small_button(QStringLiteral("Load ranges"), this, QStringLiteral("Load the ranges saved beside the file"));
    save->setObjectName(QStringLiteral("save_ranges_btn"));
    load->setObjectName(QStringLiteral("load_ranges_btn"));
    QWidget* buttons = make_button_rows({_add, _remove, _up, _down, _undo_button}, {_cut_out, _join, save, load}, this);
    connect(_add, &QPushButton::clicked, this, &SegmentList::add_requested);
    connect(_remove, &QPushButton::clicked, this, &SegmentList::remove_selected);
    connect(_up, &QPushButton::clicked, this, [this] { move_selected(-1); });
    connect(_down, &QPushButton::clicked, this, [this] { move_selected(1); });
    connect(_undo_button, &QPushButton::clicked, this, &SegmentList::undo);
    connect(_cut_out, &QCheckBox::toggled, this, [this](bool on) {
        if (_showing)
            return;
        _editing.reset();
        // The box has already flipped when this runs, so the state to go back to is !on. _remember
        // would store the new state instead.
        _undo.push_back({_segments, !on});
        _show();
    });
    // Join is no part of a snapshot: toggling it only reports a change, and undo leaves it as it
    // is.
    connect(_join, &QCheckBox::toggled, this, &SegmentList::changed);
    connect(save, &QPushButton::clicked, this, &SegmentList::save_requested);
    connect(load, &QPushButton::clicked, this, &SegmentList::load_requested);
    return buttons;
}

const std::vector<Segment>& SegmentList::segments() const {
    return _segments;
}

std::optional<std::size_t> SegmentList::selected() const {
    const QList<QTreeWidgetItem*> chosen = _list->selectedItems();
    if (chosen.isEmpty())
        return std::nullopt;
    return std::size_t(_list->indexOfTopLevelItem(chosen.first()));
}

bool SegmentList::cut_out() const {
    return _cut_out->isChecked();
}

bool SegmentList::join() const {
    return _join->isChecked();
}

// Must run before the change it guards, since it copies the present list and box. It also ends a
// run of edits, so the next update_selected stores a step of its own.
void SegmentList::_remember() {
    _editing.reset();
    _undo.push_back({_segments, _cut_out->isChecked()});
    if (_undo.size() > UNDO_DEPTH)
        _undo.erase(_undo.begin());
}

void SegmentList::add(const Segment& segment) {
    if (_segments.size() >= MAX_SEGMENTS)
        return;
    _remember();
    _segments.push_back(segment);
    _show();
    // Comes after _show, which would put the old selection back. With no row selected, later calls
    // of update_selected leave the new range and the others alone.
    _list->clearSelection();
}

void SegmentList::update_selected(double start, double end) {
    const std::optional<std::size_t> row = selected();
    if (!row || (_segments[*row].start == start && _segments[*row].end == end))
        return;
    // A drag writes the fields many times: one undo step for a run of changes to the same range.
    if (_editing != row)
        _remember();
    // Set after _remember, which clears it. In a drag that writes row 2 three times, the first
    // write stores a snapshot and the other two find _editing equal to the row and store none.
    _editing = row;
    _segments[*row].start = start;
    _segments[*row].end = end;
    _show();
}

// _show selects by row number: removing index 1 of 3 leaves the former index 2 selected, while
// removing the last row leaves none and reports that.
void SegmentList::remove_selected() {
    const std::optional<std::size_t> row = selected();
    if (!row)
        return;
    _remember();
    _segments.erase(_segments.begin() + qsizetype(*row));
    _show();
}

void SegmentList::move_selected(int by) {
    const std::optional<std::size_t> row = selected();
    if (!row)
        return;
    // Signed, so that moving row 0 up gives -1 and is refused rather than wrapping to a huge
    // index.
    const qsizetype target = qsizetype(*row) + by;
    if (target < 0 || target >= qsizetype(_segments.size()))
        return;
    _remember();
    std::swap(_segments[*row], _segments[std::size_t(target)]);
    _show();
    // _show has reselected the old row number, which now holds the neighbour. Selecting the target
    // row lets the selection follow the moved range and reports it through _on_row_chosen.
    _list->setCurrentItem(_list->topLevelItem(int(target)));
}

void SegmentList::undo() {
    if (_undo.empty())
        return;
    // A copy, because pop_back destroys the element that back refers to.
    const Snapshot last = _undo.back();
    _undo.pop_back();
    _editing.reset();
    _segments = last.segments;
    {
        // Without this the box's toggled handler would store a new undo step for the undo itself.
        const QScopedValueRollback quiet(_showing, true);
        _cut_out->setChecked(last.cut_out);
    }
    _show();
}

// The old list goes onto the undo stack, so loading over it can be taken back.
void SegmentList::replace(std::vector<Segment> segments) {
    _remember();
    _segments = std::move(segments);
    _show();
}

// Unlike replace, this drops the history too, so undo can't bring the old ranges back. Both check
// boxes keep their state.
void SegmentList::reset() {
    _segments.clear();
    _undo.clear();
    _editing.reset();
    _show();
}

void SegmentList::_on_renamed(int row, const QString& name) {
    if (row < 0 || std::size_t(row) >= _segments.size())
        return;
    // The comparison below uses the shortened name, so an edit that differs only past the limit
    // stores no undo step.
    const QString kept = name.left(MAX_SEGMENT_NAME);
    if (_segments[std::size_t(row)].name == kept)
        return;
    _remember();
    _segments[std::size_t(row)].name = kept;
    // The row shows the name already; it is not built again inside its own change.
    _undo_button->setEnabled(true);
    emit changed();
}

// The rows show the list; the selection stays on the same row where it still exists.
void SegmentList::_show() {
    // Read before the rows are cleared, as clearing them loses the selection.
    const std::optional<std::size_t> row = selected();
    {
        const QScopedValueRollback quiet(_showing, true);
        // Holds back the tree's own signals during the rebuild, so _on_row_chosen doesn't run for
        // rows that come and go. That is why the buttons are set by hand below.
        const QSignalBlocker blocked(_list);
        _list->clear();
        for (std::size_t at = 0; at < _segments.size(); ++at) {
            const Segment& segment = _segments[at];
            auto* item = new QTreeWidgetItem(_list); // owned by the list
            item->setText(Number, QString::number(at + 1));
            item->setForeground(Number, segment_colour(at));
            item->setText(Start, format_time(segment.start));
            item->setText(End, format_time(segment.end));
            item->setText(Length, format_time(segment.end - segment.start));
            item->setText(Name, segment.name);
            item->setFlags(item->flags() | Qt::ItemIsEditable);
        }
        if (row && *row < _segments.size())
            _list->topLevelItem(int(*row))->setSelected(true);
    }
    _remove->setEnabled(selected().has_value());
    // With no selection the fallback 0 disables the button just as the first row does.
    _up->setEnabled(selected().value_or(0) > 0);
    _down->setEnabled(selected() && *selected() + 1 < _segments.size());
    _undo_button->setEnabled(!_undo.empty());
    _add->setEnabled(_segments.size() < MAX_SEGMENTS);
    emit changed();
    if (row && *row >= _segments.size())
        emit selection_changed(std::nullopt);
}

void SegmentList::_on_row_chosen() {
    const std::optional<std::size_t> row = selected();
    _remove->setEnabled(row.has_value());
    _up->setEnabled(row.value_or(0) > 0);
    _down->setEnabled(row && *row + 1 < _segments.size());
    // Sends the range itself rather than its row, or none when the selection was cleared.
    emit selection_changed(row ? std::optional(_segments[*row]) : std::nullopt);
}

} // namespace velmora
