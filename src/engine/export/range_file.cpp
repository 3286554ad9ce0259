/*
 * Turns a list of ranges into JSON text and reads such text back, treating what it reads as
 * foreign input. read_ranges_file fetches the bytes, parse_ranges_file guards the size and catches
 * the parser's exceptions, ranges_of checks the document as a whole and segment_of one entry. The
 * first thing that does not fit ends the reading with a message, so a caller gets the whole list
 * or none of it. No state is kept between calls.
 */
#include "range_file.h"

#include "json_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

namespace velmora {

namespace {

using json = nlohmann::ordered_json;

constexpr int FORMAT_VERSION = 1;
// Times are written in milliseconds, as the fields show them; a file's end may lie this much past.
constexpr double END_SLACK = 0.001;

const QString UNFIT = QStringLiteral("The saved ranges do not fit this file: ");

Result<Segment> segment_of(const json& entry, double duration) {
    if (!entry.is_object() || !entry.contains("start") || !entry.contains("end") || !entry["start"].is_number() ||
        !entry["end"].is_number())
        return Failure{UNFIT + QStringLiteral("a range without a start and an end.")};
    const double start = entry["start"].get<double>();
    const double end = entry["end"].get<double>();
    // The first two comparisons are negated so that a NaN, for which both are false, is refused
    // too.
    if (!(start >= 0.0) || !(end > start) || (duration > 0.0 && end > duration + END_SLACK))
        return Failure{UNFIT + QStringLiteral("a range lies outside it.")};
    const std::optional<QString> name = detail::string_member(entry, "name");
    if (name && name->size() > MAX_SEGMENT_NAME)
        return Failure{UNFIT + QStringLiteral("a range's name is too long.")};
    // An end inside the slack is pulled back to the file's end: with a duration of 9.9996, a saved
    // 10.0 passes the check above and becomes 9.9996. With an unknown duration it stays as it is.
    return Segment{start, std::min(end, duration > 0.0 ? duration : end), name.value_or(QString())};
}

Result<SavedRanges> ranges_of(const json& document, double duration) {
    // A missing version counts as 0 and is refused here; one of the wrong type, such as a string,
    // makes value() throw, which parse_ranges_file catches.
    if (!document.is_object() || document.value("version", 0) != FORMAT_VERSION || !document.contains("ranges") ||
        !document["ranges"].is_array())
        return Failure{UNFIT + QStringLiteral("it is not a list of ranges Velmora saved.")};
    const json& list = document["ranges"];
    if (list.size() > MAX_SEGMENTS)
        return Failure{UNFIT + QStringLiteral("it holds more than %1 ranges.").arg(MAX_SEGMENTS)};
    SavedRanges saved;
    saved.cut_out = document.value("cut_out", false);
    for (const json& entry : list) {
        Result<Segment> segment = segment_of(entry, duration);
        if (!segment)
            return Failure{segment.error()};
        saved.segments.push_back(std::move(segment).value());
    }
    return saved;
}

} // namespace

QString ranges_file_path(const QString& media_path) {
    const QFileInfo media(media_path);
    return QDir::toNativeSeparators(media.dir().filePath(media.fileName() + QStringLiteral(".ranges.json")));
}

// The ordered json type keeps the keys in the order they are set here. The media name and duration
// are not read back: parsing measures the ranges against the media it is given.
QByteArray ranges_file_text(const MediaInfo& media, const SavedRanges& ranges) {
    json document;
    document["version"] = FORMAT_VERSION;
    document["media"] = QFileInfo(media.path).fileName().toStdString();
    document["duration"] = media.duration;
    document["cut_out"] = ranges.cut_out;
    json list = json::array();
    for (const Segment& segment : ranges.segments)
        list.push_back({{"start", segment.start}, {"end", segment.end}, {"name", segment.name.toStdString()}});
    document["ranges"] = std::move(list);
    return QByteArray::fromStdString(document.dump(2)) + '\n';
}

Result<SavedRanges> parse_ranges_file(const QByteArray& text, const MediaInfo& media) {
    if (text.size() > MAX_RANGES_FILE)
        return Failure{UNFIT + QStringLiteral("it is larger than 1 MiB.")};
    // The parser skips a byte-order mark, which no file of this program has.
    if (text.startsWith("\xEF\xBB\xBF"))
        return Failure{UNFIT + QStringLiteral("it is not a list of ranges Velmora saved.")};
    try {
        return ranges_of(json::parse(text.constData(), text.constData() + text.size()), media.duration);
    } catch (const json::exception&) {
        return Failure{UNFIT + QStringLiteral("it is not a list of ranges Velmora saved.")};
    }
}

Result<SavedRanges> read_ranges_file(const MediaInfo& media) {
    QFile file(ranges_file_path(media.path));
    if (!QFileInfo(file.fileName()).isFile())
        return Failure{QStringLiteral("No ranges were saved beside %1.").arg(QFileInfo(media.path).fileName())};
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("Cannot read %1: %2").arg(file.fileName(), file.errorString())};
    // One byte past the limit is asked for so that parse_ranges_file sees an oversized file as too
    // large, instead of parsing text cut off at the limit.
    return parse_ranges_file(file.read(MAX_RANGES_FILE + 1), media);
}

} // namespace velmora
