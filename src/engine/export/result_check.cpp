/*
 * Judges a finished export by what is probed from it, and builds the command lines that gather
 * more. expected_output turns the request into a length with its leeway, and result_problem holds
 * the probed streams and duration against that. VideoPacketCheck takes the output of
 * build_video_packet_command in pieces through feed, and problem gives the verdict once all of it
 * has been fed. The first fault sticks: later bytes are then ignored.
 */
#include "result_check.h"

#include <algorithm>
#include <charconv>

namespace velmora {

namespace {

QString seconds_text(double seconds) {
    return QString::number(seconds, 'f', 1);
}

// ffprobe's longest row here is two 64-bit numbers.
constexpr qsizetype MAX_ROW = 64;

// A time in ffprobe's csv: a number, or N/A where the packet has none.
std::optional<qint64> packet_time(QByteArrayView text, bool& readable) {
    // A missing time is no error here and leaves readable as it was; the caller decides whether it
    // can do without one.
    if (text == "N/A")
        return std::nullopt;
    qint64 value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The digits must fill the whole text, so 12x is refused. An earlier false is kept, which lets
    // one flag cover both columns.
    readable = readable && error == std::errc() && end == text.data() + text.size() && !text.isEmpty();
    return value;
}

} // namespace

ExpectedOutput expected_output(double start, double end, double file_duration, bool lossless) {
    if (!(file_duration > 0.0))
        return {std::nullopt, 0.0};
    // Both ends are held inside the file: 5 to 20 of a 12 s file expects 7 s, and a lossless cut
    // may begin up to 5 s early.
    const double first = std::clamp(start, 0.0, file_duration);
    const double last = std::clamp(end, first, file_duration);
    return {last - first, lossless ? first : 0.0};
}

std::optional<QString> result_problem(const MediaInfo& result, const ExpectedOutput& expected) {
    if (result.audio_tracks() == 0 && result.video_tracks() == 0)
        return QStringLiteral("The result holds no audio or video.");
    if (!expected.seconds)
        return std::nullopt;
    const double asked = *expected.seconds;
    // For 7 s asked and 5 s of early start, a result from 6.5 to 12.5 s long passes.
    const bool too_short = result.duration < asked - LENGTH_TOLERANCE;
    const bool too_long = result.duration > asked + expected.may_begin_early + LENGTH_TOLERANCE;
    if (too_short || too_long)
        return QStringLiteral("The result is %1 s long, %2 s were asked for.")
            .arg(seconds_text(result.duration), seconds_text(asked));
    return std::nullopt;
}

// With a join at 10 s this seeks to 9.5 and decodes 1 s; the null output throws the frames away,
// so that the decoder's messages are what remains.
QStringList build_join_decode_command(const Tools& tools, const QString& path, double join) {
    constexpr double AROUND = 0.5;
    return {tools.ffmpeg,
            QStringLiteral("-hide_banner"),
            QStringLiteral("-nostdin"),
            QStringLiteral("-nostats"),
            QStringLiteral("-v"),
            QStringLiteral("warning"),
            QStringLiteral("-ss"),
            QString::number(std::max(0.0, join - AROUND), 'f', 6),
            QStringLiteral("-i"),
            path,
            QStringLiteral("-map"),
            QStringLiteral("0:v:0"),
            QStringLiteral("-t"),
            QString::number(2 * AROUND, 'f', 6),
            QStringLiteral("-f"),
            QStringLiteral("null"),
            QStringLiteral("-")};
}

QStringList build_video_packet_command(const Tools& tools, const QString& path) {
    return {tools.ffprobe,
            QStringLiteral("-v"),
            QStringLiteral("error"),
            QStringLiteral("-select_streams"),
            QStringLiteral("v:0"),
            QStringLiteral("-show_entries"),
            QStringLiteral("packet=pts,dts"),
            QStringLiteral("-of"),
            QStringLiteral("csv=p=0"),
            path};
}

void VideoPacketCheck::feed(QByteArrayView bytes) {
    while (!bytes.isEmpty() && !_fault) {
        const qsizetype end = bytes.indexOf('\n');
        _partial += bytes.first(end < 0 ? bytes.size() : end);
        // Checked before a missing newline ends the call, so input without line ends cannot pile
        // up in _partial from one call to the next.
        if (_partial.size() > MAX_ROW) {
            _fault = QStringLiteral("The result's video packets cannot be read.");
            return;
        }
        if (end < 0)
            return;
        take_line(_partial.trimmed());
        _partial.clear();
        bytes = bytes.sliced(end + 1);
    }
}

void VideoPacketCheck::take_line(QByteArrayView line) {
    if (line.isEmpty())
        return;
    if (qint64(_shown.size()) >= _expected) {
        _fault = QStringLiteral("The result holds more frames of video than the %1 asked for.").arg(_expected);
        return;
    }
    const qsizetype comma = line.indexOf(',');
    // Without a comma the index is -1: readable starts false, and both slices below still stay
    // within the line.
    bool readable = comma > 0;
    const std::optional<qint64> shown = packet_time(line.first(std::max<qsizetype>(comma, 0)), readable);
    const std::optional<qint64> decoded = packet_time(line.sliced(comma + 1), readable);
    if (!readable || !shown) {
        _fault = QStringLiteral("The result's video packets cannot be read.");
        return;
    }
    if (decoded && _last_decoded && *decoded <= *_last_decoded) {
        _fault = QStringLiteral("The result's video packets are out of order.");
        return;
    }
    if (decoded)
        _last_decoded = decoded;
    _shown.push_back(*shown);
}

std::optional<QString> VideoPacketCheck::problem() const {
    if (_fault)
        return _fault;
    if (qint64(_shown.size()) != _expected)
        return QStringLiteral("The result holds %1 frames of video, %2 were asked for.")
            .arg(_shown.size())
            .arg(_expected);
    // Packets come in decoding order, so with B-frames the shown times may run 0, 120, 40, 80;
    // sorting a copy brings equal times side by side for adjacent_find.
    std::vector<qint64> sorted = _shown;
    std::ranges::sort(sorted);
    if (std::ranges::adjacent_find(sorted) != sorted.end())
        return QStringLiteral("The result shows two frames of video at the same time.");
    return std::nullopt;
}

} // namespace velmora
