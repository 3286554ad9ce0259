#pragma once

#include "media_probe.h"
#include "track_selection.h"

#include <QWidget>

#include <optional>

class QTreeWidget;

namespace velmora {

// The loaded file's tracks, "tracks": kind, codec, language, title and whether it is a default
// track, each with a check box. Every export honours the ticks; all ticked leaves each mode's own
// choice of tracks.
class TrackList : public QWidget {
    Q_OBJECT
public:
    explicit TrackList(QWidget* parent);

    void show_tracks(const MediaInfo& media);
    // The ticked tracks, or none when every track is ticked.
    std::optional<TrackSelection> selection() const;
    // "3 of 4 tracks kept"; empty before a file is loaded.
    QString kept_text() const;

signals:
    void changed();

private:
    QTreeWidget* _list = nullptr;
    std::optional<MediaInfo> _media;
};

} // namespace velmora
