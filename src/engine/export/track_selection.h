#pragma once

#include "media_probe.h"
#include "result.h"

#include <QString>

#include <optional>
#include <vector>

// Which of a file's tracks an export keeps, named as ffmpeg's stream specifiers name them ("v:0",
// "a:1", "s:0"): the n-th stream of a kind, counted from 0, so that one choice fits every file of a
// queue and the command line's --tracks means what ffmpeg would take it to mean.
namespace velmora {

struct TrackSpecifier {
    // 'v' video (cover pictures count, as in ffmpeg), 'a' audio, 's' subtitles, 't' attachments,
    // 'd' data.
    QChar kind;
    int number = 0;

    bool operator==(const TrackSpecifier&) const = default;
};

// The tracks chosen; a file's streams that none names are left out.
using TrackSelection = std::vector<TrackSpecifier>;

// "v:0,a:1,s:0", or what is wrong with it.
Result<TrackSelection> parse_track_selection(const QString& text);
QString track_selection_text(const TrackSelection& selection);

// The specifier of the file's stream at this position in MediaInfo::streams.
TrackSpecifier specifier_of(const MediaInfo& media, std::size_t position);
// The stream numbers (StreamInfo::index) of the file's streams that the selection names.
std::vector<int> selected_streams(const MediaInfo& media, const TrackSelection& selection);

// One line of the tracks list: "Audio · AAC · eng · Commentary · default".
QString track_description(const StreamInfo& stream);

} // namespace velmora
