#include "smart_cut.h"

#include "concat_list.h"
#include "encoder_settings.h"
#include "file_names.h"
#include "number_text.h"
#include "shown_text.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace velmora {

namespace {

// Read this much around the stretches, for audio stored a little apart from its video.
constexpr double READ_MARGIN = 1.0;
// A stretch this long reads to the end of any file.
constexpr double TO_THE_END = 1e9;
// ffmpeg seeks to a keyframe at or before the time it is given, judged by decoding times that
// can run ahead of a frame's own (MP4 with a variable frame rate) and moved earlier still for
// streams with B-frames; a second before a keyframe always lands on it or an earlier one.
constexpr double SEEK_BEFORE = 1.0;
// ffprobe writes times rounded to the microsecond.
constexpr double SAME_TIME = 2e-6;

const QString UNREAD = QStringLiteral("The packets around Start and End were not all read.");

// The join's timestamps. Where a part's first packets are decoded earlier than the last of the
// part before (re-encoded and copied frames keep different reordering delays), they are moved just
// after it. A head of a few frames has fewer B-frames than the copy after it, so is decoded later
// against the time it is shown: its first head_frames packets are moved as early as the copy's
// (lead seconds), so that the edit list of MP4 and MOV is the source's, and so is the span of the
// decoding times that gives the track's length. This is done on copied packets, whose time base
// (TB) every FFmpeg gives the filter alike; an encoder's output it gets in the muxer's time base
// but with the encoder's TB up to 6, in the encoder's from 7 on.
QString join_timestamps(int head_frames, std::optional<double> lead) {
    const QString joined = QStringLiteral("if(eq(N\\,0)+eq(DTS\\,NOPTS)\\,DTS\\,max(DTS\\,PREV_OUTDTS+1))");
    if (!lead || head_frames == 0)
        return QStringLiteral("setts=pts=PTS:dts=") + joined;
    return QStringLiteral("setts=pts=PTS:dts=if(lt(N\\,%1)\\,DTS-max(0\\,round(%2/TB)-(STARTPTS-STARTDTS))\\,%3)")
        .arg(head_frames)
        .arg(number_text(*lead), joined);
}

// H.264 IDR pictures, HEVC IDR and BLA pictures: decoding starts afresh with them.
constexpr qint64 H264_IDR = 5;
constexpr qint64 HEVC_BLA_FIRST = 16;
constexpr qint64 HEVC_IDR_LAST = 20;
constexpr qint64 HEVC_CRA = 21;

struct Container {
    QString extension;
    QString muxer;
    // MP4 and MOV hide a packet's lead-in with an edit list; Matroska plays all it holds.
    bool edit_lists = false;
};

std::optional<Container> container_of(const SourceFacts& facts) {
    const auto demuxed_as = [&](const char* a, const char* b) {
        return facts.demuxer_names.contains(QLatin1String(a)) || facts.demuxer_names.contains(QLatin1String(b));
    };
    if ((facts.container == QStringLiteral("mp4") || facts.container == QStringLiteral("m4v")) &&
        demuxed_as("mp4", "mov"))
        return Container{QStringLiteral(".mp4"), QStringLiteral("mp4"), true};
    if (facts.container == QStringLiteral("mov") && demuxed_as("mp4", "mov"))
        return Container{QStringLiteral(".mov"), QStringLiteral("mov"), true};
    if (facts.container == QStringLiteral("mkv") && demuxed_as("matroska", "webm"))
        return Container{QStringLiteral(".mkv"), QStringLiteral("matroska"), false};
    if (facts.container == QStringLiteral("webm") && demuxed_as("matroska", "webm"))
        return Container{QStringLiteral(".webm"), QStringLiteral("webm"), false};
    return std::nullopt;
}

bool codec_fits(const QString& codec, const Container& container) {
    if (codec == QStringLiteral("vp9"))
        return container.muxer == QStringLiteral("webm") || container.muxer == QStringLiteral("matroska");
    return (codec == QStringLiteral("h264") || codec == QStringLiteral("hevc")) &&
           container.muxer != QStringLiteral("webm");
}

// A stream's ticks as seconds from the file's start, the scale of Start and End.
struct Timeline {
    Rational time_base;
    double file_start = 0.0;

    double span(qint64 ticks) const { return double(ticks) * double(time_base.num) / double(time_base.den); }
    double seconds(qint64 ticks) const { return span(ticks) - file_start; }
};

// One listed stretch, each stream's packets in the file's order.
struct Stretch {
    std::vector<Packet> video;
    // By stream.
    std::map<int, std::vector<Packet>> audio;
};

struct Place {
    const Stretch* stretch = nullptr;
    std::size_t position = 0;

