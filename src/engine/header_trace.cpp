/*
 * Has ffmpeg copy a single video packet to a null output and turns the header trace it logs into
 * named numbers. The command builder chooses the packet, and the log then passes in chunks through
 * a line splitter to the reader's state. There each trace line is either a field, which is
 * recorded, or a heading, which decides how the fields after it are understood. Feed the whole log
 * before calling finish, which closes any pending user data and hands over the result or the
 * failure.
 */
#include "header_trace.h"

#include "number_text.h"
#include "output_lines.h"
#include "tool_run.h"

#include <algorithm>
#include <vector>

namespace velmora {

namespace {

// ffmpeg's report lines carry paths and tags; trace lines are short.
constexpr qsizetype MAX_LINE = 4096;
// Far beyond the fields of a parameter set and a slice header.
constexpr std::size_t MAX_FIELDS = 4096;
// A longer name makes its line fail as a field, and the line is then handled as a heading.
constexpr qsizetype MAX_NAME = 96;
// x265's settings text, the longest an encoder writes, is about 2.5 kB.
constexpr qsizetype MAX_INFO = 16 * 1024;

const QByteArrayView TRACE_PREFIX = "[trace_headers @ ";

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '[' ||
           c == ']';
}

bool is_name(QByteArrayView text) {
    return !text.isEmpty() && text.size() <= MAX_NAME && std::all_of(text.begin(), text.end(), is_name_char);
}

bool is_bits(QByteArrayView text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c == '0' || c == '1'; });
}

// The blank-separated words of a line.
std::vector<QByteArrayView> words(QByteArrayView text) {
    // Stops at six words: a field line has exactly five, so a sixth is enough to rule a line out
    // however long it is.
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

// The name is a view into the line being read, so it must be copied to outlive that line.
struct Field {
    QByteArrayView name;
    qint64 value;
};

// "POSITION NAME BITS = VALUE", as trace_headers writes each field.
std::optional<Field> field_line(QByteArrayView text) {
    const std::vector<QByteArrayView> parts = words(text);
    // For example, "3 nal_unit_type 00101 = 5" splits into five words and gives nal_unit_type the
    // value 5. The bits are only checked for form; the value comes from the last word.
    if (parts.size() != 5 || !detail::integer_field(parts[0]) || !is_name(parts[1]) || !is_bits(parts[2]) ||
        parts[3] != "=")
        return std::nullopt;
    const std::optional<qint64> value = detail::integer_field(parts[4]);
    if (!value)
        return std::nullopt;
    return Field{parts[1], *value};
}

bool is_encoder_info(const QByteArray& text) {
    return text.startsWith("x264 - core ") || text.startsWith("x265 (build ");
}

} // namespace

std::optional<qint64> HeaderTrace::field(const char* name) const {
    const auto found = fields.find(QByteArray(name));
    return found == fields.end() ? std::nullopt : std::optional(found->second);
}

QStringList build_header_trace_command(const Tools& tools, const QString& path, std::optional<TracePoint> at) {
    QStringList command{tools.ffmpeg, QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                        QStringLiteral("-nostats"), QStringLiteral("-loglevel"), QStringLiteral("info")};
    // -copyts keeps the file's own timestamps after the seek, so that the pts compared in the
    // filter below means the same as the trace point's.
    if (at)
        command << QStringLiteral("-copyts") << QStringLiteral("-ss") << number_text(at->seek);
    command << QStringLiteral("-i") << path << QStringLiteral("-map") << QStringLiteral("0:v:0") << QStringLiteral("-c")
            << QStringLiteral("copy") << QStringLiteral("-frames:v") << QStringLiteral("1");
    // A stream copy normally discards packets from before the seek time; -copypriorss 1 keeps
    // them, leaving the choice to the filter. For pts 9000 it reads
    // noise=drop=lt(pts\,9000),trace_headers: the backslash stops the comma from ending the noise
    // filter, and dropping comes first so that passed-over packets are not traced.
    if (at)
        command << QStringLiteral("-copypriorss") << QStringLiteral("1") << QStringLiteral("-bsf:v")
                << QStringLiteral("noise=drop=lt(pts\\,%1),trace_headers").arg(at->pts);
    else
        command << QStringLiteral("-bsf:v") << QStringLiteral("trace_headers");
    return command << QStringLiteral("-f") << QStringLiteral("null") << QStringLiteral("-");
}

struct HeaderTraceReader::State {
    detail::LineSplitter lines{MAX_LINE};
    HeaderTrace trace;
    // Stays set from the first "Packet:" heading on; until then no heading can open a slice.
    bool in_packet = false;
    bool in_slice = false;
    bool in_user_data = false;
    QByteArray user_data;
    std::optional<QString> failure;

