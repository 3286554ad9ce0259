#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// Media whose every frame says which one it is, and whose audio beeps on every whole second, so
// that a test can check a cut frame by frame and measure how audio and video line up. Made at test
// time with ffmpeg's lavfi sources, small enough for a slow machine.
namespace velmora::testing {

enum class IndexedKind {
    H264Closed,   // MP4, x264 defaults (B-frames, b-pyramid), an IDR every second, AAC
    H264Open,     // MP4, x264 with open GOPs: keyframes after the first are recovery points
    HevcMkv,      // Matroska, x265 (open GOPs, CRA keyframes with RASL frames), AAC
    Vp9Webm,      // WebM, libvpx VP9, Opus
    VariableRate, // MP4, x264 at 25, then 50, then 20 frames a second, in a millisecond time base
    H264Mkv,      // Matroska, x264 defaults (B-frames, b-pyramid), an IDR every second, AAC and a second track
                  // in AC-3, each with a language, the second with a title
    H264NoText,   // MP4, x264 defaults with its settings text removed, as hardware encoders and phones leave none
    H264Copied,   // Matroska, a stream copy of x264 MP4 from its second keyframe on: the text was in the first only
    HevcNoText,   // Matroska, x265 as HevcMkv without its settings text, as phones' hardware encoders leave none
    HevcMp4,      // MP4, x265 as HevcMkv (open GOPs): its CRA keyframes are decoded well before they are shown
    H264Foreign,  // MP4, H.264 with HRD timing and parameter set ids of its own, as broadcast and camera encoders
                  // write, and no settings text: x264 cannot make its parameter sets again
};

struct IndexedMedia {
    QString path;
    IndexedKind kind = IndexedKind::H264Closed;
    double seconds = 0.0;
};

// The file name, and the row name a data-driven test gives each kind.
QString indexed_name(IndexedKind kind);
const std::vector<IndexedKind>& all_indexed_kinds();

// Writes the kind's file of the given length into dir, with a keyframe every gop_seconds.
// Throws std::runtime_error when ffmpeg fails.
IndexedMedia make_indexed_media(const QString& dir, IndexedKind kind, double seconds = 6.0, double gop_seconds = 1.0);

// One decoded video frame: its presentation time and the index drawn into it (-1 where the code
// cannot be read, which a clean decode never gives).
struct DecodedFrame {
    double time;
    int index;
};

// The first video stream decoded in presentation order; input_options go before -i (for example
// -ignore_editlist 1). Throws std::runtime_error when ffmpeg or ffprobe fail.
std::vector<DecodedFrame> decode_frames(const QString& path, const QStringList& input_options = {});
// The MD5 of every decoded video frame, in presentation order.
QStringList frame_md5s(const QString& path, const QStringList& input_options = {});
// The times on the file's own timeline at which a beep starts in the first audio stream.
std::vector<double> beep_times(const QString& path, const QStringList& input_options = {});

// How long an audio stream (the first unless told) plays, by its decoded samples.
double audio_seconds(const QString& path, const QStringList& input_options = {}, int track = 0);

// Everything ffmpeg writes at "warning" level or above while decoding the file to nothing.
QString decode_warnings(const QString& path, const QStringList& input_options = {});

} // namespace velmora::testing
