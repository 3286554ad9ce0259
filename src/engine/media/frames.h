#pragma once

#include "media_probe.h"
#include "result.h"
#include "tools.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSize>
#include <QString>
#include <QStringList>

#include <vector>

namespace velmora {

// A picture as ffmpeg hands it to the window: rows of red, green and blue bytes, top row first.
struct RgbImage {
    int width = 0;
    int height = 0;
    QByteArray pixels;
};

// Exact: the first frame at or after the time, which a cut from there begins with; it decodes
// from the key frame before the time. KeyFrame: that key frame alone, which is fast enough to
// follow a dragged handle and close enough for a thumbnail of a long stretch.
enum class Seek { Exact, KeyFrame };

// Whether the file has moving pictures to show: video that is not a cover picture.
bool shows_frames(const MediaInfo& info);

// ffmpeg commands that write one picture of the file's first video stream that is not a cover
// as a binary PPM on standard output, scaled in ffmpeg to fit box at its display aspect.
QStringList build_frame_command(const Tools& tools, const QString& path, double at, QSize box, Seek seek);
// One ffmpeg command for several such pictures (at least one time), written as one PPM with the
// pictures side by side in the order of the times; the box is one picture's. A time without a
// picture (past the end of the video) leaves the command writing nothing at all. One time gives
// build_frame_command's command.
QStringList build_frames_command(const Tools& tools, const QString& path, const std::vector<double>& times, QSize box,
                                 Seek seek);
// One ffmpeg command decoding length seconds from start once and writing count pictures of it, at
// the middles of count equal parts, side by side in one PPM as build_frames_command does: for a
// zoomed strip, whose places lie closer together than keyframes, this decodes each frame once
// where a seek for each place would decode from the same keyframe again and again.
QStringList build_span_frames_command(const Tools& tools, const QString& path, double start, double length, int count,
                                      QSize box);
// Up to this long a stretch is read once for its thumbnails; longer ones are sought place by place.
inline constexpr double SPAN_READ_SECONDS = 30.0;
// What such a row of count pictures fits: count boxes side by side.
QSize side_by_side_box(QSize box, int count);
// The count pictures of such a row, left to right: it must be count equal widths that fit the box.
Result<std::vector<RgbImage>> split_side_by_side(const RgbImage& row, int count, QSize box);
// The last frame before `before`, which a cut ending there ends with: the frames of the window
// of seconds before it are decoded and the last one is written.
QStringList build_last_frame_command(const Tools& tools, const QString& path, double before, double window, QSize box);
// Two frame intervals, which hold a frame wherever the stream has one a frame interval; when it
// holds none (the picture ended before the sound, or a gap in variable-rate video), the search
// goes on over WIDE_LAST_FRAME_WINDOW.
double narrow_last_frame_window(const MediaInfo& info);
inline constexpr double WIDE_LAST_FRAME_WINDOW = 5.0;

// Where the strip's thumbnails are taken: the middle of each of count equal stretches, from the
// key frame before it when the stretches are long enough for any usual key frame distance.
struct ThumbnailPlan {
    std::vector<double> times;
    Seek seek = Seek::Exact;
};
ThumbnailPlan plan_thumbnails(double duration, int count);
// The same over the stretch of length seconds from start, for a zoomed strip.
ThumbnailPlan plan_thumbnails(double start, double length, int count);

// Keeps one frame command's output, no more than the largest picture that fits the box, and
// reads it strictly: a PPM header of that size with 8-bit samples, then exactly its pixels.
class FrameReader {
public:
    explicit FrameReader(QSize box);

    // False once the output has grown longer than any such picture; nothing more is kept then.
    bool feed(QByteArrayView chunk);
    // Whether the command wrote nothing at all.
    bool empty() const { return _bytes.isEmpty() && !_overflow; }
    Result<RgbImage> finish() const;

private:
    QSize _box;
    qsizetype _limit;
    QByteArray _bytes;
    bool _overflow = false;
};

// ffmpeg writing every frame of the video that starts in [from, from + length), each once and in
// order, as binary PPMs one after the other, scaled to fit box: the k-th picture is the k-th frame
// from the first that starts at or after from. Stepping keeps a stretch of them, and the player
// shows them as they play.
QStringList build_stretch_command(const Tools& tools, const QString& path, double from, double length, QSize box);

// Reads such a stream of PPMs as it arrives, each held to the box as FrameReader holds one, and
// hands over each picture once it is whole. It keeps at most one partial picture.
class PictureStream {
public:
    explicit PictureStream(QSize box);

    // False once the stream is not pictures of that size; nothing more is read then.
    bool feed(QByteArrayView chunk);
    // The pictures completed since the last call.
    std::vector<RgbImage> take();
    // Whether the stream ended between two pictures.
    bool ended_whole() const { return _ok && _bytes.isEmpty(); }
    bool failed() const { return !_ok; }

private:
    bool _split_pictures();

    QSize _box;
    QByteArray _bytes;
    std::vector<RgbImage> _done;
    bool _ok = true;
};

// The whole output of one frame command, read as FrameReader does.
Result<RgbImage> read_frame(QByteArrayView output, QSize box);

} // namespace velmora
