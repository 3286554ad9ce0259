#pragma once

#include "result.h"
#include "tools.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

namespace velmora {

// ffmpeg's trace_headers filter describing the video's parameter sets and one packet, read from
// its log: the fields an encoder must reproduce for re-encoded frames to share the stream's
// parameter sets, and what the packet's picture is.
struct HeaderTrace {
    // Every header field by name, with the first value the trace gave it: the parameter sets
    // (SPS, PPS, VPS) come first, from the stream's extradata.
    std::map<QByteArray, qint64> fields;
    // The packet's picture: the NAL unit type of its first slice and the low bits of its picture
    // order count (none where the slice header has none, as in an IDR picture).
    std::optional<qint64> picture_type;
    std::optional<qint64> picture_order_lsb;
    // The settings text x264 or x265 leave in a user-data message of the stream's first picture
    // ("x264 - core 164 … options: cabac=1 ref=3 …"); empty for other encoders.
    QByteArray encoder_info;

    std::optional<qint64> field(const char* name) const;
};

// A packet to trace, away from the start: ffmpeg seeks to seek seconds from the file's start, at
// or before the packet, and passes over the packets shown before pts (in the stream's time base).
struct TracePoint {
    double seek = 0.0;
    qint64 pts = 0;
};

// ffmpeg tracing the headers of the video's first packet, or of the one at a trace point.
QStringList build_header_trace_command(const Tools& tools, const QString& path,
                                       std::optional<TracePoint> at = std::nullopt);

// Reads ffmpeg's log as it arrives. Lines that are not the trace's (ffmpeg's own report on the
// file) are passed over; a trace line longer than any real one refuses the trace.
class HeaderTraceReader {
public:
    HeaderTraceReader();
    ~HeaderTraceReader();
    HeaderTraceReader(HeaderTraceReader&&) noexcept;
    HeaderTraceReader& operator=(HeaderTraceReader&&) noexcept;

    void feed(QByteArrayView chunk);
    Result<HeaderTrace> finish();

private:
    struct State;
    std::unique_ptr<State> _state;
};

Result<HeaderTrace> parse_header_trace(QByteArrayView log);
Result<HeaderTrace> read_header_trace(const Tools& tools, const QString& path,
                                      std::optional<TracePoint> at = std::nullopt);

} // namespace velmora
