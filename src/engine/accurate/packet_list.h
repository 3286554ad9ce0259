#pragma once

#include "keyframes.h"
#include "result.h"
#include "tool_wait.h"
#include "tools.h"

#include <QByteArrayView>
#include <QStringList>

#include <optional>
#include <vector>

namespace velmora {

// One packet as the file stores it, times in its stream's time base.
struct Packet {
    int stream = 0;
    std::optional<qint64> pts;
    std::optional<qint64> dts;
    qint64 duration = 0;
    bool key = false;

    bool operator==(const Packet&) const = default;
};

// ffprobe listing every stream's packets, in the file's order, over one stretch of the file.
QStringList build_packet_command(const Tools& tools, const QString& path, const ReadInterval& interval);

// Reads that listing whole; a row not in ffprobe's form, or more packets than a stretch of a few
// keyframe intervals holds, refuse it.
Result<std::vector<Packet>> parse_packet_list(QByteArrayView listing);
ToolRead<std::vector<Packet>> packets_read(const Tools& tools, const QString& path, const ReadInterval& interval);

} // namespace velmora
