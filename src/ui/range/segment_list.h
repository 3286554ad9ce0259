#pragma once

#include "segments.h"

#include <QWidget>

#include <optional>
#include <vector>

class QCheckBox;
class QPushButton;
class QTreeWidget;

namespace velmora {

// The ranges of the loaded file: "Add range" keeps the current Start and End as one, the list
// "segments" shows each with its time codes, length and name, and one of them may be selected to
// be edited through the same fields and sliders. Every change can be undone. A toggle turns the
// list from what to keep into what to cut out, another joins the results into one file.
class SegmentList : public QWidget {
    Q_OBJECT
public:
    // Changes kept for undoing.
    static constexpr std::size_t UNDO_DEPTH = 100;

    explicit SegmentList(QWidget* parent);

    const std::vector<Segment>& segments() const;
    std::optional<std::size_t> selected() const;
    bool cut_out() const;
    bool join() const;

    // Adds the range at the end and selects none, so that the fields start the next one.
    void add(const Segment& segment);
    // The selected range now has these times (from the fields); nothing when none is selected.
    void update_selected(double start, double end);
    void remove_selected();
    // Moves the selected range up (-1) or down (+1) the list.
    void move_selected(int by);
    // The list as it was before the last change, if any.
    void undo();
    // Replaces the list, as one change that can be undone.
    void replace(std::vector<Segment> segments);
    // A new file: an empty list and nothing to undo.
    void reset();

signals:
    // A range was selected (its times go into the fields) or none is.
    void selection_changed(std::optional<velmora::Segment> segment);
    // The list or a toggle changed.
    void changed();
    // "Add range" was pressed: the window adds its current range.
    void add_requested();
    void save_requested();
    void load_requested();

private:
    struct Snapshot {
        std::vector<Segment> segments;
        bool cut_out = false;
    };
    QWidget* _build_buttons();
    void _remember();
    void _show();
    void _on_renamed(int row, const QString& name);
    void _on_row_chosen();

    std::vector<Segment> _segments;
    std::vector<Snapshot> _undo;
    // The range whose times the fields are changing, as one step to undo.
    std::optional<std::size_t> _editing;
    bool _showing = false;
    QTreeWidget* _list = nullptr;
    QPushButton* _add = nullptr;
    QPushButton* _remove = nullptr;
    QPushButton* _up = nullptr;
    QPushButton* _down = nullptr;
    QPushButton* _undo_button = nullptr;
    QCheckBox* _cut_out = nullptr;
    QCheckBox* _join = nullptr;
};

} // namespace velmora
