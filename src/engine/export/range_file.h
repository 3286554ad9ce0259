#pragma once

#include "media_probe.h"
#include "result.h"
#include "segments.h"

#include <QByteArray>
#include <QString>

#include <vector>

// The ranges of a file kept beside it when the user asks: "{media name}.ranges.json".
namespace velmora {

// Larger files are not read.
inline constexpr qint64 MAX_RANGES_FILE = 1024 * 1024;

struct SavedRanges {
    std::vector<Segment> segments;
    bool cut_out = false;
};

QString ranges_file_path(const QString& media_path);
QByteArray ranges_file_text(const MediaInfo& media, const SavedRanges& ranges);
// The ranges of the text, or why they do not fit the media: not the file's format, a range
// outside the file or backwards, too many, a name too long.
Result<SavedRanges> parse_ranges_file(const QByteArray& text, const MediaInfo& media);
// Reads at most MAX_RANGES_FILE bytes of the file beside the media.
Result<SavedRanges> read_ranges_file(const MediaInfo& media);

} // namespace velmora
