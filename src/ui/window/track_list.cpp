/*
 * Lists a media file's streams with a check box each and turns the ticks back into a track
 * selection. show_tracks keeps the media it was given and adds one row per stream in stream order,
 * so selection() can take row n for stream n. A tick by the user emits changed(), after which
 * selection() and kept_text() give the new state.
 */
#include "track_list.h"

#include "theme.h"

#include <QTreeWidget>
#include <QVBoxLayout>

namespace velmora {

TrackList::TrackList(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    _list = new QTreeWidget(this);
    _list->setObjectName(QStringLiteral("tracks"));
    _list->setAccessibleName(QStringLiteral("Tracks"));
    _list->setHeaderLabels({"Track", "Kept as"});
    _list->setRootIsDecorated(false);
    _list->setUniformRowHeights(true);
    _list->setMinimumHeight(40);
    _list->setFont(make_font(FONT_SMALL));
    column->addWidget(_list, 1);
    connect(_list, &QTreeWidget::itemChanged, this, &TrackList::changed);
}

void TrackList::show_tracks(const MediaInfo& media) {
    _media = media;
    // Filling the rows would emit itemChanged again and again. Only the list is silenced, so the
    // single changed() at the end still goes out.
    const QSignalBlocker quiet(_list);
    _list->clear();
    for (std::size_t at = 0; at < media.streams.size(); ++at) {
        const TrackSpecifier specifier = specifier_of(media, at);
        auto* item = new QTreeWidgetItem(_list); // owned by the list
        item->setText(0, track_description(media.streams[at]));
        item->setText(1, track_selection_text({specifier}));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Checked);
    }
    _list->resizeColumnToContents(0);
    emit changed();
}

std::optional<TrackSelection> TrackList::selection() const {
    if (!_media)
        return std::nullopt;
    TrackSelection kept;
    for (int row = 0; row < _list->topLevelItemCount(); ++row) {
        if (_list->topLevelItem(row)->checkState(0) == Qt::Checked)
            kept.push_back(specifier_of(*_media, std::size_t(row)));
    }
    // Every track ticked gives none, as before a file is loaded. No track ticked gives an empty
    // selection, which is a different answer.
    if (kept.size() == _media->streams.size())
        return std::nullopt;
    return kept;
}

QString TrackList::kept_text() const {
    if (!_media || _media->streams.empty())
        return {};
    const std::optional<TrackSelection> kept = selection();
    // No selection means all tracks, so four ticked of four reads "4 of 4" and one unticked "3 of
    // 4".
    const std::size_t all = _media->streams.size();
    return QStringLiteral("%1 of %2 tracks kept").arg(kept ? kept->size() : all).arg(all);
}

} // namespace velmora