    const Packet& packet() const { return stretch->video[position]; }
};

// The keyframe of the index among the listed packets.
std::optional<Place> find_keyframe(const std::vector<Stretch>& stretches, const Timeline& video,
                                   const Keyframe& keyframe) {
    for (const Stretch& stretch : stretches) {
        for (std::size_t i = 0; i < stretch.video.size(); ++i) {
            const Packet& packet = stretch.video[i];
            if (packet.key && packet.pts && std::abs(video.seconds(*packet.pts) - keyframe.time) < SAME_TIME)
                return Place{&stretch, i};
        }
    }
    return std::nullopt;
}

// The packets stored right after a keyframe but shown before it: an open GOP's leading frames,
// which refer to pictures before the keyframe.
std::vector<Packet> leading_packets(const Place& keyframe) {
    std::vector<Packet> leading;
    const qint64 key_pts = *keyframe.packet().pts;
    for (std::size_t i = keyframe.position + 1; i < keyframe.stretch->video.size(); ++i) {
        const Packet& packet = keyframe.stretch->video[i];
        if (!packet.pts || *packet.pts > key_pts)
            break;
        leading.push_back(packet);
    }
    return leading;
}

std::vector<qint64> leading_frames(const Place& keyframe) {
    std::vector<qint64> frames;
    for (const Packet& packet : leading_packets(keyframe))
        frames.push_back(*packet.pts);
    return frames;
}

// The first frame a part holds: a keyframe's first leading frame, or the keyframe.
qint64 first_shown(const Place& keyframe) {
    const std::vector<qint64> leading = leading_frames(keyframe);
    return leading.empty() ? *keyframe.packet().pts
                           : std::min(*keyframe.packet().pts, *std::ranges::min_element(leading));
}

std::vector<qint64> shown_times(const Stretch& stretch) {
    std::vector<qint64> times;
    for (const Packet& packet : stretch.video) {
        if (packet.pts)
            times.push_back(*packet.pts);
    }
    std::ranges::sort(times);
    return times;
}

// Frames [first, end) re-encoded, decoded from the keyframe at or before first.
struct Reencoded {
    Place keyframe;
    qint64 first = 0;
    qint64 end = 0;
    int frames = 0;
    // How many packets from the keyframe on decoding them needs, in the file's order.
    std::size_t packets = 0;
    // The frame shown before first, when the stretch has one after the keyframe.
    std::optional<qint64> before_first;
    // The part's last frame.
    qint64 last = 0;
};

std::optional<Reencoded> reencoded_part(const std::vector<Stretch>& stretches, const KeyframeIndex& index,
                                        const Timeline& video, qint64 first, qint64 end) {
    const std::optional<Keyframe> decode_from = index.at_or_before(video.seconds(first) + SAME_TIME);
    const std::optional<Place> keyframe = decode_from ? find_keyframe(stretches, video, *decode_from) : std::nullopt;
    if (!keyframe)
        return std::nullopt;
    Reencoded part{*keyframe, first, end, 0, 0, std::nullopt, first};
    const std::vector<Packet>& packets = keyframe->stretch->video;
    for (std::size_t i = keyframe->position; i < packets.size(); ++i) {
        if (packets[i].pts && *packets[i].pts >= first && *packets[i].pts < end) {
            ++part.frames;
            part.packets = i - keyframe->position + 1;
            part.last = std::max(part.last, *packets[i].pts);
        }
    }
    const std::vector<qint64> times = shown_times(*keyframe->stretch);
    const auto at_first = std::ranges::lower_bound(times, first);
    if (at_first != times.begin() && *std::prev(at_first) >= *keyframe->packet().pts)
        part.before_first = *std::prev(at_first);
    return part;
}

// The step's own files are named after it.
struct Names {
    QString prefix;
    Container container;