    bool take(QByteArrayView line) {
        if (!line.startsWith(TRACE_PREFIX))
            return true;
        const qsizetype end = line.indexOf("] ");
        if (end < 0)
            return true;
        const QByteArrayView text = line.sliced(end + 2);
        // Whatever does not parse as a field counts as a heading, so it also ends a user-data
        // message and the current slice.
        if (const std::optional<Field> field = field_line(text))
            take_field(*field);
        else
            take_heading(text);
        return true;
    }

    // The pending message must be closed before the flags change, since any heading marks its end.
    void take_heading(QByteArrayView heading) {
        end_user_data();
        if (heading.startsWith("Packet:"))
            in_packet = true;
        in_slice = in_packet && heading.contains("Slice");
        in_user_data = heading == "User Data Unregistered";
    }

    void take_field(const Field& field) {
        // Payload bytes are kept out of the field map, where they would use up the room for real
        // fields. Bytes past MAX_INFO are dropped without failing the trace.
        if (in_user_data && field.name.startsWith("user_data_payload_byte[")) {
            if (user_data.size() < MAX_INFO)
                user_data.append(char(field.value));
            return;
        }
        if (in_slice && field.name == "nal_unit_type" && !trace.picture_type)
            trace.picture_type = field.value;
        // H.264 and H.265 name this field differently. Only the first value is kept, so later
        // slices do not change it.
        if (in_slice && (field.name == "pic_order_cnt_lsb" || field.name == "slice_pic_order_cnt_lsb") &&
            !trace.picture_order_lsb)
            trace.picture_order_lsb = field.value;
        // try_emplace leaves an existing entry alone, which keeps the first value of a repeated
        // name. Once the map is full, new names are ignored.
        if (trace.fields.size() < MAX_FIELDS)
            trace.fields.try_emplace(field.name.toByteArray(), field.value);
    }

    // x264 ends its text with a NUL, x265 with the message.
    void end_user_data() {
        const qsizetype nul = user_data.indexOf('\0');
        const QByteArray text = nul < 0 ? user_data : user_data.left(nul);
        // The first recognised text wins; other user data is discarded, and the buffer is emptied
        // either way for the next message.
        if (trace.encoder_info.isEmpty() && is_encoder_info(text))
            trace.encoder_info = text;
        user_data.clear();
    }
};

HeaderTraceReader::HeaderTraceReader() : _state(std::make_unique<State>()) {}
// Defaulted here and not in the header because unique_ptr needs the complete State to delete it.
HeaderTraceReader::~HeaderTraceReader() = default;
// A moved-from reader has no State, so it must not be fed or finished until another reader is
// assigned to it.
HeaderTraceReader::HeaderTraceReader(HeaderTraceReader&&) noexcept = default;
HeaderTraceReader& HeaderTraceReader::operator=(HeaderTraceReader&&) noexcept = default;

void HeaderTraceReader::feed(QByteArrayView chunk) {
    State& state = *_state;
    if (state.failure)
        return;
    // take accepts every line, so a refusal here comes from the splitter. The failure is
    // remembered, later chunks are ignored and finish reports it.
    if (!state.lines.feed(chunk, [&state](QByteArrayView line) { return state.take(line); }))
        state.failure = QStringLiteral("FFmpeg described the video's headers in a form that cannot be read.");
}

Result<HeaderTrace> HeaderTraceReader::finish() {
    State& state = *_state;
    if (state.failure)
        return Failure{*state.failure};
    // A message at the very end of the log has no heading after it to close it.
    state.end_user_data();
    if (state.trace.fields.empty())
        return Failure{QStringLiteral("FFmpeg described none of the video's headers.")};
    return state.trace;
}

Result<HeaderTrace> parse_header_trace(QByteArrayView log) {
    HeaderTraceReader reader;
    reader.feed(log);
    return reader.finish();
}

Result<HeaderTrace> read_header_trace(const Tools& tools, const QString& path, std::optional<TracePoint> at) {
    HeaderTraceReader reader;
    const Result<> run = detail::run_tool(
        build_header_trace_command(tools, path, at), {}, [&reader](QByteArrayView chunk) { reader.feed(chunk); },
        QStringLiteral("FFmpeg could not read the video's headers"));
    // A failed run is reported ahead of anything the reader found, so a partial trace is never
    // returned.
    if (!run)
        return Failure{run.error()};
    return reader.finish();
}

} // namespace velmora
