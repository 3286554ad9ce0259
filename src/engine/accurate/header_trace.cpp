/*
 * Has ffmpeg copy one video packet through its trace_headers filter and turns what comes back into
 * a HeaderTrace. The two outputs carry different things: the log on the error output gives the
 * header fields, and the copied stream on the standard output gives the encoder's settings text.
 * header_trace_read pairs the command with a function that parses both after the process has
 * ended, and read_header_trace waits for that result. The log has to be fed to TraceLines from its
 * first line on, because what a field belongs to depends on the headings before it.
 */
#include "header_trace.h"

#include "number_text.h"
#include "output_lines.h"
#include "tool_wait.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace velmora {

namespace {

// Far beyond the fields of parameter sets and a slice header.
constexpr std::size_t MAX_FIELDS = 4096;
// A line with a longer name is not taken as a field and so counts as a heading.
constexpr qsizetype MAX_NAME = 96;
// x265's settings text, the longest an encoder writes, is about 2.5 kB.
constexpr qsizetype MAX_INFO = 16 * 1024;
// The settings text comes right after the parameter sets, before the picture itself.
constexpr qsizetype MAX_STREAM = 256 * 1024;

// FFmpeg 5 names the filter in its log lines; earlier releases named its context.
const QByteArrayView TRACE_PREFIX = "[trace_headers @ ";
const QByteArrayView OLD_TRACE_PREFIX = "[AVBSFContext @ ";

// Brackets count because trace_headers writes an array element with its index, as in name[2].
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '[' ||
           c == ']';
}

bool is_name(QByteArrayView text) {
    return !text.isEmpty() && text.size() <= MAX_NAME && std::all_of(text.begin(), text.end(), is_name_char);
}

// The test for empty text is needed because all_of is true when there is nothing to check.
bool is_bits(QByteArrayView text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c == '0' || c == '1'; });
}

// The blank-separated words of a line, up to six.
std::vector<QByteArrayView> words(QByteArrayView text) {
    std::vector<QByteArrayView> found;
    qsizetype at = 0;
    while (at < text.size() && found.size() < 6) {
        while (at < text.size() && text[at] == ' ')
            ++at;
        const qsizetype start = at;
        while (at < text.size() && text[at] != ' ')
            ++at;
        if (at > start)
            found.push_back(text.sliced(start, at - start));
    }
    return found;
}

// The name points into the log line, so take_field copies it before storing it.
struct Field {
    QByteArrayView name;
    qint64 value;
};

// "POSITION NAME BITS = VALUE", as trace_headers writes each field.
std::optional<Field> field_line(QByteArrayView text) {
    // "8 nal_unit_type 00101 = 5" gives five words and becomes ("nal_unit_type", 5). A position of
    // 0 passes too, as only the presence of a number is tested. The value is taken from the
    // decimal after the equals sign, never from the bits.
    const std::vector<QByteArrayView> parts = words(text);
    if (parts.size() != 5 || !detail::integer_field(parts[0]) || !is_name(parts[1]) || !is_bits(parts[2]) ||
        parts[3] != "=")
        return std::nullopt;
    const std::optional<qint64> value = detail::integer_field(parts[4]);
    if (!value)
        return std::nullopt;
    return Field{parts[1], *value};
}

// The text x264 or x265 wrote, up to its NUL or the end of its message: its characters are
// printable, so no byte of the stream's own can pass for one.
QByteArray encoder_info_in(QByteArrayView stream) {
    qsizetype start = stream.indexOf("x264 - core ");
    if (start < 0)
        start = stream.indexOf("x265 (build ");
    if (start < 0)
        return {};
    // The search stops at the first byte outside the printable range. Bytes above 127 fail one of
    // the two comparisons whether char is signed or not.
    qsizetype end = start;
    while (end < stream.size() && end - start < MAX_INFO && stream[end] >= ' ' && stream[end] <= '~')
        ++end;
    return stream.sliced(start, end - start).toByteArray();
}

class TraceLines {
public:
    // The prefix ends in an address that differs from run to run, so its end is found by the first
    // "] ". An indexed field name may also be followed by a blank, but it comes later in the line.
    void take(QByteArrayView line) {
        if (!line.startsWith(TRACE_PREFIX) && !line.startsWith(OLD_TRACE_PREFIX))
            return;
        const qsizetype end = line.indexOf("] ");
        if (end < 0)
            return;
        const QByteArrayView text = line.sliced(end + 2);
        if (const std::optional<Field> field = field_line(text))
            take_field(*field);
        else
            take_heading(text);
    }

    HeaderTrace trace;

private:
    // The first "Packet:" heading ends the extradata's parameter sets for good. The slice state,
    // in contrast, is set anew by each heading, so one without "Slice" closes the slice before it.
    void take_heading(QByteArrayView heading) {
        if (heading.startsWith("Packet:"))
            _in_packet = true;
        _in_slice = _in_packet && heading.contains("Slice");
    }