    QString path(const QString& name) const { return prefix + name + container.extension; }
};

QStringList command_head(const Tools& tools) {
    return {tools.ffmpeg, QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
            QStringLiteral("error")};
}

QString stream_map(int index) {
    return QStringLiteral("0:%1").arg(index);
}

// MP4 and MOV keep the source's track time scale, so the parts' timestamps stay exact.
QStringList video_mux_args(const Container& container, const Rational& time_base) {
    if (!container.edit_lists || time_base.num != 1)
        return {};
    return {QStringLiteral("-video_track_timescale"), QString::number(time_base.den)};
}

// Copies the video packets from a keyframe on, with their timestamps, leaving out what is shown
// before it: the packets before it, where the seek landed, and its leading frames, which refer to
// pictures that are not copied. Counted after those are left out.
QStringList copy_command(const Tools& tools, const SmartCutSource& source, const Place& keyframe, qint64 packets,
                         const Names& names, const QString& output) {
    const Timeline video{source.facts.video->time_base, source.facts.start_time};
    const double seek = std::max(0.0, video.seconds(*keyframe.packet().pts) - SEEK_BEFORE);
    QString filters = QStringLiteral("noise=drop=lt(pts\\,%1)").arg(*keyframe.packet().pts);
    // The keyframe is decoded earlier than the frames after it by the slots of its leading ones;
    // moved into the last of those slots it keeps the stream's usual reordering delay, which
    // players that ignore edit lists start the picture by.
    const std::vector<Packet> leading = leading_packets(keyframe);
    if (!leading.empty() && std::ranges::all_of(leading, [](const Packet& p) { return p.dts.has_value(); }))
        filters += QStringLiteral(",setts=pts=PTS:dts=if(eq(N\\,0)\\,%1\\,DTS)").arg(*leading.back().dts);
    return command_head(tools) << QStringLiteral("-copyts") << QStringLiteral("-ss") << number_text(seek)
                               << QStringLiteral("-i") << source.facts.path << QStringLiteral("-map")
                               << stream_map(source.facts.video->index) << QStringLiteral("-c")
                               << QStringLiteral("copy") << QStringLiteral("-copypriorss") << QStringLiteral("1")
                               << QStringLiteral("-frames:v") << QString::number(packets) << QStringLiteral("-bsf:v")
                               << filters << video_mux_args(names.container, source.facts.video->time_base)
                               << QStringLiteral("-f") << names.container.muxer << output;
}

// The output arguments of a re-encoded part but its name: what the capability run tries too.
QStringList encoded_part_args(const SourceFacts& facts, const Container& container, const QStringList& encoder,
                              int frames) {
    return QStringList{QStringLiteral("-frames:v"), QString::number(frames), QStringLiteral("-fps_mode"),
                       QStringLiteral("passthrough")}
           << encoder << video_mux_args(container, facts.video->time_base) << QStringLiteral("-f") << container.muxer;
}

// How long before it is shown the copy's first packet is decoded, where the container keeps
// decoding times.
std::optional<double> copy_decode_lead(const Place& keyframe, const Timeline& video, const Container& container) {
    const std::vector<Packet> leading = leading_packets(keyframe);
    const std::optional<qint64> dts = leading.empty() ? keyframe.packet().dts : leading.back().dts;
    if (!container.edit_lists || !dts)
        return std::nullopt;
    return video.span(*keyframe.packet().pts - *dts);
}

struct PartSteps {
    std::vector<SmartCutStep> steps;
    QStringList files;
};

// Re-encodes a part, decoded from a copy of the packets it needs that starts at its keyframe:
// no decoding starts at a packet before it, nor at leading frames whose pictures are missing.
PartSteps reencode_steps(const Tools& tools, const SmartCutSource& source, const Reencoded& part,
                         const QStringList& encoder, const Names& names, const QString& name) {
    const Timeline video{source.facts.video->time_base, source.facts.start_time};
    const qint64 keyframe_pts = *part.keyframe.packet().pts;
    const QString input = names.path(name + QStringLiteral("-source"));
    const auto leading = qint64(leading_frames(part.keyframe).size());
    PartSteps planned;
    planned.steps.push_back({copy_command(tools, source, part.keyframe, qint64(part.packets) - leading, names, input),
                             video.span(part.end - keyframe_pts), false});
    planned.files << input;
    QStringList command = command_head(tools) << QStringLiteral("-noautorotate");
    if (part.before_first) {
        // Halfway to the frame before: no rounding of the time drops the first frame or keeps the one before.
        const qint64 twice_between = *part.before_first + part.first - 2 * keyframe_pts;
        command << QStringLiteral("-ss") << number_text(video.span(twice_between) / 2);
    }
    const QString output = names.path(name);
    // The part's first frame at 0 whatever the demuxer makes of a part of a few frames: the join
    // is told so.
    command << QStringLiteral("-i") << input << QStringLiteral("-map") << QStringLiteral("0:v:0")
            << QStringLiteral("-vf") << QStringLiteral("setpts=PTS-STARTPTS")
            << encoded_part_args(source.facts, names.container, encoder, part.frames);
    // FFmpeg 7's setpts leaves the last frame without a duration, and its MP4 muxer would end
    // the edit list before that frame; the source gives it. Encoded packets come to the filter in
    // a time base of FFmpeg's choosing (TB), so the duration is given in seconds.
    command << QStringLiteral("-bsf:v")
            << QStringLiteral("setts=pts=PTS:dts=DTS:duration=if(DURATION\\,DURATION\\,round(%1/TB))")
                   .arg(number_text(video.span(part.end - part.last)))
            << output;
    planned.steps.push_back({command, video.span(part.end - part.first), true});
    planned.files << output;
    return planned;
}

// x265 numbers pictures from its first one; an HEVC CRA keyframe takes the high bits of its
// picture order count from the reference picture decoded before it, here the last re-encoded
// one. Unless that count comes out past every re-encoded picture, the CRA and the pictures after
// it would be shown among or before them.
bool hevc_order_continues(qint64 keyframe_lsb, int lsb_bits, int head_frames, int reordered) {
    const qint64 cycle = qint64(1) << lsb_bits;
    for (qint64 previous = std::max(0, head_frames - 1 - reordered); previous <= head_frames - 1; ++previous) {
        const qint64 previous_lsb = previous % cycle;
        qint64 high = previous - previous_lsb;
        if (keyframe_lsb < previous_lsb && previous_lsb - keyframe_lsb >= cycle / 2)
            high += cycle;
        else if (keyframe_lsb > previous_lsb && keyframe_lsb - previous_lsb > cycle / 2)
            high -= cycle;
        if (high + keyframe_lsb <= head_frames - 1)
            return false;
    }
    return true;
}

// Whether the copy's first keyframe can follow re-encoded frames: an IDR picture starts afresh;
// an H.264 recovery point refers to frame numbers the re-encoded frames do not have. Why not, as
// a clause.
Result<> keyframe_can_follow(const SmartCutSource& source, const std::optional<HeaderTrace>& keyframe,
                             int head_frames) {
    const QString& codec = source.facts.video->codec;
    if (codec == QStringLiteral("vp9"))
        return {};
    const std::optional<qint64> type = keyframe ? keyframe->picture_type : std::nullopt;
    if (!type)
        return Failure{QStringLiteral("the headers of the first keyframe after Start could not be read")};
    if (codec == QStringLiteral("h264")) {
        if (*type == H264_IDR)
            return {};
        return Failure{QStringLiteral("the first keyframe after Start is not an IDR frame (the video has open "
                                      "GOPs), so re-encoded frames cannot lead into it")};
    }
    if (*type >= HEVC_BLA_FIRST && *type <= HEVC_IDR_LAST)
        return {};
    const std::optional<qint64> lsb_bits = source.headers.field("log2_max_pic_order_cnt_lsb_minus4");
    const int reordered =
        encoder_option(encoder_options(source.headers.encoder_info), "bframes").value_or("16").toInt();
    if (*type == HEVC_CRA && lsb_bits &&
        hevc_order_continues(keyframe->picture_order_lsb.value_or(0), int(*lsb_bits) + 4, head_frames, reordered))
        return {};
    return Failure{QStringLiteral("the first keyframe after Start cannot follow re-encoded frames in this HEVC "
                                  "video: the pictures after it would be shown out of order")};
}

std::vector<Stretch> split_streams(const SmartCutSource& source, const std::vector<std::vector<Packet>>& listed) {
    std::vector<Stretch> stretches;
    for (const std::vector<Packet>& packets : listed) {
        Stretch stretch;
        for (const Packet& packet : packets) {
            if (packet.stream == source.facts.video->index)
                stretch.video.push_back(packet);
            else if (packet.pts && std::ranges::any_of(source.facts.audio_tracks, [&](const AudioFacts& audio) {
                         return audio.index == packet.stream;
                     }))
                stretch.audio[packet.stream].push_back(packet);
        }
        stretches.push_back(std::move(stretch));
    }
    return stretches;
}

// The first frame of the stretch at or after a time.
std::optional<qint64> first_frame_from(const Stretch& stretch, const Timeline& video, double time) {
    std::optional<qint64> found;
    for (const Packet& packet : stretch.video) {
        if (packet.pts && video.seconds(*packet.pts) >= time - SAME_TIME && (!found || *packet.pts < *found))
            found = packet.pts;
    }
    return found;
}

// The end of the last frame of the stream, when the last stretch reaches it.
qint64 stream_end(const Stretch& last) {
    const auto latest = std::ranges::max_element(last.video, {}, [](const Packet& p) { return p.pts.value_or(0); });
    return latest->pts.value_or(0) + latest->duration;
}

struct AudioCut {
    qint64 first = 0; // pts of the first packet kept
    qint64 last = 0;  // pts of the last
};

// The audio packets kept, from the one holding the first frame's time (in MP4 and MOV one more
// before it, which the edit list hides and the decoder needs to start cleanly; in Matroska the
// packet whose start is nearest) to the one holding the end.
std::optional<AudioCut> audio_cut(const std::vector<Packet>& near_start, const std::vector<Packet>& near_end,
                                  const Timeline& audio, const Container& container, double first_frame, double end) {
    if (near_start.empty() || near_end.empty())
        return std::nullopt;
    const auto starts_after = [&](double time) {
        return [&audio, time](const Packet& p) { return audio.seconds(*p.pts) > time + SAME_TIME; };
    };
    auto first = std::ranges::find_if(near_start, starts_after(first_frame));
    if (first != near_start.begin())
        --first; // the packet holding the first frame's time
    if (container.edit_lists && first != near_start.begin())
        --first;
    else if (!container.edit_lists && std::next(first) != near_start.end() &&
             audio.seconds(*std::next(first)->pts) - first_frame < first_frame - audio.seconds(*first->pts))
        ++first;
    auto last =
        std::ranges::find_if(near_end, [&](const Packet& p) { return audio.seconds(*p.pts) >= end - SAME_TIME; });
    if (last != near_end.begin())
        --last;
    if (!container.edit_lists && last != near_end.begin() &&
        audio.seconds(*last->pts + last->duration) - end > end - audio.seconds(*last->pts))
        --last;
    return AudioCut{*first->pts, *last->pts};
}

// The packets kept of one audio track, listed in the stretches around Start and End.
std::optional<AudioCut> audio_cut(const std::vector<Stretch>& stretches, const AudioFacts& track, const Timeline& audio,
                                  const Container& container, double first_frame, double end) {
    const auto near_start = stretches.front().audio.find(track.index);
    const auto near_end = stretches.back().audio.find(track.index);
    if (near_start == stretches.front().audio.end() || near_end == stretches.back().audio.end())
        return std::nullopt;
    return audio_cut(near_start->second, near_end->second, audio, container, first_frame, end);
}

QStringList audio_command(const Tools& tools, const SmartCutSource& source, const AudioFacts& track,
                          const AudioCut& cut, const Names& names, const QString& output) {
    const Timeline audio{track.time_base, source.facts.start_time};
    const double from = std::max(0.0, audio.seconds(cut.first) - READ_MARGIN);
    const double until = audio.seconds(cut.last) + READ_MARGIN;
    QStringList command = command_head(tools);
    // Timestamps kept: the packets stay where they were against the video.
    return command << QStringLiteral("-copyts") << QStringLiteral("-ss") << number_text(from) << QStringLiteral("-t")
                   << number_text(until - from) << QStringLiteral("-i") << source.facts.path << QStringLiteral("-map")
                   << stream_map(track.index) << QStringLiteral("-c") << QStringLiteral("copy")
                   << QStringLiteral("-copypriorss") << QStringLiteral("1") << QStringLiteral("-bsf:a")
                   << QStringLiteral("noise=drop=lt(pts\\,%1)+gt(pts\\,%2)").arg(cut.first).arg(cut.last)
                   << QStringLiteral("-f") << names.container.muxer << output;
}

// One part of the join: its file, the time of its first frame in its own timestamps, and the span
// it shows.
struct JoinedPart {
    QString path;
    double first = 0.0;
    double seconds = 0.0;
};

// The concat demuxer's list of the parts, written beside them: each by its name there, which the
// demuxer resolves against the list's own place, where it starts and the span it shows. The start
// is given rather than left to the demuxer, which cannot tell it for a part of a few frames in
// Matroska (no decoding times are stored there) and would place such a part at its own time.
ListFile parts_list(const Names& names, const std::vector<JoinedPart>& parts) {
    std::vector<ConcatPart> listed;
    listed.reserve(parts.size());
    for (const JoinedPart& part : parts)
        listed.push_back({QFileInfo(part.path).fileName(), part.seconds, part.first});
    return {names.prefix + QStringLiteral("parts.ffconcat"), concat_list(listed)};
}

// What every part of one cut is made from.
struct Cut {
    const Tools& tools;
    const SmartCutSource& source;
    std::vector<Stretch> stretches;
    QStringList encoder;
    Names names;

