/*
 * Turns what ffprobe reports about a media file into a MediaInfo, or into a failure worded for the
 * user. A path first goes through the checks on the file itself, then becomes an ffprobe command
 * for a ToolRunner; the finished run's JSON output is parsed, its format section read, its streams
 * read, and last the header's length weighed against where the streams end. The parsing helpers
 * throw when the report as a whole, its duration or its bit rate is malformed, and return none for
 * details of a stream that cannot be read. probe_outcome turns those exceptions into a Failure, so
 * callers that run the probe themselves handle a Result; probe_media turns a Failure back into an
 * exception. The remaining functions put a finished MediaInfo into words.
 */
#include "media_probe.h"

#include "child_process.h"
#include "config.h"
#include "error.h"
#include "file_names.h"
#include "json_text.h"
#include "shown_text.h"
#include "timecode.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace velmora {

namespace {

using nlohmann::json;

// A list or an object is named by its kind: writing out a deeply nested one would overflow the stack.
QString json_text(const json& value) {
    if (value.is_array())
        return QStringLiteral("a list");
    if (value.is_object())
        return QStringLiteral("an object");
    // The replace handler matters because dump throws by default on text that is not valid UTF-8,
    // which would hide the message being built.
    return QString::fromStdString(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

[[noreturn]] void fail_report(const QString& what) {
    throw Error(QStringLiteral("The FFprobe report %1").arg(what));
}

[[noreturn]] void fail_field(const QString& what, const json& value) {
    throw InvalidValue(QStringLiteral("The FFprobe report gives %1: %2").arg(what, json_text(value)));
}

// Null when the key is absent, or when the value searched is no object; a key that holds JSON null
// still gives a pointer. The pointer leads into the report's own document and is good only while
// that lives.
const json* member(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// A JSON number without a fractional part that fits in 64 bits.
std::optional<qint64> whole_number(const json& value) {
    // Asked before is_number_integer, which is also true for unsigned numbers: a value above the
    // signed maximum would otherwise wrap to a negative one instead of giving none.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return static_cast<qint64>(number);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 2^63 itself is out of range, and every double below it converts exactly.
        if (std::trunc(number) != number || std::abs(number) >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<qint64>(number);
    }
    return std::nullopt;
}

// The value must already be known to be a string, as get_ref throws on any other type;
// read_bitrate checks this first.
std::optional<qint64> whole_number_in_text(const json& text) {
    bool ok = false;
    const qint64 number = QString::fromStdString(text.get_ref<const std::string&>()).toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

// Takes JSON numbers only: 1920 and 1920.0 both give 1920, while 1920.5, the text "1920" and a
// number too large for int give none.
std::optional<int> dimension_member(const json& stream, const char* key) {
    const json* value = member(stream, key);
    const std::optional<qint64> number = value ? whole_number(*value) : std::nullopt;
    if (!number || *number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*number);
}

std::optional<double> decimal_number(const json& value) {
    double number = std::numeric_limits<double>::quiet_NaN();
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        bool ok = false;
        number = QString::fromStdString(value.get_ref<const std::string&>()).toDouble(&ok);
        if (!ok)
            return std::nullopt;
    }
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

// The limit itself still passes: 1000/1 is a rate, 90000/1 gives none.
constexpr double HIGHEST_FRAME_RATE = 1000.0;

// ffprobe writes a rate as "30000/1001", and "0/0" for none.
std::optional<double> rate_member(const json& stream, const char* key) {
    // Anchored, so the whole text has to be a ratio, and static, so the pattern is built once. A
    // missing member is matched as an empty text and fails here.
    static const QRegularExpression ratio(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{1,10})/([0-9]{1,10})")));
    const QRegularExpressionMatch parts = ratio.match(detail::string_member(stream, key).value_or(QString()));
    if (!parts.hasMatch())
        return std::nullopt;
    const double frames = parts.captured(1).toDouble();
    const double seconds = parts.captured(2).toDouble();
    // "0/0" passes the pattern and is refused here, before the division is evaluated. "30000/1001"
    // goes through as about 29.97.
    if (frames <= 0.0 || seconds <= 0.0 || frames / seconds > HIGHEST_FRAME_RATE)
        return std::nullopt;
    return frames / seconds;
}

// A report without a duration gives 0, but one whose duration is present and unreadable, null
// included, fails the whole probe.
double read_duration(const json& format) {
    const json* value = member(format, "duration");
    if (value == nullptr)
        return 0.0;
    const std::optional<double> seconds = decimal_number(*value);
    if (!seconds)
        fail_field(QStringLiteral("a duration that is not a number"), *value);
    return *seconds;
}

// Null, the empty text and the number 0 mean no bit rate; the text "0" is a bit rate of 0.
bool is_blank(const json& value) {
    return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()) ||
           (value.is_number() && value.get<double>() == 0.0);
}

std::optional<qint64> read_bitrate(const json& format) {
    const json* value = member(format, "bit_rate");
    if (value == nullptr || is_blank(*value))
        return std::nullopt;
    // The bit rate may come as text or as a number, and each form needs its own reader. Anything
    // that is neither blank nor whole, such as "4.5", fails the report rather than passing for no
    // bit rate.
    const std::optional<qint64> bits = value->is_string() ? whole_number_in_text(*value) : whole_number(*value);
    if (!bits)
        fail_field(QStringLiteral("a bit rate that is not a whole number"), *value);
    return bits;
}

// Taken from the path, not from what ffprobe recognised: a name ending in ".MP4" gives "mp4"
// whatever the file holds.
QString format_name_of(const QString& path) {
    const QString extension = file_extension(path);
    return extension.isEmpty() ? QStringLiteral("unknown") : extension.mid(1).toLower();
}

const json& format_of(const json& report) {
    // Static because the function returns a reference, which must outlive the call. With this
    // empty object the readers find no members, so the duration is 0 and the bit rate none.
    static const json no_format = json::object();
    const json* format = member(report, "format");
    if (format == nullptr)
        return no_format;
    if (!format->is_object())
        fail_report(QStringLiteral("has a \"format\" that is not an object"));
    return *format;
}

const json& streams_of(const json& report) {
    static const json no_streams = json::array();
    const json* streams = member(report, "streams");
    if (streams == nullptr)
        return no_streams;
    // Checking every element here lets the stream readers treat each one as an object; a single
    // element of another type refuses the report.
    const auto is_object = [](const json& stream) { return stream.is_object(); };
    if (!streams->is_array() || !std::all_of(streams->begin(), streams->end(), is_object))
        fail_report(QStringLiteral("has \"streams\" that are not a list of objects"));
    return *streams;
}

bool is_attached_picture(const json& stream) {
    const json* disposition = member(stream, "disposition");
    if (disposition == nullptr || !disposition->is_object())
        return false;
    const json* flag = member(*disposition, "attached_pic");
    // An unreadable flag is none, which never equals 1, so the stream then counts as an ordinary
    // one.
    return flag != nullptr && whole_number(*flag) == 1;
}

// A cover picture has a rate in the report, but it is no moving picture.
std::optional<double> frame_rate_of(const json& stream, const StreamInfo& read) {
    if (read.attached_picture)
        return std::nullopt;
    // An average of "0/0" or one above the limit is none here, and the base rate gets its turn.
    if (const std::optional<double> average = rate_member(stream, "avg_frame_rate"))
        return average;
    return rate_member(stream, "r_frame_rate");
}

// Absent and unreadable are both none here, unlike in read_duration, so a bad length in one stream
// does not fail the report.
std::optional<double> decimal_member(const json& object, const char* key) {
    const json* value = member(object, key);
    return value ? decimal_number(*value) : std::nullopt;
}

// Matroska gives no stream its length; ffmpeg's muxer tags each stream with the time it ends.
std::optional<double> tagged_end(const json& stream) {
    const json* tags = member(stream, "tags");
    if (tags == nullptr || !tags->is_object())
        return std::nullopt;
    const std::optional<QString> text = detail::string_member(*tags, "DURATION");
    // parse_time throws on text that is no time; caught here, a malformed tag merely leaves the
    // stream without a known end.
    try {
        return text ? std::optional(parse_time(*text)) : std::nullopt;
    } catch (const InvalidValue&) {
        return std::nullopt;
    }
}

// The end is the start plus the length: a start of 1.5 and a length of 10 give 11.5. A start below
// 0 counts as 0, so -0.02 and 10 give 10. A missing or negative length falls back on the tag,
// which already holds an end and gets no start added.
std::optional<double> stream_end(const json& stream) {
    const std::optional<double> length = decimal_member(stream, "duration");
    if (!length || *length < 0.0)
        return tagged_end(stream);
    return std::max(decimal_member(stream, "start_time").value_or(0.0), 0.0) + *length;
}

StreamInfo stream_info(const json& stream, int position) {
    const json* index = member(stream, "index");
    const std::optional<qint64> number = index ? whole_number(*index) : std::nullopt;
    const bool index_fits = number && *number >= 0 && *number <= std::numeric_limits<int>::max();
    // The values fill StreamInfo in the order its fields are declared, so the two must change
    // together. An index that is missing, negative or too large for int is replaced by the
    // stream's position in the list.
    return {index_fits ? int(*number) : position, detail::string_member(stream, "codec_type").value_or(QString()),
            detail::string_member(stream, "codec_name").value_or(QString()), is_attached_picture(stream),
            stream_end(stream)};
}

// The first stream of each kind that names its codec wins; a video stream without a codec name
// still leaves its frame size, which a later video stream replaces.
void read_streams(const json& streams, MediaInfo& info) {
    for (const json& stream : streams) {
        StreamInfo read = stream_info(stream, int(info.streams.size()));
        if (read.kind == QStringLiteral("video") && !info.video_codec) {
            info.video_codec = detail::string_member(stream, "codec_name");
            info.width = dimension_member(stream, "width");
            info.height = dimension_member(stream, "height");
            info.frame_rate = frame_rate_of(stream, read);
        } else if (read.kind == QStringLiteral("audio") && !info.audio_codec) {
            info.audio_codec = detail::string_member(stream, "codec_name");
        }
        // Every stream is kept, including those whose codec was not taken above. The push comes
        // last because it moves read away, and the list's size before it is the position handed to
        // stream_info.
        info.streams.push_back(std::move(read));
    }
}

// How far past the streams' end a header's length may reach before the streams are believed
// instead: a second, and a twentieth of the length.
constexpr double OVERSTATEMENT_MARGIN = 1.0;
// The larger of the two margins applies: streams ending at 10 s allow the header 1 s more, streams
// ending at 100 s allow 5 s. They are equal at 20 s.
constexpr double OVERSTATEMENT_SHARE = 0.05;

// Where the last stream ends, when every audio and video stream says where it ends; cover
// pictures and attachments have no length of their own.
std::optional<double> streams_end(const std::vector<StreamInfo>& streams) {
    std::optional<double> latest;
    bool track_seen = false;
    for (const StreamInfo& stream : streams) {
        if (stream.attached_picture || stream.kind == QLatin1String("attachment"))
            continue;
        const bool track = stream.kind == QLatin1String("video") || stream.kind == QLatin1String("audio");
        // One audio or video stream without an end leaves the answer unknown, since it might be
        // the longest. Subtitles and other kinds without one are passed over.
        if (!stream.end) {
            if (track)
                return std::nullopt;
            continue;
        }
        track_seen = track_seen || track;
        latest = std::max(latest.value_or(0.0), *stream.end);
    }
    // Ends of subtitle or data streams alone are not enough to overrule the header.
    return track_seen ? latest : std::nullopt;
}

void believe_streams_over_header(MediaInfo& info) {
    const std::optional<double> end = streams_end(info.streams);
    // Works one way only: a header that gives less than the streams is left alone. With 36000 s
    // claimed and streams ending at 4 s, the excess of 35996 is over the margin of 1 and the
    // duration becomes 4; with 10.8 against 10, the header stands.
    if (!end || !(info.duration - *end > std::max(OVERSTATEMENT_MARGIN, OVERSTATEMENT_SHARE * *end)))
        return;
    // Saved before the next line overwrites it; its presence is also what makes describe_media
    // mention the header's claim.
    info.header_duration = info.duration;
    info.duration = *end;
}

int count_streams(const MediaInfo& info, const QString& kind) {
    return int(std::count_if(info.streams.begin(), info.streams.end(), [&](const StreamInfo& stream) {
        return stream.kind == kind && !stream.attached_picture;
    }));
}

json parse_json(const QByteArray& report) {
    try {
        // The library's exception is translated because probe_outcome catches Error, not the JSON
        // library's own types.
        return json::parse(report.begin(), report.end());
    } catch (const json::exception& error) {
        throw Error(QString::fromUtf8(error.what()));
    }
}

QString kbps_text(qint64 bits_per_second) {
    qint64 kbit = bits_per_second / 1000;
    // Division truncates toward zero, so -1500 gives -1 with a remainder of -500, and the step
    // down makes it -2. 4500999 gives 4500.
    if (bits_per_second % 1000 < 0)
        --kbit; // rounded down, also below zero
    return QStringLiteral("%1 kbps").arg(kbit);
}

} // namespace

// Depends on a codec having been named: a video stream without a codec name does not make the file
// a video, although video_tracks still counts it.
bool MediaInfo::is_video() const {
    return video_codec.has_value();
}

bool MediaInfo::is_audio() const {
    return audio_codec.has_value() && !is_video();
}

int MediaInfo::video_tracks() const {
    return count_streams(*this, QStringLiteral("video"));
}

int MediaInfo::audio_tracks() const {
    return count_streams(*this, QStringLiteral("audio"));
}

int MediaInfo::subtitle_tracks() const {
    return count_streams(*this, QStringLiteral("subtitle"));
}

QString MediaInfo::summary() const {
    QStringList parts{format_name.toUpper()};
    // Both sides must be known and not 0, or the size is left out; this also guards the
    // dereferences on the next line.
    if (width.value_or(0) != 0 && height.value_or(0) != 0)
        parts << QStringLiteral("%1\u00D7%2").arg(*width).arg(*height);
    for (const std::optional<QString>& codec : {video_codec, audio_codec}) {
        if (codec && !codec->isEmpty())
            parts << codec->toUpper();
    }
    // One audio track goes without saying; more of them, and any subtitles, an export keeps too.
    if (audio_tracks() > 1)
        parts << QStringLiteral("%1 audio tracks").arg(audio_tracks());
    if (subtitle_tracks() > 0)
        parts << QStringLiteral("subtitles");
    if (bitrate.value_or(0) != 0)
        parts << kbps_text(*bitrate);
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString describe_media(const MediaInfo& media) {
    QString line = QStringLiteral("Duration ") + format_time(media.duration);
    if (media.header_duration)
        line += QStringLiteral(" (the header claims %1)").arg(format_time(*media.header_duration));
    line += QStringLiteral(" · ") + media.summary();
    if (media.frame_rate)
        line += QStringLiteral(" · ") + frame_rate_text(*media.frame_rate);
    return line;
}

QString frame_rate_text(double frames_per_second) {
    if (frames_per_second < 1.0)
        return QString::number(frames_per_second, 'g', 2) + QStringLiteral(" fps");
    QString number = QString::number(frames_per_second, 'f', 2);
    // The decimal point stops this loop, so "30.00" becomes "30." and then "30", never "3".
    // "29.97" stays as it is.
    while (number.endsWith(u'0'))
        number.chop(1);
    if (number.endsWith(u'.'))
        number.chop(1);
    return number + QStringLiteral(" fps");
}

MediaInfo parse_probe_report(const QString& path, const QByteArray& report) {
    // Must stay alive until the end of the function: format and the streams are references into
    // it.
    const json document = parse_json(report);
    if (!document.is_object())
        fail_report(QStringLiteral("is not a JSON object"));
    const json& format = format_of(document);
    MediaInfo info;
    info.path = path;
    info.duration = read_duration(format);
    info.format_name = format_name_of(path);
    info.bitrate = read_bitrate(format);
    read_streams(streams_of(document), info);
    // Needs both the header's duration and the finished stream list, so it has to come after both
    // reads.
    believe_streams_over_header(info);
    return info;
}

QStringList build_probe_command(const Tools& tools, const QString& path) {
    // The program comes first, and the path is an element of its own, so spaces in it need no
    // quoting.
    return {tools.ffprobe,
            QStringLiteral("-v"),
            QStringLiteral("quiet"),
            QStringLiteral("-print_format"),
            QStringLiteral("json"),
            QStringLiteral("-show_format"),
            QStringLiteral("-show_streams"),
            path};
}

std::optional<Failure> check_media_file(const QString& path) {
    const QFileInfo file(path);
    // A path that ends in a slash has no file name, so the whole path is shown instead.
    const QString name = shown_name(file.fileName().isEmpty() ? path : file.fileName());
    // exists() follows links and is false for a loop as well, so this test has to come before the
    // plain "does not exist".
    if (!file.exists() && links_in_a_loop(path))
        return Failure{QStringLiteral("%1 is a link that leads back to itself.").arg(name)};
    if (!file.exists())
        return Failure{QStringLiteral("%1 does not exist.").arg(name)};
    if (file.isDir())
        return Failure{QStringLiteral("%1 is a folder, not a file.").arg(name)};
    // Has to come before the file is opened below, because opening a pipe can block until
    // something writes to it.
    if (!file.isFile())
        return Failure{QStringLiteral("%1 is a device or pipe, not a file.").arg(name)};
    if (!file.isReadable())
        return Failure{QStringLiteral("You have no permission to read %1.").arg(name)};
    // Only opening it tells for certain, on Windows above all, whether this user may read it.
    if (QFile opened(path); !opened.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("%1 cannot be read: %2").arg(name, opened.errorString())};
    if (file.size() == 0)
        return Failure{QStringLiteral("%1 is empty.").arg(name)};
    return std::nullopt;
}

Result<ToolRequest> probe_request(const Tools& tools, const QString& path) {
    if (const std::optional<Failure> refused = check_media_file(path))
        return *refused;
    ToolRequest request;
    request.command = build_probe_command(tools, path);
    return request;
}

// With "-v quiet" ffprobe names no reason of its own when a file is not media it can read.
Result<MediaInfo> probe_outcome(const QString& path, const Result<ToolExit>& run) {
    if (!run)
        return Failure{run.error()};
    if (!run->clean) {
        const QString not_media = QStringLiteral("%1 is not an audio or video file FFmpeg can read.")
                                      .arg(shown_name(QFileInfo(path).fileName()));
        return Failure{detail::failure_message(run->errors, not_media)};
    }
    // Exceptions end here, so a report that cannot be read reaches the caller as a Failure like
    // any other.
    try {
        return parse_probe_report(path, run->output);
    } catch (const Error& error) {
        return Failure{error.message()};
    }
}

MediaInfo probe_media(const QString& path) {
    Result<MediaInfo> media = read_media(find_tools(), path);
    if (!media)
        throw Error(media.error());
    return std::move(media).value();
}

Result<MediaInfo> read_media(const Tools& tools, const QString& path, std::chrono::milliseconds time_limit) {
    // An event loop cannot run without an application object, so this is refused before anything
    // starts.
    if (!QCoreApplication::instance())
        return Failure{QStringLiteral("Probing a file needs a QCoreApplication.")};
    Result<ToolRequest> request = probe_request(tools, path);
    // A refused request has no time limit to set; it is still handed to the runner, and its
    // message comes back through the same callback.
    if (request)
        request->time_limit = time_limit;
    QEventLoop loop;
    ToolRunner runner;
    // Only a placeholder until the callback stores the real outcome.
    Result<MediaInfo> outcome = Failure{};
    // The callback captures locals by reference, which holds because this function does not return
    // before the loop ends. It has to arrive while loop.exec is running: a quit before that has no
    // effect, and the loop would then wait on.
    runner.start(request, &loop, [&](const Result<ToolExit>& run) {
        outcome = probe_outcome(path, run);
        loop.quit();
    });
    // User input is held back, not dropped, and is delivered once an ordinary event loop runs
    // again; timers and process events still come through.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return outcome;
}

} // namespace velmora
