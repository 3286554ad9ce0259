#pragma once

#include "media_probe.h"
#include "tools.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What a finished export must hold before it is called saved. ffmpeg can exit cleanly and still
// leave a file that does not play (a source cut off, a trailer that did not fit on the disk), and
// it can print error lines about a source it read well enough.
namespace velmora {

struct ExpectedOutput {
    // The clip's length; none when the source's length is unknown, so that only the streams count.
    std::optional<double> seconds;
    // How much longer the result may be because it begins early: a lossless trim starts at the
    // keyframe before the start, so up to the whole stretch of the source before it.
    double may_begin_early = 0.0;
    // The frames of the first video track, where the plan knows each one (a frame-accurate cut):
    // then its packets are read back too (VideoPacketCheck).
    std::optional<qint64> video_frames = std::nullopt;
    // Where the result's video was joined from parts made apart, in seconds from its start: each
    // join must decode without a word from the decoder (build_join_decode_command).
    std::vector<double> joins = {};
};

// Any end of the result may miss or gain about a frame or an audio packet, and a source's audio
// and video may end a little apart; half a second covers both.
constexpr double LENGTH_TOLERANCE = 0.5;

// What to expect of an export of start to end of a file of this duration (0: unknown). Only the
// part of the range inside the file counts. A lossless trim may begin at any keyframe before its
// start; without a keyframe index the only bound that never fails a good trim is the start itself.
ExpectedOutput expected_output(double start, double end, double file_duration, bool lossless);

// Why the probed result is not what was asked for, in the words shown to the user, or none.
std::optional<QString> result_problem(const MediaInfo& result, const ExpectedOutput& expected);

// ffmpeg decoding the first video track of path around a join, from the keyframe before it to
// half a second after, printing what its decoder warns of.
QStringList build_join_decode_command(const Tools& tools, const QString& path, double join);

// ffprobe listing the presentation and decoding times of the first video track's packets.
QStringList build_video_packet_command(const Tools& tools, const QString& path);

// That listing, read as it comes: the track must hold exactly the frames expected, no two shown
// at the same time, and its decoding times strictly increasing (Matroska stores none for some
// packets; those are passed over). Where its first frame is shown is left to the length check:
// Matroska moves a track with B-frames by their delay. The listing is never kept: past the frames
// expected it is refused.
class VideoPacketCheck {
public:
    explicit VideoPacketCheck(qint64 frames) : _expected(frames) {}

    void feed(QByteArrayView bytes);
    // Why the packets are not what was asked for, in the words shown to the user, or none.
    std::optional<QString> problem() const;

private:
    void take_line(QByteArrayView line);

    qint64 _expected;
    QByteArray _partial;
    std::vector<qint64> _shown;
    std::optional<qint64> _last_decoded;
    std::optional<QString> _fault;
};

} // namespace velmora
