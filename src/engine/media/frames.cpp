#include "frames.h"

#include "number_text.h"

#include <algorithm>
#include <optional>

namespace velmora {

namespace {

// "P6", the width, the height and the largest sample value, each at most five digits, with
// single blanks between them: a generous bound of what precedes the pixels.
constexpr qsizetype HEADER_LIMIT = 32;
constexpr int SAMPLE_MAXIMUM = 255;
constexpr int NUMBER_DIGITS = 5;
// Twice the longest key frame distance that encoders use by default (ten seconds).
constexpr double KEY_FRAME_STRETCH = 20.0;
// Without a known rate, two frames of a slow 10 fps video.
constexpr double NARROW_WINDOW_WITHOUT_RATE = 0.2;

// Fits the picture into the box at its display aspect ratio (dar counts non-square pixels).
QString scale_filter(QSize box) {
    const QString w = QString::number(box.width());
    const QString h = QString::number(box.height());
    const QString wider = QStringLiteral("gt(dar,%1/%2)").arg(w, h);
    return QStringLiteral("scale=w='if(%1,%2,max(1,trunc(%3*dar)))':h='if(%1,max(1,trunc(%2/dar)),%3)':flags=area")
        .arg(wider, w, h);
}

// The first frame's time becomes zero: a key frame before the seek point has a negative one,
// which the constant-rate output that ffmpeg chooses for a picture pipe would drop in favour of a
// later frame. Moving the times works with every ffmpeg; the option that passes them through is
// -fps_mode from 5.1 on and -vsync before (the Windows build shipped is older).
QString from_first_frame(const QString& filters) {
    return QStringLiteral("setpts=PTS-STARTPTS,") + filters;
}

QStringList one_picture_on_pipe() {
    return {QStringLiteral("-frames:v"), QStringLiteral("1"),   QStringLiteral("-pix_fmt"),
            QStringLiteral("rgb24"),     QStringLiteral("-f"),  QStringLiteral("image2pipe"),
            QStringLiteral("-c:v"),      QStringLiteral("ppm"), QStringLiteral("pipe:1")};
}

QStringList picture_output(const QString& filters) {
    return QStringList{QStringLiteral("-map"), QStringLiteral("0:V:0"), QStringLiteral("-vf"),
                       from_first_frame(filters)} +
           one_picture_on_pipe();
}

QStringList seek_input(const QString& path, double at, Seek seek) {
    QStringList input;
    // One thread outputs the key frame as soon as it is decoded; frame threads would first read
    // as many frames as they have threads.
    if (seek == Seek::KeyFrame)
        input << QStringLiteral("-noaccurate_seek") << QStringLiteral("-threads") << QStringLiteral("1");
    return input << QStringLiteral("-ss") << number_text(std::max(at, 0.0)) << QStringLiteral("-i") << path;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads the PPM header strictly; sets pos to the first pixel byte.
class HeaderReader {
public:
    explicit HeaderReader(QByteArrayView bytes) : _bytes(bytes) {}

    bool magic() {
        if (!_bytes.startsWith("P6"))
            return false;
        _pos = 2;
        return true;
    }

    std::optional<int> number_after_blanks() {
        const qsizetype blanks_start = _pos;
        while (_pos < _bytes.size() && is_blank(_bytes[_pos]))
            ++_pos;
        if (_pos == blanks_start)
            return std::nullopt;
        int value = 0;
        const qsizetype digits_start = _pos;
        while (_pos < _bytes.size() && _bytes[_pos] >= '0' && _bytes[_pos] <= '9') {
            if (_pos - digits_start == NUMBER_DIGITS)
                return std::nullopt;
            value = value * 10 + (_bytes[_pos] - '0');
            ++_pos;
        }
        if (_pos == digits_start)
            return std::nullopt;
        return value;
    }

    // Exactly one blank ends the header.
    bool single_blank() {
        if (_pos >= _bytes.size() || !is_blank(_bytes[_pos]))
            return false;
        ++_pos;
        return true;
    }

    qsizetype pos() const { return _pos; }

private:
    QByteArrayView _bytes;
    qsizetype _pos = 0;
};

Failure not_a_picture() {
    return Failure{QStringLiteral("FFmpeg wrote something other than a picture")};
}

} // namespace

bool shows_frames(const MediaInfo& info) {
    return info.is_video() && info.frame_rate.has_value();
}

QStringList build_frame_command(const Tools& tools, const QString& path, double at, QSize box, Seek seek) {
    return quiet_ffmpeg(tools) + seek_input(path, at, seek) + picture_output(scale_filter(box));
}

// Each time is an input of its own, seeked and scaled as a single picture is, so each part of the
// row is the picture that build_frame_command writes for its time.
QStringList build_frames_command(const Tools& tools, const QString& path, const std::vector<double>& times, QSize box,
                                 Seek seek) {
    if (times.size() == 1)
        return build_frame_command(tools, path, times.front(), box, seek);
    QStringList command = quiet_ffmpeg(tools);
    const QString picture = from_first_frame(scale_filter(box));
    QStringList graph;
    QString row;
    for (std::size_t k = 0; k < times.size(); ++k) {
        command += seek_input(path, times[k], seek);
        const QString label = QStringLiteral("[t%1]").arg(k);
        graph << QStringLiteral("[%1:V:0]").arg(k) + picture + label;
        row += label;
    }
    graph << row + QStringLiteral("hstack=inputs=%1[row]").arg(times.size());
    return command +
           QStringList{QStringLiteral("-filter_complex"), graph.join(u';'), QStringLiteral("-map"),
                       QStringLiteral("[row]")} +
           one_picture_on_pipe();
}

// fps gives each of its times the last frame up to half a part after it: read from the first
// part's start, each part gets the frame shown at its middle.
QStringList build_span_frames_command(const Tools& tools, const QString& path, double start, double length, int count,
                                      QSize box) {
    const int places = std::max(count, 1);
    const double part = std::max(length, 0.001) / places;
    const QString filters =
        QStringLiteral("fps=fps=%1,%2,tile=%3x1").arg(number_text(1.0 / part), scale_filter(box)).arg(places);
    return quiet_ffmpeg(tools) + QStringList{QStringLiteral("-ss"), number_text(std::max(start, 0.0)),
                                             QStringLiteral("-t"),  number_text(part * places),
                                             QStringLiteral("-i"),  path} +
           picture_output(filters);
}

QSize side_by_side_box(QSize box, int count) {
    return {box.width() * std::max(count, 0), box.height()};
}

Result<std::vector<RgbImage>> split_side_by_side(const RgbImage& row, int count, QSize box) {
    const int width = count > 0 ? row.width / count : 0;
    if (width < 1 || width * count != row.width || width > box.width() || row.height < 1 || row.height > box.height())
        return Failure{
            QStringLiteral("FFmpeg wrote a row of pictures of another size (%1×%2)").arg(row.width).arg(row.height)};
    const qsizetype row_bytes = qsizetype(row.width) * 3;
    if (row.pixels.size() != row_bytes * row.height)
        return Failure{QStringLiteral("FFmpeg's picture was cut short")};
    const qsizetype part_bytes = qsizetype(width) * 3;
    std::vector<RgbImage> parts(std::size_t(count), RgbImage{width, row.height, {}});
    for (int k = 0; k < count; ++k) {
        QByteArray& pixels = parts[std::size_t(k)].pixels;
        pixels.reserve(part_bytes * row.height);
        for (int y = 0; y < row.height; ++y)
            pixels.append(row.pixels.constData() + y * row_bytes + k * part_bytes, part_bytes);
    }
    return parts;
}

QStringList build_last_frame_command(const Tools& tools, const QString& path, double before, double window, QSize box) {
    const double from = std::max(before - window, 0.0);
    const double length = std::max(before - from, 0.0);
    // The window's frames pass in reverse, so the single frame written is its last one; reversing
    // after scaling keeps only small pictures in memory.
    return quiet_ffmpeg(tools) + QStringList{QStringLiteral("-ss"), number_text(from),    QStringLiteral("-t"),
                                             number_text(length),   QStringLiteral("-i"), path} +
           picture_output(scale_filter(box) + QStringLiteral(",reverse"));
}

double narrow_last_frame_window(const MediaInfo& info) {
    return info.frame_rate ? 2.0 / *info.frame_rate : NARROW_WINDOW_WITHOUT_RATE;
}

ThumbnailPlan plan_thumbnails(double duration, int count) {
    return plan_thumbnails(0.0, duration, count);
}

ThumbnailPlan plan_thumbnails(double start, double length, int count) {
    ThumbnailPlan plan;
    if (count <= 0 || !(length > 0.0))
        return plan;
    const double stretch = length / count;
    for (int i = 0; i < count; ++i)
        plan.times.push_back(start + (i + 0.5) * stretch);
    plan.seek = stretch >= KEY_FRAME_STRETCH ? Seek::KeyFrame : Seek::Exact;
    return plan;
}

FrameReader::FrameReader(QSize box)
    : _box(box), _limit(HEADER_LIMIT + qsizetype(std::max(box.width(), 0)) * std::max(box.height(), 0) * 3) {}

bool FrameReader::feed(QByteArrayView chunk) {
    if (_overflow)
        return false;
    if (chunk.size() > _limit - _bytes.size()) {
        _overflow = true;
        _bytes.clear();
        return false;
    }
    _bytes.append(chunk);
    return true;
}

Result<RgbImage> FrameReader::finish() const {
    if (_overflow)
        return Failure{QStringLiteral("FFmpeg wrote more than one small picture")};
    if (_bytes.isEmpty())
        return Failure{QStringLiteral("FFmpeg wrote no picture")};
    HeaderReader header(_bytes);
    if (!header.magic())
        return not_a_picture();
    const std::optional<int> width = header.number_after_blanks();
    const std::optional<int> height = header.number_after_blanks();
    const std::optional<int> maximum = header.number_after_blanks();
    if (!width || !height || !maximum || !header.single_blank())
        return not_a_picture();
    if (*width < 1 || *height < 1 || *width > _box.width() || *height > _box.height() || *maximum != SAMPLE_MAXIMUM)
        return Failure{QStringLiteral("FFmpeg wrote a picture of another size (%1×%2)").arg(*width).arg(*height)};
    const qsizetype size = qsizetype(*width) * *height * 3;
    const qsizetype pixels = _bytes.size() - header.pos();
    if (pixels < size)
        return Failure{QStringLiteral("FFmpeg's picture was cut short")};
    if (pixels > size)
        return Failure{QStringLiteral("FFmpeg wrote more than one picture")};
    return RgbImage{*width, *height, _bytes.mid(header.pos())};
}

QStringList build_stretch_command(const Tools& tools, const QString& path, double from, double length, QSize box) {
    // Passing the times through writes each decoded frame once, however irregular its times.
    return quiet_ffmpeg(tools) + QStringList{QStringLiteral("-ss"),      number_text(std::max(from, 0.0)),
                                             QStringLiteral("-t"),       number_text(std::max(length, 0.0)),
                                             QStringLiteral("-i"),       path,
                                             QStringLiteral("-map"),     QStringLiteral("0:V:0"),
                                             QStringLiteral("-vf"),      scale_filter(box),
                                             QStringLiteral("-vsync"),   QStringLiteral("passthrough"),
                                             QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"),
                                             QStringLiteral("-f"),       QStringLiteral("image2pipe"),
                                             QStringLiteral("-c:v"),     QStringLiteral("ppm"),
                                             QStringLiteral("pipe:1")};
}

PictureStream::PictureStream(QSize box) : _box(box) {}

bool PictureStream::feed(QByteArrayView chunk) {
    if (!_ok)
        return false;
    _bytes.append(chunk);
    _ok = _split_pictures();
    if (!_ok)
        _bytes.clear();
    return _ok;
}

// Each whole picture leaves the buffer; a header that cannot begin a picture of the box fails.
bool PictureStream::_split_pictures() {
    qsizetype used = 0;
    while (true) {
        const QByteArrayView rest = QByteArrayView(_bytes).sliced(used);
        const qsizetype end_of_header = [&]() -> qsizetype {
            HeaderReader header(rest);
            if (rest.size() < 2)
                return rest.startsWith("P") || rest.isEmpty() ? 0 : -1;
            if (!header.magic())
                return -1;
            const std::optional<int> width = header.number_after_blanks();
            const std::optional<int> height = header.number_after_blanks();
            const std::optional<int> maximum = header.number_after_blanks();
            if (!width || !height || !maximum || !header.single_blank())
                return rest.size() < HEADER_LIMIT ? 0 : -1;
            if (*width < 1 || *height < 1 || *width > _box.width() || *height > _box.height() ||
                *maximum != SAMPLE_MAXIMUM)
                return -1;
            const qsizetype size = qsizetype(*width) * *height * 3;
            if (rest.size() - header.pos() < size)
                return 0;
            _done.push_back({*width, *height, rest.sliced(header.pos(), size).toByteArray()});
            return header.pos() + size;
        }();
        if (end_of_header < 0)
            return false;
        if (end_of_header == 0)
            break;
        used += end_of_header;
    }
    _bytes.remove(0, used);
    return true;
}

std::vector<RgbImage> PictureStream::take() {
    return std::exchange(_done, {});
}

Result<RgbImage> read_frame(QByteArrayView output, QSize box) {
    FrameReader reader(box);
    reader.feed(output);
    return reader.finish();
}

} // namespace velmora