    Timeline video() const { return {source.facts.video->time_base, source.facts.start_time}; }
};

// The range's frames: the first, and the end of the last (End's frame, or the end of the stream).
struct RangeFrames {
    qint64 first = 0;
    qint64 end = 0;
    bool before_stream_end = false;
};

// A re-encoded head, a copy from a keyframe and a re-encoded tail, each where there is one; or,
// with a reason, the whole range re-encoded as the head.
struct CutParts {
    std::optional<Reencoded> head;
    std::optional<Place> copy_key;
    qint64 copy_from = 0;
    qint64 copy_until = 0;
    qint64 copied_packets = 0;
    std::optional<Reencoded> tail;
    QString whole_reason;
};

// Why every frame of any range is re-encoded, whatever its keyframes: frames x264 or x265 make
// could not join the copied ones of a stream whose parameter sets they cannot make again.
// x265_default_args then stands in for the settings.
bool hevc_settings_unknown(const SmartCutSource& source) {
    return source.facts.video && source.facts.video->codec == QStringLiteral("hevc") &&
           !source.headers.encoder_info.startsWith("x265 ");
}

std::optional<QString> whole_file_reason(const SmartCutSource& source) {
    if (!source.parameter_sets_reproduced)
        return QStringLiteral("the video was made by an encoder whose parameter sets x264 cannot make again, so "
                              "re-encoded frames could not join copied ones");
    if (hevc_settings_unknown(source))
        return QStringLiteral("the video was not made by x265, so its settings are not known and re-encoded frames "
                              "could not join copied ones");
    return std::nullopt;
}

CutParts whole(const QString& reason) {
    CutParts parts;
    parts.whole_reason = reason;
    return parts;
}

// The copy ends at the end of the stream when End is past it, at the first keyframe at or after
// End when that is End's frame and opens a closed GOP, else at the last keyframe before End,
// whose frames are re-encoded. False where no keyframe after the copy's first one ends it.
Result<bool> end_the_copy(const Cut& cut, const Keyframe& copy_start, double end, const RangeFrames& frames,
                          CutParts& parts) {
    const KeyframeIndex& index = cut.source.index;
    const auto dropped = qint64(leading_frames(*parts.copy_key).size());
    parts.copy_until = frames.end;
    parts.copied_packets = index.packet_count() - copy_start.packet - dropped;
    if (!frames.before_stream_end)
        return true;
    const std::optional<Keyframe> end_keyframe = index.at_or_after(end);
    const std::optional<Place> end_key =
        end_keyframe ? find_keyframe(cut.stretches, cut.video(), *end_keyframe) : std::nullopt;
    if (end_key && *end_key->packet().pts == frames.end && leading_frames(*end_key).empty()) {
        parts.copied_packets = end_keyframe->packet - copy_start.packet - dropped;
        return true;
    }
    const std::optional<Keyframe> last_before = index.before(end);
    const std::optional<Place> tail_key =
        last_before ? find_keyframe(cut.stretches, cut.video(), *last_before) : std::nullopt;
    if (!tail_key)
        return Failure{UNREAD};
    if (last_before->packet <= copy_start.packet)
        return false;
    parts.copy_until = first_shown(*tail_key);
    parts.copied_packets = last_before->packet - copy_start.packet - dropped;
    parts.tail = reencoded_part(cut.stretches, index, cut.video(), parts.copy_until, frames.end);
    if (!parts.tail)
        return Failure{UNREAD};
    return true;
}

// The parts that copy from the first keyframe at or after Start, or why the range is re-encoded
// whole: it holds no keyframe, or one, or its first keyframe cannot follow re-encoded frames.
Result<CutParts> copied_parts(const Cut& cut, const SmartCutRange& range, double start, double end,
                              const RangeFrames& frames) {
    if (const std::optional<QString> reason = whole_file_reason(cut.source))
        return whole(*reason);
    const std::optional<Keyframe> copy_start = cut.source.index.at_or_after(start);
    if (!copy_start || copy_start->time >= end)
        return whole(QStringLiteral("the range holds no keyframe"));
    CutParts parts;
    parts.copy_key = find_keyframe(cut.stretches, cut.video(), *copy_start);
    if (!parts.copy_key)
        return Failure{UNREAD};
    parts.copy_from = *parts.copy_key->packet().pts;
    const Result<bool> ended = end_the_copy(cut, *copy_start, end, frames, parts);
    if (!ended)
        return Failure{ended.error()};
    if (!ended.value() || parts.copied_packets <= 0)
        return whole(QStringLiteral("the range holds only one keyframe"));
    if (frames.first < parts.copy_from) {
        parts.head = reencoded_part(cut.stretches, cut.source.index, cut.video(), frames.first, parts.copy_from);
        if (!parts.head)
            return Failure{UNREAD};
        if (const Result<> follows = keyframe_can_follow(cut.source, range.keyframe_headers, parts.head->frames);
            !follows)
            return whole(follows.error());
    }
    return parts;
}

// Whether the plan may have to re-encode the whole range, and so needs all its packets: it holds
// at most one keyframe, or the encoder made open GOPs, whose keyframes may not follow re-encoded
// frames.
bool may_reencode_whole(const SmartCutSource& source, double start, double end) {
    if (whole_file_reason(source))
        return true;
    const KeyframeIndex& index = source.index;
    const std::optional<Keyframe> first = index.at_or_after(start);
    if (!first || first->time >= end || !index.after(first->time) || index.after(first->time)->time >= end)
        return true;
    const EncoderOptions options = encoder_options(source.headers.encoder_info);
    return encoder_option(options, "open_gop").value_or("0") != "0" || encoder_option(options, "open-gop");
}

// Each audio track cut apart with its own timestamps, as steps, and the join's inputs that set
// each where its first packet was against the first frame. A Matroska reader moves audio earlier
// by the track's codec delay, which FFmpeg before 7 does not add to the times of copied packets it
// writes, so it is added here; from 7 on its muxer adds it itself.
Result<QStringList> add_audio_steps(const Cut& cut, SmartCutPlan& plan) {
    const SourceFacts& facts = cut.source.facts;
    const bool muxer_adds_delay = cut.names.container.edit_lists || cut.source.ffmpeg_version.is_7_or_later();
    QStringList inputs;
    for (std::size_t i = 0; i < facts.audio_tracks.size(); ++i) {
        const AudioFacts& track = facts.audio_tracks[i];
        const Timeline audio{track.time_base, facts.start_time};
        const std::optional<AudioCut> kept =
            audio_cut(cut.stretches, track, audio, cut.names.container, plan.first_frame, plan.end);
        if (!kept)
            return Failure{UNREAD};
        const QString file = cut.names.path(i == 0 ? QStringLiteral("audio") : QStringLiteral("audio-%1").arg(i + 1));
        plan.steps.push_back(
            {audio_command(cut.tools, cut.source, track, *kept, cut.names, file), plan.end - plan.first_frame, false});
        plan.intermediates << file;
        const double codec_delay = muxer_adds_delay ? 0.0 : track.codec_delay;
        inputs << QStringLiteral("-itsoffset")
               << number_text(audio.seconds(kept->first) - plan.first_frame + codec_delay) << QStringLiteral("-i")
               << file;
    }
    return inputs;
}

// A cue may start this long before the first frame and still be shown then.
constexpr double CUE_REACH = 30.0;

// Each subtitle track copied with its own timestamps, each cue clipped to the range (one that
// starts before the first frame is shown from it, one that runs past the end ends there), as
// steps, and the join's inputs that set the first frame's time at 0.
QStringList add_subtitle_steps(const Cut& cut, SmartCutPlan& plan) {
    const SourceFacts& facts = cut.source.facts;
    QStringList inputs;
    for (std::size_t i = 0; i < facts.subtitles.size(); ++i) {
        const SubtitleFacts& track = facts.subtitles[i];
        const auto ticks = [&](double seconds) {
            return QString::number(
                std::llround((seconds + facts.start_time) * double(track.time_base.den) / double(track.time_base.num)));
        };
        const QString first = ticks(plan.first_frame);
        const QString end = ticks(plan.end);
        const double from = std::max(0.0, plan.first_frame - CUE_REACH);
        const QString file = cut.names.path(QStringLiteral("subtitles-%1").arg(i + 1));
        QStringList command = command_head(cut.tools);
        command << QStringLiteral("-copyts") << QStringLiteral("-ss") << number_text(from) << QStringLiteral("-t")
                << number_text(plan.end + READ_MARGIN - from) << QStringLiteral("-i") << facts.path
                << QStringLiteral("-map") << stream_map(track.index) << QStringLiteral("-c") << QStringLiteral("copy")
                << QStringLiteral("-copypriorss") << QStringLiteral("1") << QStringLiteral("-bsf:s")
                << QStringLiteral(
                       "noise=drop=lte(pts+duration\\,%1)+gte(pts\\,%2)+lte(size\\,2),setts=pts=max(PTS\\,%1):dts=max("
                       "PTS\\,%1):duration=min(PTS+DURATION\\,%2)-max(PTS\\,%1)")
                       .arg(first, end)
                << QStringLiteral("-f") << cut.names.container.muxer << file;
        plan.steps.push_back({command, plan.end - plan.first_frame, false});
        plan.intermediates << file;
        // Read without moving its first cue to 0: the cues keep their times against the picture.
        inputs << QStringLiteral("-seek_timestamp") << QStringLiteral("1") << QStringLiteral("-itsoffset")
               << number_text(-(plan.first_frame + facts.start_time)) << QStringLiteral("-i") << file;
    }
    return inputs;
}

// The join of the parts, the audio and the subtitle tracks, with the file's metadata and the
// video's, as the last step.
Result<> add_join(const Cut& cut, const std::vector<JoinedPart>& parts, std::optional<double> head_lead,
                  SmartCutPlan& plan) {
    const Result<QStringList> audio = add_audio_steps(cut, plan);
    if (!audio)
        return Failure{audio.error()};
    const qsizetype tracks = qsizetype(cut.source.facts.audio_tracks.size());
    const qsizetype subtitles = qsizetype(cut.source.facts.subtitles.size());
    const QString metadata = QString::number(1 + tracks + subtitles);
    QStringList mux = command_head(cut.tools);
    plan.lists.push_back(parts_list(cut.names, parts));
    mux << QStringLiteral("-f") << QStringLiteral("concat") << QStringLiteral("-i") << plan.lists.back().name
        << audio.value()
        << add_subtitle_steps(cut, plan)
        // The source for its metadata and chapters, read from the first frame: ffmpeg moves the
        // chapters by as much, and ends them at the result's length.
        << QStringLiteral("-ss") << number_text(plan.first_frame) << QStringLiteral("-i") << cut.source.facts.path
        << QStringLiteral("-map") << QStringLiteral("0:v:0");
    for (qsizetype i = 1; i <= tracks; ++i)
        mux << QStringLiteral("-map") << QStringLiteral("%1:a:0").arg(i);
    for (qsizetype i = 1; i <= subtitles; ++i)
        mux << QStringLiteral("-map") << QStringLiteral("%1:s:0").arg(tracks + i);
    mux << QStringLiteral("-map_metadata") << metadata << QStringLiteral("-map_metadata:s:v:0")
        << metadata + QStringLiteral(":s:v:0") << QStringLiteral("-map_chapters") << metadata << QStringLiteral("-t")
        << number_text(plan.end - plan.first_frame) << QStringLiteral("-c") << QStringLiteral("copy")
        << QStringLiteral("-bsf:v") << join_timestamps(plan.head_frames, head_lead) << QStringLiteral("-f")
        << cut.names.container.muxer << plan.output;
    plan.steps.push_back({mux, plan.end - plan.first_frame, false});
    return {};
}

// The steps of the parts and of their join, beside the audio cut from its own timestamps.
Result<SmartCutPlan> joined_plan(const Cut& cut, const RangeFrames& frames, const CutParts& parts,
                                 const QString& output_path) {
    const Timeline video = cut.video();
    SmartCutPlan plan;
    plan.output = output_path;
    plan.first_frame = video.seconds(frames.first);
    plan.end = video.seconds(frames.end);
    plan.whole_reason = parts.whole_reason;
    std::vector<JoinedPart> joined;
    const auto add = [&](PartSteps planned) {
        plan.steps.insert(plan.steps.end(), planned.steps.begin(), planned.steps.end());
        plan.intermediates << planned.files;
    };
    const qint64 head_end = parts.copy_key ? parts.copy_from : frames.end;
    if (parts.head) {
        add(reencode_steps(cut.tools, cut.source, *parts.head, cut.encoder, cut.names, QStringLiteral("head")));
        joined.push_back({plan.intermediates.last(), 0.0, video.span(head_end - frames.first)});
        plan.head_frames = parts.head->frames;
    }
    if (parts.copy_key) {
        const QString middle = cut.names.path(QStringLiteral("middle"));
        const double seconds = video.span(parts.copy_until - parts.copy_from);
        add({{{copy_command(cut.tools, cut.source, *parts.copy_key, parts.copied_packets, cut.names, middle), seconds,
               false}},
             {middle}});
        joined.push_back({middle, video.span(parts.copy_from), seconds});
        plan.copied_frames = int(parts.copied_packets);
        if (parts.head)
            plan.joins.push_back(video.span(parts.copy_from - frames.first));
        if (parts.tail)
            plan.joins.push_back(video.span(parts.copy_until - frames.first));
    }
    if (parts.tail) {
        add(reencode_steps(cut.tools, cut.source, *parts.tail, cut.encoder, cut.names, QStringLiteral("tail")));
        joined.push_back({plan.intermediates.last(), 0.0, video.span(frames.end - parts.copy_until)});
        plan.tail_frames = parts.tail->frames;
    }
    const std::optional<double> head_lead =
        parts.copy_key ? copy_decode_lead(*parts.copy_key, video, cut.names.container) : std::nullopt;
    if (const Result<> muxed = add_join(cut, joined, head_lead, plan); !muxed)
        return Failure{muxed.error()};
    return plan;
}

} // namespace

