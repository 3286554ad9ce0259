#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace velmora {

// One part of a list for ffmpeg's concat demuxer: a file by its name in the list's own folder, how
// long it shows and, where the demuxer is not to work it out, the time of its first frame in its
// own timestamps.
struct ConcatPart {
    QString name;
    double seconds = 0.0;
    std::optional<double> first = std::nullopt;
};

// Whether the concat demuxer takes name as it is, in its safe mode: one component of letters,
// digits, '.', '_' and '-' that starts with none of '.' and '-'. Such a name needs no quoting and
// cannot be read as anything but a file beside the list.
bool is_safe_part_name(const QString& name);

// The text of the concat demuxer's list of the parts, which must have safe names (is_safe_part_name):
// the list holds only names this program chose, never text from a path, and the demuxer resolves
// them against the list's own place.
QByteArray concat_list(const std::vector<ConcatPart>& parts);

} // namespace velmora
