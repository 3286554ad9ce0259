#pragma once

#include "result.h"
#include "tool_wait.h"
#include "tools.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

// What ffmpeg's trace_headers filter says of the video's parameter sets and of one packet, and
// the settings text its encoder left beside them: the fields an encoder must reproduce for
// re-encoded frames to share the stream's parameter sets, and what the packet's picture is.
struct HeaderTrace {
    // Every header field by name, with the first value the trace gave it: the parameter sets
    // (SPS, PPS, VPS) come first, from the stream's extradata.
    std::map<QByteArray, qint64> fields;
    // The fields of the header's parameter sets alone, every one in the order traced: equal for
    // two streams exactly when their parameter sets are.
    std::vector<std::pair<QByteArray, qint64>> parameter_sets;
    // The packet's picture: the NAL unit type of its first slice and the low bits of its picture
    // order count (none where the slice header has none, as in an IDR picture).
    std::optional<qint64> picture_type;
    std::optional<qint64> picture_order_lsb;
    // The settings text x264 or x265 leave in a user-data message ("x264 - core 164 … options:
    // cabac=1 ref=3 …"); empty for other encoders.
    QByteArray encoder_info;

    std::optional<qint64> field(const char* name) const;
};

// A packet to trace, away from the start: ffmpeg seeks to seek seconds from the file's start, at
// or before the packet, and passes over the packets shown before pts (in the stream's time base).
struct TracePoint {
    double seek = 0.0;
    qint64 pts = 0;
};

// ffmpeg tracing the headers of the video's first packet, or of the one at a trace point, on its
// error output; the first packet it also writes with its parameter sets as a raw H.264 or HEVC
// stream (codec names which) on its standard output, where the settings text is.
QStringList build_header_trace_command(const Tools& tools, const QString& path, const QString& codec,
                                       std::optional<TracePoint> at = std::nullopt);

// Reads the trace from the log (lines that are not the trace's, ffmpeg's own report on the file,
// are passed over) and the settings text from the start of the stream.
Result<HeaderTrace> parse_header_trace(QByteArrayView log, QByteArrayView stream);
ToolRead<HeaderTrace> header_trace_read(const Tools& tools, const QString& path, const QString& codec,
                                        std::optional<TracePoint> at = std::nullopt);
Result<HeaderTrace> read_header_trace(const Tools& tools, const QString& path, const QString& codec,
                                      std::optional<TracePoint> at = std::nullopt);

} // namespace velmora