QStringList build_capability_command(const Tools& tools, const SourceFacts& facts, const QStringList& encoder,
                                     const QString& written) {
    const VideoFacts& video = *facts.video;
    const Rational rate = video.frame_rate.num > 0 ? video.frame_rate : Rational{25, 1};
    const QString picture = QStringLiteral("testsrc2=size=%1x%2:rate=%3/%4,format=%5")
                                .arg(std::max(video.width, 16))
                                .arg(std::max(video.height, 16))
                                .arg(rate.num)
                                .arg(rate.den)
                                .arg(video.pixel_format);
    // The copies' filters: a keyframe with leading frames, and the join's.
    const QString filters = QStringLiteral("noise=drop=lt(pts\\,0),setts=pts=PTS:dts=if(eq(N\\,0)\\,DTS\\,DTS),") +
                            join_timestamps(1, 0.08);
    return quiet_ffmpeg(tools) << QStringLiteral("-y") << QStringLiteral("-f") << QStringLiteral("lavfi")
                               << QStringLiteral("-i") << picture << QStringLiteral("-map") << QStringLiteral("0:v:0")
                               << encoded_part_args(facts, *container_of(facts), encoder, 2) << QStringLiteral("-bsf:v")
                               << filters << written;
}

bool is_capable(const ToolExit& run) {
    return run.clean && run.errors.isEmpty();
}