    // The picture's type is kept apart from fields, where nal_unit_type already holds the value of
    // the first parameter set traced. H.264 and HEVC name the order count differently, hence the
    // two names. Once set, neither value is replaced by a later slice.
    void take_field(const Field& field) {
        if (_in_slice && field.name == "nal_unit_type" && !trace.picture_type)
            trace.picture_type = field.value;
        if (_in_slice && (field.name == "pic_order_cnt_lsb" || field.name == "slice_pic_order_cnt_lsb") &&
            !trace.picture_order_lsb)
            trace.picture_order_lsb = field.value;
        // try_emplace keeps the first value of a name, while parameter_sets keeps repeats:
        // seq_parameter_set_id, present in both SPS and PPS, has one entry here and two there.
        // Past the limit, further entries are dropped without a failure.
        if (trace.fields.size() < MAX_FIELDS)
            trace.fields.try_emplace(field.name.toByteArray(), field.value);
        if (!_in_packet && trace.parameter_sets.size() < MAX_FIELDS)
            trace.parameter_sets.emplace_back(field.name.toByteArray(), field.value);
    }

    bool _in_packet = false;
    bool _in_slice = false;
};

} // namespace

// An absent field gives nullopt, which callers can tell from a field whose value is 0.
std::optional<qint64> HeaderTrace::field(const char* name) const {
    const auto found = fields.find(QByteArray(name));
    return found == fields.end() ? std::nullopt : std::optional(found->second);
}

QStringList build_header_trace_command(const Tools& tools, const QString& path, const QString& codec,
                                       std::optional<TracePoint> at) {
    // trace_headers logs at the info level, so a quieter loglevel would leave nothing to parse.
    QStringList command{tools.ffmpeg,
                        QStringLiteral("-hide_banner"),
                        QStringLiteral("-nostdin"),
                        QStringLiteral("-nostats"),
                        QStringLiteral("-loglevel"),
                        QStringLiteral("info")};
    // These stand before -i and so apply to the input. Without -copyts ffmpeg would shift the
    // timestamps after seeking, and they would no longer compare with at->pts.
    if (at)
        command << QStringLiteral("-copyts") << QStringLiteral("-ss") << number_text(at->seek);
    command << QStringLiteral("-i") << path << QStringLiteral("-map") << QStringLiteral("0:v:0") << QStringLiteral("-c")
            << QStringLiteral("copy") << QStringLiteral("-frames:v") << QStringLiteral("1");
    // -copypriorss keeps ffmpeg itself from discarding packets before the seek time, which leaves
    // the choice to the noise filter. With a pts of 9000, a packet at 6000 is dropped and one at
    // 9000 goes on to trace_headers. The backslash keeps the comma inside the expression from
    // ending the filter.
    if (at)
        command << QStringLiteral("-copypriorss") << QStringLiteral("1") << QStringLiteral("-bsf:v")
                << QStringLiteral("noise=drop=lt(pts\\,%1),trace_headers").arg(at->pts);
    else
        command << QStringLiteral("-bsf:v") << QStringLiteral("trace_headers");
    // The settings text is only in the first picture. A raw stream also has its own time base,
    // in which the drop expression's pts would be wrong.
    const bool raw = !at && (codec == QStringLiteral("h264") || codec == QStringLiteral("hevc"));
    // The null format writes no bytes, so encoder_info stays empty for a trace point or another
    // codec.
    return command << QStringLiteral("-f") << (raw ? codec : QStringLiteral("null")) << QStringLiteral("-");
}

Result<HeaderTrace> parse_header_trace(QByteArrayView log, QByteArrayView stream) {
    TraceLines lines;
    while (!log.isEmpty()) {
        const qsizetype end = log.indexOf('\n');
        lines.take(end < 0 ? log : log.first(end));
        log = end < 0 ? QByteArrayView() : log.sliced(end + 1);
    }
    // Only missing fields are a failure; a stream without settings text is a normal result.
    if (lines.trace.fields.empty())
        return Failure{QStringLiteral("FFmpeg described none of the video's headers.")};
    lines.trace.encoder_info = encoder_info_in(stream.first(std::min(stream.size(), MAX_STREAM)));
    return lines.trace;
}

ToolRead<HeaderTrace> header_trace_read(const Tools& tools, const QString& path, const QString& codec,
                                        std::optional<TracePoint> at) {
    // Both functions below outlive this call and share the buffer: one fills it while ffmpeg runs,
    // the other reads it at the end.
    const auto stream = std::make_shared<QByteArray>();
    ToolRequest request = collecting_request(build_header_trace_command(tools, path, codec, at));
    request.on_output = [stream](QByteArrayView chunk) {
        // Takes only what still fits: with 262,000 of the 262,144 bytes held, a chunk of 4096 adds
        // 144, and later chunks add none.
        stream->append(chunk.first(std::clamp(MAX_STREAM - stream->size(), qsizetype(0), chunk.size())));
    };
    request.split = OutputSplit::Chunks;
    return {std::move(request), [stream](const Result<ToolExit>& outcome) -> Result<HeaderTrace> {
                const Result<ToolExit> run =
                    clean_exit(outcome, QStringLiteral("FFmpeg could not read the video's headers"));
                if (!run)
                    return Failure{run.error()};
                // The UTF-8 copy of the log lasts until the parser returns, which is enough
                // because the trace owns copies of its names and text.
                return parse_header_trace(run->errors.toUtf8(), *stream);
            }};
}

Result<HeaderTrace> read_header_trace(const Tools& tools, const QString& path, const QString& codec,
                                      std::optional<TracePoint> at) {
    return read_and_wait(header_trace_read(tools, path, codec, at));
}

} // namespace velmora
