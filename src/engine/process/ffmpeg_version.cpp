/*
 * Asks ffmpeg for its version text and takes the name from one line and the libavutil numbers from
 * another. ffmpeg_version_read() pairs the command with the parser for its outcome, and
 * read_ffmpeg_version() runs that pair and waits for it. A name alone is not enough: without
 * readable numbers the result is a failure.
 */
#include "ffmpeg_version.h"

#include "output_lines.h"

#include <QByteArrayList>

namespace velmora {

namespace {

// The version text is a few hundred bytes; a build's configuration line can be a few kilobytes.
constexpr qsizetype MAX_OUTPUT = 64 * 1024;
constexpr qsizetype MAX_NAME = 80;

const QString UNREADABLE = QStringLiteral("FFmpeg did not say which version it is.");

// "libavutil      57. 28.100 / 57. 28.100": the numbers the library was built with.
std::optional<std::pair<int, int>> library_version(QByteArrayView line) {
    // The caller has checked that the line starts with "libavutil", the 9 characters skipped here.
    // The example above splits into "57", " 28" and the rest, which gives 57 and 28.
    const QByteArrayList parts = line.sliced(9).toByteArray().simplified().split('.');
    if (parts.size() < 2)
        return std::nullopt;
    const std::optional<qint64> major = detail::integer_field(parts[0].trimmed());
    const std::optional<qint64> minor = detail::integer_field(parts[1].trimmed());
    if (!major || !minor || *major < 0 || *major > 1000 || *minor < 0 || *minor > 1000)
        return std::nullopt;
    return std::pair(int(*major), int(*minor));
}

QString printable(QByteArrayView text) {
    QString name;
    // Stops at the first space, control character or byte outside ASCII, whether char is signed or
    // not, so the name is one word of at most MAX_NAME characters.
    for (const char c : text.first(std::min(text.size(), MAX_NAME))) {
        if (c < '!' || c > '~')
            break;
        name += QLatin1Char(c);
    }
    return name;
}

} // namespace

QStringList build_version_command(const Tools& tools) {
    return {tools.ffmpeg, QStringLiteral("-hide_banner"), QStringLiteral("-version")};
}

Result<FfmpegVersion> parse_ffmpeg_version(QByteArrayView output) {
    FfmpegVersion version;
    bool found = false;
    for (const QByteArray& line : output.first(std::min(output.size(), MAX_OUTPUT)).toByteArray().split('\n')) {
        if (line.startsWith("ffmpeg version "))
            version.name = printable(QByteArrayView(line).sliced(15));
        // Only a line that could be read sets found, so an unreadable one does not keep a later
        // one from being tried.
        if (!line.startsWith("libavutil ") || found)
            continue;
        if (const std::optional<std::pair<int, int>> library = library_version(line)) {
            std::tie(version.major, version.minor) = *library;
            found = true;
        }
    }
    if (!found)
        return Failure{UNREADABLE};
    return version;
}

ToolRead<FfmpegVersion> ffmpeg_version_read(const Tools& tools) {
    return {collecting_request(build_version_command(tools)),
            [](const Result<ToolExit>& outcome) -> Result<FfmpegVersion> {
                const Result<ToolExit> run = clean_exit(outcome, UNREADABLE);
                if (!run)
                    return Failure{run.error()};
                return parse_ffmpeg_version(run->output);
            }};
}

Result<FfmpegVersion> read_ffmpeg_version(const Tools& tools) {
    return read_and_wait(ffmpeg_version_read(tools));
}

} // namespace velmora