QString capability_file(const QTemporaryDir& folder, const SourceFacts& facts) {
    return folder.filePath(QStringLiteral("check") + container_of(facts)->extension);
}

ToolRead<QString> capability_read(const Tools& tools, const SourceFacts& facts, const QStringList& encoder,
                                  const std::shared_ptr<QTemporaryDir>& folder) {
    Result<ToolRequest> request =
        collecting_request(build_capability_command(tools, facts, encoder, capability_file(*folder, facts)));
    if (!folder->isValid())
        request = Failure{QStringLiteral("Cannot make a folder for the test of FFmpeg: %1").arg(folder->errorString())};
    return {std::move(request), [folder](const Result<ToolExit>& run) -> Result<QString> {
                if (!run)
                    return Failure{run.error()};
                if (is_capable(run.value()))
                    return QString();
                return run->errors.isEmpty() ? QStringLiteral("FFmpeg failed.") : fit_to_line(run->errors);
            }};
}

SmartCutSupport smart_cut_support(const SmartCutSource& source) {
    if (SmartCutSupport file = smart_cut_support(source.facts, source.ffmpeg_version); !file.available)
        return file;
    const Result<QStringList> encoder =
        matching_encoder_args(*source.facts.video, source.headers, source.ffmpeg_version);
    if (!encoder)
        return {false, encoder.error()};
    if (!source.ffmpeg_capable)
        return {false, QStringLiteral("This FFmpeg (%1) cannot re-encode frames that match this video: %2")
                           .arg(source.ffmpeg_version.name, source.ffmpeg_refusal)};
    return {true, {}};
}

