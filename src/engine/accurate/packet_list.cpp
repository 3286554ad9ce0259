/*
 * Has ffprobe list the packets of a file within a time interval as CSV rows and turns each row
 * into a Packet. packets_read pairs the command with a function that checks the run and then
 * parses its whole output. The reading is all or nothing: one row in an unexpected form fails the
 * listing, so a caller never gets a list with silent gaps.
 */
#include "packet_list.h"

#include "number_text.h"
#include "output_lines.h"
#include "tool_wait.h"

namespace velmora {

namespace {

constexpr qsizetype MAX_ROW = 256;
// Minutes of a high frame rate video with several audio tracks; a cut reads seconds around Start
// and End.
constexpr std::size_t MAX_PACKETS = 200'000;

const QString UNREADABLE = QStringLiteral("FFprobe listed the file's packets in a form that cannot be read.");

// A timestamp or a duration: a whole number, or N/A for a packet without it.
bool read_ticks(QByteArrayView field, std::optional<qint64>& ticks) {
    if (detail::is_not_available(field))
        return true;
    // The return value says whether the field was readable, not whether it held a number: "N/A"
    // gives true and leaves ticks as it was, so callers pass it in empty.
    ticks = detail::integer_field(field);
    return ticks.has_value();
}

// "packet,1,3072,1024,512,K__" gives stream 1, pts 3072, dts 1024, duration 512 and a keyframe.
std::optional<Packet> packet_row(QByteArrayView line) {
    detail::Fields fields(line);
    const auto section = fields.next();
    const auto stream = fields.next();
    const auto pts = fields.next();
    const auto dts = fields.next();
    const auto duration = fields.next();
    const auto flags = fields.next();
    // Testing flags alone covers the fields before it, since a sixth field implies the first five.
    if (!flags || *section != "packet" || !detail::is_flags_field(*flags))
        return std::nullopt;
    Packet packet;
    std::optional<qint64> index;
    std::optional<qint64> length;
    // read_ticks accepts N/A, but a packet must have a stream, hence the extra test of index. Its
    // upper bound also lets it fit an int below.
    if (!read_ticks(*stream, index) || !index || *index < 0 || *index > 10000 || !read_ticks(*pts, packet.pts) ||
        !read_ticks(*dts, packet.dts) || !read_ticks(*duration, length))
        return std::nullopt;
    // Side data can add fields at the end of a packet's row; anything else there means that the
    // columns are not the ones asked for.
    while (const auto extra = fields.next()) {
        if (!extra->isEmpty() && *extra != "side_data")
            return std::nullopt;
    }
    packet.stream = int(*index);
    // A missing duration becomes 0, while a missing pts or dts stays empty.
    packet.duration = length.value_or(0);
    packet.key = flags->contains('K');
    return packet;
}

} // namespace

// The interval has the form START%+LENGTH, where the plus sign makes the second number a duration
// instead of an end time. No stream is selected, so audio packets are listed too. p=1 puts the
// section name first in each row, which packet_row requires.
QStringList build_packet_command(const Tools& tools, const QString& path, const ReadInterval& interval) {
    return {tools.ffprobe,
            QStringLiteral("-v"),
            QStringLiteral("error"),
            QStringLiteral("-read_intervals"),
            number_text(interval.start) + QStringLiteral("%+") + number_text(interval.length),
            QStringLiteral("-show_entries"),
            QStringLiteral("packet=stream_index,pts,dts,duration,flags"),
            QStringLiteral("-of"),
            QStringLiteral("csv=p=1"),
            path};
}

Result<std::vector<Packet>> parse_packet_list(QByteArrayView listing) {
    std::vector<Packet> packets;
    detail::LineSplitter lines(MAX_ROW);
    bool too_many = false;
    const bool read = lines.feed(listing, [&](QByteArrayView line) {
        if (line.isEmpty())
            return true; // a packet's side-data row
        const std::optional<Packet> packet = packet_row(line);
        // Tested before the row is added, so exactly MAX_PACKETS rows are accepted and the next
        // one is refused.
        too_many = packets.size() == MAX_PACKETS;
        if (!packet || too_many)
            return false;
        packets.push_back(*packet);
        return true;
    });
    // Comes before the test of read, because too many packets also stop the reading and would
    // otherwise be reported as an unreadable form.
    if (too_many)
        return Failure{QStringLiteral("FFprobe listed more packets than a cut reads.")};
    // A last row without its line break means that the listing was cut short, even if all rows
    // before it were good.
    if (!read || lines.has_partial_line())
        return Failure{UNREADABLE};
    return packets;
}

ToolRead<std::vector<Packet>> packets_read(const Tools& tools, const QString& path, const ReadInterval& interval) {
    // The runner keeps a listing far longer than MAX_PACKETS rows; the reader refuses those.
    return {collecting_request(build_packet_command(tools, path, interval)),
            [](const Result<ToolExit>& outcome) -> Result<std::vector<Packet>> {
                const Result<ToolExit> run = clean_exit(outcome, QStringLiteral("FFprobe could not list the packets"));
                // A failed run is reported as such, and whatever it had listed by then is not
                // parsed.
                if (!run)
                    return Failure{run.error()};
                return parse_packet_list(run->output);
            }};
}

} // namespace velmora
