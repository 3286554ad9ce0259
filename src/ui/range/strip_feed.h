#pragma once

#include "frames.h"
#include "media_probe.h"
#include "tools.h"
#include "waveform.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <list>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

class TimelineStrip;
class ToolRunner;

// Fills the timeline strip for the loaded file: a thumbnail for each place, from a few ffmpeg
// runs at once that each write a group of neighbouring places, or the waveform, read in parts at
// once. Finished strips are kept per file and strip size, so a size or a file seen before shows
// at once. A new file stops whatever runs for the one before, which then never shows.
class StripFeed : public QObject {
    Q_OBJECT
public:
    StripFeed(TimelineStrip* strip, QObject* parent);

    void load(const MediaInfo& media, const Tools& tools);
    // Thumbnails or parts of the waveform are still coming.
    bool busy() const;

signals:
    void thumbnail_shown(int index);
    // Every thumbnail or part of the waveform has been tried.
    void completed();

private:
    using Thumbnails = std::vector<QImage>;

    void _stop();
    void _build(bool new_file);
    void _build_thumbnails();
    // Consecutive places of the strip whose thumbnails one ffmpeg run writes.
    struct Group {
        std::size_t first = 0;
        std::size_t count = 0;
    };
    void _queue_groups();
    bool _reads_span() const;
    void _take_next_group(ToolRunner* runner);
    void _on_group(Group group, const Result<RgbImage>& row);
    void _show_thumbnail(std::size_t index, const RgbImage& picture);
    void _build_waveform();
    void _on_waveform_part(const Result<Waveform>& part);
    // Runs for the strip under way are still going or waiting for a free runner.
    bool _building() const;
    void _finish_if_done();
    QString _file_key() const;
    QString _view_key() const;

    TimelineStrip* _strip;
    std::vector<ToolRunner*> _runners;
    // Resizing settles before a strip of the new size is built.
    QTimer _resized;
    std::optional<MediaInfo> _media;
    Tools _tools;
    QString _building_key;
    ThumbnailPlan _plan;
    QSize _box;
    Thumbnails _thumbnails;
    std::deque<Group> _waiting;
    int _outstanding = 0;
    // Counts the builds, so that a call queued for one that was stopped is known as such.
    int _build_count = 0;
    Waveform _waveform;
    std::list<std::pair<QString, Thumbnails>> _thumbnail_cache;
    std::list<std::pair<QString, Waveform>> _waveform_cache;
};

} // namespace velmora