SmartCutSupport smart_cut_support(const SourceFacts& facts, const FfmpegVersion& version) {
    if (!version.makes_frame_accurate_cuts())
        return {false, QStringLiteral("This FFmpeg (%1) lacks what frame-accurate cuts use: they need FFmpeg 5.1 or "
                                      "later.")
                           .arg(version.name)};
    if (!facts.video || facts.video->picture)
        return {false, QStringLiteral("The file has no moving picture to cut.")};
    const std::optional<Container> container = container_of(facts);
    if (!container)
        return {false, QStringLiteral("Frame-accurate cuts support MP4, MOV, Matroska and WebM files.")};
    if (!codec_fits(facts.video->codec, *container))
        return {false, QStringLiteral("Frame-accurate cuts support H.264 and HEVC in MP4, MOV or Matroska and VP9 in "
                                      "WebM or Matroska, not %1 in %2.")
                           .arg(facts.video->codec.toUpper(), facts.container.toUpper())};
    if (!facts.video->progressive)
        return {false, QStringLiteral("The video is interlaced.")};
    if (facts.video->rotated)
        return {false, QStringLiteral("The video is stored turned, and re-encoded frames would not keep the turn.")};
    return {true, {}};
}

SmartCutEstimate estimate_smart_cut(const SmartCutSource& source, double start, double end, double duration) {
    if (const std::optional<QString> reason = whole_file_reason(source))
        return {0.0, 0.0, *reason};
    const KeyframeIndex& index = source.index;
    const std::optional<Keyframe> copy_start = index.at_or_after(start);
    if (!copy_start || copy_start->time >= end)
        return {0.0, 0.0, QStringLiteral("the range holds no keyframe")};
    SmartCutEstimate estimate;
    estimate.head = std::max(0.0, copy_start->time - start);
    const std::optional<Keyframe> end_keyframe = index.at_or_after(end);
    const bool to_the_end = end >= duration - SAME_TIME;
    if (!to_the_end && !(end_keyframe && std::abs(end_keyframe->time - end) < SAME_TIME)) {
        const std::optional<Keyframe> last_before = index.before(end);
        if (!last_before || last_before->packet <= copy_start->packet)
            return {0.0, 0.0, QStringLiteral("the range holds only one keyframe")};
        estimate.tail = end - last_before->time;
    }
    const EncoderOptions options = encoder_options(source.headers.encoder_info);
    if (estimate.head > SAME_TIME && source.facts.video && source.facts.video->codec == QStringLiteral("h264") &&
        encoder_option(options, "open_gop").value_or("0") != "0")
        return {0.0, 0.0,
                QStringLiteral("its first keyframe is not an IDR frame (the video has open GOPs), so re-encoded "
                               "frames cannot lead into it")};
    return estimate;
}

QString smart_cut_line(const SmartCutEstimate& estimate, double start, double end) {
    const auto seconds = [](double s) { return QString::number(s, 'f', 3) + QStringLiteral(" s"); };
    if (!estimate.whole_reason.isEmpty())
        return QStringLiteral("Re-encodes the whole range (%1): %2.").arg(seconds(end - start), estimate.whole_reason);
    if (estimate.head > SAME_TIME && estimate.tail > SAME_TIME)
        return QStringLiteral("Re-encodes %1 at the start and %2 at the end.")
            .arg(seconds(estimate.head), seconds(estimate.tail));
    if (estimate.head > SAME_TIME)
        return QStringLiteral("Re-encodes %1 at the start.").arg(seconds(estimate.head));
    if (estimate.tail > SAME_TIME)
        return QStringLiteral("Re-encodes %1 at the end.").arg(seconds(estimate.tail));
    return QStringLiteral("Re-encodes nothing: Start and End are on keyframes.");
}

