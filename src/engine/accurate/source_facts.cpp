/*
 * Turns ffprobe's JSON report on a media file into the stream facts a cut plans from.
 * source_facts_read pairs the command with a callback that checks the run and hands its output to
 * parse_source_facts; read_source_facts waits for that same pair. The parser goes through small
 * helpers that give nothing for a missing or mistyped value. A stream without its index, codec or
 * time base is left out, other fields get a fallback, and only a report of the wrong shape fails
 * the parse.
 */
#include "source_facts.h"

#include "file_names.h"
#include "json_text.h"
#include "output_lines.h"
#include "tool_wait.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmora {

namespace {

using nlohmann::json;

// The report of a file with a few dozen streams is a few kilobytes.
constexpr qsizetype MAX_REPORT = 1024 * 1024;

const QString UNREADABLE = QStringLiteral("FFprobe's report on the streams cannot be read.");

// Audio or subtitle tracks: far more than any file holds; each is a step of the cut.
constexpr std::size_t MAX_TRACKS = 32;

// The pointer leads into the object itself, so it holds only while the parsed document lives
// unchanged.
const json* member(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Takes a JSON number or a string of digits, since ffprobe writes some numbers as strings. A
// fraction or any other kind of value reads as none.
std::optional<qint64> integer_member(const json& object, const char* key) {
    const json* value = member(object, key);
    if (value == nullptr)
        return std::nullopt;
    if (value->is_number_integer())
        return value->get<qint64>();
    if (value->is_string())
        return detail::integer_field(value->get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<Rational> rational_member(const json& object, const char* key) {
    const std::optional<QString> text = detail::string_member(object, key);
    const qsizetype slash = text ? text->indexOf(u'/') : -1;
    if (slash < 0)
        return std::nullopt;
    // Latin-1 has one byte per UTF-16 unit, so the slash found in the text has the same position
    // in the bytes: in "30000/1001" it is 5, which leaves "30000" before it and "1001" from 6 on.
    const QByteArray ascii = text->toLatin1();
    const std::optional<qint64> num = detail::integer_field(QByteArrayView(ascii).first(slash));
    const std::optional<qint64> den = detail::integer_field(QByteArrayView(ascii).sliced(slash + 1));
    // Frame rates and time bases of real files stay far below these bounds, and 0/0 means none.
    if (!num || !den || *num < 0 || *num > 1'000'000'000 || *den <= 0 || *den > 1'000'000'000)
        return std::nullopt;
    // The ratio stays as written, not reduced, so the member-wise == tells 2/50 from 1/25. A zero
    // numerator passes here; stream_facts refuses it for time bases.
    return Rational{*num, *den};
}

bool flag_member(const json& object, const char* outer, const char* key) {
    const json* inner = member(object, outer);
    return inner != nullptr && inner->is_object() && integer_member(*inner, key).value_or(0) != 0;
}

// One entry with a nonzero angle is enough, and -90 counts like 90.
bool has_rotation(const json& stream) {
    const json* side_data = member(stream, "side_data_list");
    if (side_data == nullptr || !side_data->is_array())
        return false;
    for (const json& entry : *side_data) {
        if (entry.is_object() && integer_member(entry, "rotation").value_or(0) != 0)
            return true;
    }
    return false;
}

// The fallback is also the lowest value allowed, so it must not exceed highest. A level of -99
// becomes -1 and a width of 70000 becomes 65536. Clamping comes before the narrowing to int, so a
// huge number cannot wrap.
int bounded_member(const json& object, const char* key, int fallback, int highest) {
    return int(std::clamp<qint64>(integer_member(object, key).value_or(fallback), fallback, highest));
}

// The index, codec and time base that every stream a cut keeps has; none where one is missing.
template <class Facts> std::optional<Facts> stream_facts(const json& stream) {
    Facts facts;
    facts.index = int(integer_member(stream, "index").value_or(-1));
    facts.codec = detail::string_member(stream, "codec_name").value_or(QString());
    const std::optional<Rational> time_base = rational_member(stream, "time_base");
    // A time base of 0/1 would turn every timestamp of the stream into zero, so it counts as
    // missing.
    if (facts.index < 0 || facts.codec.isEmpty() || !time_base || time_base->num == 0)
        return std::nullopt;
    facts.time_base = *time_base;
    return facts;
}

// Only what stream_facts requires can drop the stream; each field read below has a fallback.
std::optional<VideoFacts> video_facts(const json& stream) {
    std::optional<VideoFacts> found = stream_facts<VideoFacts>(stream);
    if (!found)
        return std::nullopt;
    VideoFacts& video = *found;
    // 0/1 stands for an unknown rate; its denominator of 1 keeps Rational::value() from dividing
    // by zero.
    video.frame_rate = rational_member(stream, "avg_frame_rate").value_or(Rational{0, 1});
    video.profile = detail::string_member(stream, "profile").value_or(QString());
    video.level = bounded_member(stream, "level", -1, 1000);
    video.pixel_format = detail::string_member(stream, "pix_fmt").value_or(QString());
    video.width = bounded_member(stream, "width", 0, 1 << 16);
    video.height = bounded_member(stream, "height", 0, 1 << 16);
    // A missing or unknown field order counts as progressive, and any other value, such as "tt",
    // as interlaced.
    const QString field_order = detail::string_member(stream, "field_order").value_or(QStringLiteral("progressive"));
    video.progressive = field_order == QStringLiteral("progressive") || field_order == QStringLiteral("unknown");
    video.picture = flag_member(stream, "disposition", "attached_pic");
    video.rotated = has_rotation(stream);
    video.reorders = integer_member(stream, "has_b_frames").value_or(0) > 0;
    return found;
}

// The bytes of ffprobe's hex dump of a stream's extradata ("00000000: 4f70 7573 …  OpusHead…").
QByteArray dumped_bytes(const QString& dump) {
    QByteArray bytes;
    for (const QString& line : dump.split(u'\n')) {
        const qsizetype colon = line.indexOf(QStringLiteral(": "));
        if (colon < 0)
            continue;
        // A full line shows 16 bytes as eight groups of four hex digits with seven spaces between
        // them, 39 characters in all. On a shorter last line two spaces in a row end the hex, and
        // cutting there keeps the readable column from being decoded as more bytes. fromHex skips
        // the single spaces.
        const QString hex = line.mid(colon + 2, 39);
        const qsizetype text = hex.indexOf(QStringLiteral("  "));
        bytes += QByteArray::fromHex((text < 0 ? hex : hex.left(text)).toLatin1());
    }
    return bytes;
}

// An Opus header gives its pre-skip, always counted at 48 kHz, in bytes 10 and 11.
double opus_pre_skip(const json& stream) {
    const QByteArray head = dumped_bytes(detail::string_member(stream, "extradata").value_or(QString()));
    // The length check makes bytes 10 and 11 readable; missing or foreign extradata gives no
    // delay.
    if (!head.startsWith("OpusHead") || head.size() < 12)
        return 0.0;
    // The low byte comes first: 0x38 0x01 is 0x0138, or 312 samples, which is 0.0065 s. Without
    // the quint8 casts a byte from 0x80 up could turn negative and spoil the sum.
    return double(quint8(head[10]) | quint8(head[11]) << 8) / 48000.0;
}

std::optional<AudioFacts> audio_facts(const json& stream) {
    std::optional<AudioFacts> audio = stream_facts<AudioFacts>(stream);
    if (audio && audio->codec == QStringLiteral("opus"))
        audio->codec_delay = opus_pre_skip(stream);
    return audio;
}

} // namespace

// A fact that parse_source_facts reads must have its entry listed here, or it always gets its
// fallback. -show_data adds the hex dump of the extradata, which opus_pre_skip needs.
QStringList build_source_facts_command(const Tools& tools, const QString& path) {
    return {
        tools.ffprobe,
        QStringLiteral("-v"),
        QStringLiteral("error"),
        QStringLiteral("-show_entries"),
        QStringLiteral(
            "format=format_name,start_time:stream=index,codec_type,codec_name,profile,level,pix_fmt,"
            "width,height,time_base,avg_frame_rate,field_order,has_b_frames,extradata:stream_disposition=attached_pic:"
            "stream_side_data=rotation"),
        QStringLiteral("-show_data"),
        QStringLiteral("-of"),
        QStringLiteral("json"),
        path};
}

Result<SourceFacts> parse_source_facts(const QString& path, const QByteArray& report) {
    // With exceptions turned off, malformed JSON gives a discarded value, which is not an object,
    // so one check covers both cases.
    const json document = json::parse(report.begin(), report.end(), nullptr, false);
    if (!document.is_object())
        return Failure{UNREADABLE};
    SourceFacts facts;
    facts.path = path;
    // mid(1) drops the dot, so ".MP4" becomes "mp4"; a name without an extension leaves this
    // empty.
    facts.container = file_extension(path).mid(1).toLower();
    if (const json* format = member(document, "format"); format != nullptr && format->is_object()) {
        facts.demuxer_names = detail::string_member(*format, "format_name").value_or(QString()).split(u',');
        // ffprobe writes this time as a string. When it is absent or not a plain decimal, the
        // start counts as 0.
        const std::optional<QString> start = detail::string_member(*format, "start_time");
        const std::optional<double> start_time = start ? detail::decimal_field(start->toLatin1()) : std::nullopt;
        facts.start_time = start_time.value_or(0.0);
    }
    const json* streams = member(document, "streams");
    if (streams == nullptr || !streams->is_array())
        return Failure{UNREADABLE};
    for (const json& stream : *streams) {
        if (!stream.is_object())
            return Failure{UNREADABLE};
        const std::optional<QString> type = detail::string_member(stream, "codec_type");
        // A video stream without usable facts leaves facts.video empty, so the next one gets its
        // turn. A cover image can be taken too, with its picture flag set.
        if (type == QStringLiteral("video") && !facts.video)
            facts.video = video_facts(stream);
        else if (type == QStringLiteral("audio") && facts.audio_tracks.size() < MAX_TRACKS) {
            // A track without usable facts is skipped, so a position in the list may differ from
            // the order in the file; the index field holds ffprobe's own number. Tracks beyond
            // MAX_TRACKS are passed over without a failure.
            if (const std::optional<AudioFacts> audio = audio_facts(stream))
                facts.audio_tracks.push_back(*audio);
        } else if (type == QStringLiteral("subtitle") && facts.subtitles.size() < MAX_TRACKS) {
            if (const std::optional<SubtitleFacts> subtitle = stream_facts<SubtitleFacts>(stream))
                facts.subtitles.push_back(*subtitle);
        }
    }
    if (!facts.audio_tracks.empty())
        facts.audio = facts.audio_tracks.front();
    return facts;
}

double lossless_seek_lead(const SourceFacts& facts) {
    // contains compares whole entries, which is why the demuxer names were split at their commas.
    const bool seeks_by_shown_time =
        facts.demuxer_names.contains(QStringLiteral("mov")) || facts.demuxer_names.contains(QStringLiteral("mp4"));
    // The lead is about 0.13 s, for example for Matroska video with B-frames. Without video, or
    // without reordering, it is 0.
    return facts.video && facts.video->reorders && !seeks_by_shown_time ? 3.0 / 23.0 : 0.0;
}

ToolRead<SourceFacts> source_facts_read(const Tools& tools, const QString& path) {
    // The callback runs after this function has returned, so it holds its own copy of the path.
    return {collecting_request(build_source_facts_command(tools, path)),
            [path](const Result<ToolExit>& outcome) -> Result<SourceFacts> {
                const Result<ToolExit> run = clean_exit(outcome, QStringLiteral("FFprobe could not read the streams"));
                if (!run)
                    return Failure{run.error()};
                // The size is checked before parsing, so an outsized report never reaches the JSON
                // reader.
                if (run->output.size() > MAX_REPORT)
                    return Failure{UNREADABLE};
                return parse_source_facts(path, run->output);
            }};
}

Result<SourceFacts> read_source_facts(const Tools& tools, const QString& path) {
    return read_and_wait(source_facts_read(tools, path));
}

} // namespace velmora