std::vector<ReadInterval> smart_cut_read_intervals(const SmartCutSource& source, double start, double end) {
    const KeyframeIndex& index = source.index;
    if (index.empty())
        return {};
    const double file_start = index.start_time();
    const Keyframe& first_keyframe = index.keyframes().front();
    // ffprobe starts at the keyframe at or before a stretch's start and reads its length from there.
    const auto stretch = [&](double from, std::optional<Keyframe> until) {
        const double seek_point = index.at_or_before(from - READ_MARGIN).value_or(first_keyframe).time;
        const double length = until ? until->time + READ_MARGIN - seek_point : TO_THE_END;
        return std::pair(seek_point, length);
    };
    const std::optional<Keyframe> copy_start = index.at_or_after(start);
    const double start_from = index.at_or_before(start).value_or(first_keyframe).time;
    const auto [head_seek, head_length] =
        stretch(start_from, copy_start ? index.after(copy_start->time) : std::nullopt);
    // Around End: from the keyframe before the last one before End (a tail with leading frames
    // is decoded from there) to the keyframe after the first one at or after End.
    const std::optional<Keyframe> last_before = index.before(end);
    const double end_from = last_before ? index.before(last_before->time).value_or(*last_before).time : start_from;
    const std::optional<Keyframe> end_keyframe = index.at_or_after(end);
    const auto [tail_seek, tail_length] =
        stretch(end_from, end_keyframe ? index.after(end_keyframe->time) : std::nullopt);
    if (tail_seek <= head_seek + head_length || may_reencode_whole(source, start, end))
        return {{head_seek + file_start, std::max(head_seek + head_length, tail_seek + tail_length) - head_seek}};
    return {{head_seek + file_start, head_length}, {tail_seek + file_start, tail_length}};
}

std::optional<TracePoint> smart_cut_keyframe_trace(const SmartCutSource& source,
                                                   const std::vector<std::vector<Packet>>& packets, double start,
                                                   double end) {
    const std::optional<Keyframe> copy_start = source.index.at_or_after(start);
    if (!copy_start || copy_start->time >= end || copy_start->time - start < SAME_TIME ||
        source.facts.video->codec == QStringLiteral("vp9"))
        return std::nullopt;
    const Timeline video{source.facts.video->time_base, source.facts.start_time};
    const std::vector<Stretch> stretches = split_streams(source, packets);
    const std::optional<Place> keyframe = find_keyframe(stretches, video, *copy_start);
    if (!keyframe)
        return std::nullopt;
    return TracePoint{std::max(0.0, copy_start->time - SEEK_BEFORE), *keyframe->packet().pts};
}

Result<SmartCutPlan> plan_smart_cut(const Tools& tools, const SmartCutSource& source, const SmartCutRange& range,
                                    double start, double end, const QString& names_prefix, const QString& output_path) {
    const SmartCutSupport support = smart_cut_support(source);
    if (!support.available)
        return Failure{support.reason};
    const Cut cut{tools, source, split_streams(source, range.packets),
                  matching_encoder_args(*source.facts.video, source.headers, source.ffmpeg_version).value(),
                  Names{names_prefix, *container_of(source.facts)}};
    if (cut.stretches.empty() || cut.stretches.front().video.empty() || cut.stretches.back().video.empty())
        return Failure{UNREAD};
    const KeyframeIndex& index = source.index;
    if (const std::optional<Keyframe> decode_from = index.at_or_before(start);
        decode_from && index.last_discarded() >= decode_from->packet)
        return Failure{QStringLiteral("The file marks frames inside the range to be skipped (an edit list), which a "
                                      "frame-accurate cut cannot follow.")};
    const std::optional<qint64> first = first_frame_from(cut.stretches.front(), cut.video(), start);
    const std::optional<qint64> after_end = first_frame_from(cut.stretches.back(), cut.video(), end);
    if (!first || (index.at_or_after(end) && !after_end))
        return Failure{UNREAD};
    const RangeFrames frames{*first, after_end.value_or(stream_end(cut.stretches.back())), after_end.has_value()};
    Result<CutParts> parts = copied_parts(cut, range, start, end, frames);
    if (!parts)
        return Failure{parts.error()};
    if (!parts->whole_reason.isEmpty() &&
        !(parts->head = reencoded_part(cut.stretches, index, cut.video(), frames.first, frames.end)))
        return Failure{UNREAD};
    return joined_plan(cut, frames, parts.value(), output_path);
}

Result<ExportPlan> plan_smart_trim(const Tools& tools, const MediaInfo& input, const QString& output_dir,
                                   const SmartCutSource& source, const SmartCutRange& range, double start, double end) {
    const QString extension = file_extension(input.path);
    const QString written = result_name(extension);
    Result<SmartCutPlan> cut = plan_smart_cut(tools, source, range, start, end, {}, written);
    if (!cut)
        return Failure{cut.error()};
    ExportPlan plan;
    for (SmartCutStep& step : cut->steps)
        plan.steps.push_back({std::move(step.command), step.seconds, step_cost(step.seconds, step.encodes)});
    plan.written = written;
    plan.intermediates = cut->intermediates;
    plan.lists = cut->lists;
    plan.target = {input.path, output_dir, TRIM_SUFFIX, {}};
    // Exactly the frames from Start to End: the result begins no earlier.
    plan.expected = {cut->end - cut->first_frame, 0.0, cut->head_frames + cut->copied_frames + cut->tail_frames,
                     cut->joins};
    if (!cut->whole_reason.isEmpty())
        plan.note = (hevc_settings_unknown(source)
                         ? QStringLiteral("The whole range was re-encoded by x265 at its defaults because %1.")
                         : QStringLiteral("The whole range was re-encoded with the video's own settings because %1."))
                        .arg(cut->whole_reason);
    plan.tools = tools;
    return plan;
}

} // namespace velmora
