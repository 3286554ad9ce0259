#include "smart_cut.h"

#include "concat_list.h"
#include "encoder_settings.h"
#include "file_names.h"
#include "number_text.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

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
    std::vector<Packet> audio;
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
};

std::optional<Reencoded> reencoded_part(const std::vector<Stretch>& stretches, const KeyframeIndex& index,
                                        const Timeline& video, qint64 first, qint64 end) {
    const std::optional<Keyframe> decode_from = index.at_or_before(video.seconds(first) + SAME_TIME);
    const std::optional<Place> keyframe = decode_from ? find_keyframe(stretches, video, *decode_from) : std::nullopt;
    if (!keyframe)
        return std::nullopt;
    Reencoded part{*keyframe, first, end, 0, 0, std::nullopt};
    const std::vector<Packet>& packets = keyframe->stretch->video;
    for (std::size_t i = keyframe->position; i < packets.size(); ++i) {
        if (packets[i].pts && *packets[i].pts >= first && *packets[i].pts < end) {
            ++part.frames;
            part.packets = i - keyframe->position + 1;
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
    command << QStringLiteral("-i") << input << QStringLiteral("-map") << QStringLiteral("0:v:0")
            << QStringLiteral("-frames:v") << QString::number(part.frames) << QStringLiteral("-fps_mode")
            << QStringLiteral("passthrough") << encoder
            << video_mux_args(names.container, source.facts.video->time_base) << QStringLiteral("-f")
            << names.container.muxer << output;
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
// an H.264 recovery point refers to frame numbers the re-encoded frames do not have.
Result<> keyframe_can_follow(const SmartCutSource& source, const std::optional<HeaderTrace>& keyframe,
                             int head_frames) {
    const QString& codec = source.facts.video->codec;
    if (codec == QStringLiteral("vp9"))
        return {};
    const std::optional<qint64> type = keyframe ? keyframe->picture_type : std::nullopt;
    if (!type)
        return Failure{QStringLiteral("The headers of the first keyframe after Start could not be read.")};
    if (codec == QStringLiteral("h264")) {
        if (*type == H264_IDR)
            return {};
        return Failure{QStringLiteral("The first keyframe after Start is not an IDR frame (the video has open "
                                      "GOPs), so re-encoded frames cannot lead into it.")};
    }
    if (*type >= HEVC_BLA_FIRST && *type <= HEVC_IDR_LAST)
        return {};
    const std::optional<qint64> lsb_bits = source.headers.field("log2_max_pic_order_cnt_lsb_minus4");
    const int reordered =
        encoder_option(encoder_options(source.headers.encoder_info), "bframes").value_or("16").toInt();
    if (*type == HEVC_CRA && lsb_bits &&
        hevc_order_continues(keyframe->picture_order_lsb.value_or(0), int(*lsb_bits) + 4, head_frames, reordered))
        return {};
    return Failure{QStringLiteral("The first keyframe after Start cannot follow re-encoded frames in this HEVC "
                                  "video: the pictures after it would be shown out of order.")};
}

std::vector<Stretch> split_streams(const SmartCutSource& source, const std::vector<std::vector<Packet>>& listed) {
    std::vector<Stretch> stretches;
    for (const std::vector<Packet>& packets : listed) {
        Stretch stretch;
        for (const Packet& packet : packets) {
            if (packet.stream == source.facts.video->index)
                stretch.video.push_back(packet);
            else if (source.facts.audio && packet.stream == source.facts.audio->index && packet.pts)
                stretch.audio.push_back(packet);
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
std::optional<AudioCut> audio_cut(const std::vector<Stretch>& stretches, const Timeline& audio,
                                  const Container& container, double first_frame, double end) {
    const std::vector<Packet>& near_start = stretches.front().audio;
    const std::vector<Packet>& near_end = stretches.back().audio;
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

QStringList audio_command(const Tools& tools, const SmartCutSource& source, const AudioCut& cut, const Names& names,
                          const QString& output) {
    const Timeline audio{source.facts.audio->time_base, source.facts.start_time};
    const double from = std::max(0.0, audio.seconds(cut.first) - READ_MARGIN);
    const double until = audio.seconds(cut.last) + READ_MARGIN;
    QStringList command = command_head(tools);
    // Timestamps kept: the packets stay where they were against the video.
    return command << QStringLiteral("-copyts") << QStringLiteral("-ss") << number_text(from) << QStringLiteral("-t")
                   << number_text(until - from) << QStringLiteral("-i") << source.facts.path << QStringLiteral("-map")
                   << stream_map(source.facts.audio->index) << QStringLiteral("-c") << QStringLiteral("copy")
                   << QStringLiteral("-copypriorss") << QStringLiteral("1") << QStringLiteral("-bsf:a")
                   << QStringLiteral("noise=drop=lt(pts\\,%1)+gt(pts\\,%2)").arg(cut.first).arg(cut.last)
                   << QStringLiteral("-f") << names.container.muxer << output;
}

// The concat demuxer's list of the parts, written beside them: each by its name there, which the
// demuxer resolves against the list's own place, with the span it shows.
ListFile parts_list(const Names& names, const std::vector<std::pair<QString, double>>& parts) {
    std::vector<ConcatPart> listed;
    listed.reserve(parts.size());
    for (const auto& [path, seconds] : parts)
        listed.push_back({QFileInfo(path).fileName(), seconds});
    return {names.prefix + QStringLiteral("parts.ffconcat"), concat_list(listed)};
}

} // namespace

QStringList build_capability_command(const Tools& tools) {
    return quiet_ffmpeg(tools) +
           QStringList{QStringLiteral("-f"),        QStringLiteral("lavfi"),
                       QStringLiteral("-i"),        QStringLiteral("color=size=16x16:duration=0.04"),
                       QStringLiteral("-fps_mode"), QStringLiteral("passthrough"),
                       QStringLiteral("-c:v"),      QStringLiteral("mpeg4"),
                       QStringLiteral("-bsf:v"),    QStringLiteral("noise=drop=lt(pts\\,0),setts=pts=PTS"),
                       QStringLiteral("-f"),        QStringLiteral("null"),
                       QStringLiteral("-")};
}

bool is_capable(const ToolExit& run) {
    return run.clean && run.errors.isEmpty();
}

ToolRead<bool> capability_read(const Tools& tools) {
    return {collecting_request(build_capability_command(tools)), [](const Result<ToolExit>& run) -> Result<bool> {
                if (!run)
                    return Failure{run.error()};
                return is_capable(run.value());
            }};
}

SmartCutSupport smart_cut_support(const SourceFacts& facts, const HeaderTrace& headers, bool ffmpeg_capable) {
    if (SmartCutSupport file = smart_cut_support(facts, ffmpeg_capable); !file.available)
        return file;
    const Result<QStringList> encoder = matching_encoder_args(*facts.video, headers);
    if (!encoder)
        return {false, encoder.error()};
    return {true, {}};
}

SmartCutSupport smart_cut_support(const SourceFacts& facts, bool ffmpeg_capable) {
    if (!ffmpeg_capable)
        return {false,
                QStringLiteral("This FFmpeg lacks what frame-accurate cuts use: they need FFmpeg 5.1 or later.")};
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
    if (tail_seek <= head_seek + head_length)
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

namespace {

const QString UNREAD = QStringLiteral("The packets around Start and End were not all read.");
const QString ONE_KEYFRAME = QStringLiteral("The range holds only one keyframe, so nothing of it can be copied.");

// Where the parts of a cut lie: frames [first, copy_from) re-encoded as the head, the copy's
// packets from copy_key up to copy_until, frames [copy_until, clip_end) re-encoded as the tail.
struct CutBounds {
    Place copy_key;
    qint64 first = 0;
    qint64 copy_from = 0;
    qint64 copy_until = 0;
    qint64 clip_end = 0;
    qint64 copied_packets = 0;
    std::optional<Reencoded> head;
    std::optional<Reencoded> tail;
};

// The copy ends at the end of the stream when End is past it, at the first keyframe at or after
// End when that is End's frame and opens a closed GOP, else at the last keyframe before End,
// whose frames are re-encoded.
Result<> find_copy_end(const std::vector<Stretch>& stretches, const KeyframeIndex& index, const Timeline& video,
                       const Keyframe& copy_start, double end, CutBounds& bounds) {
    const auto dropped = qint64(leading_frames(bounds.copy_key).size());
    const std::optional<qint64> after_end = first_frame_from(stretches.back(), video, end);
    const std::optional<Keyframe> end_keyframe = index.at_or_after(end);
    if (end_keyframe && !after_end)
        return Failure{UNREAD};
    const std::optional<Place> end_key = end_keyframe ? find_keyframe(stretches, video, *end_keyframe) : std::nullopt;
    bounds.clip_end = after_end.value_or(stream_end(stretches.back()));
    bounds.copy_until = bounds.clip_end;
    bounds.copied_packets = index.packet_count() - copy_start.packet - dropped;
    if (after_end && end_key && *end_key->packet().pts == *after_end && leading_frames(*end_key).empty()) {
        bounds.copied_packets = end_keyframe->packet - copy_start.packet - dropped;
        return {};
    }
    if (!after_end)
        return {};
    const std::optional<Keyframe> last_before = index.before(end);
    const std::optional<Place> tail_key = last_before ? find_keyframe(stretches, video, *last_before) : std::nullopt;
    if (!tail_key)
        return Failure{UNREAD};
    if (last_before->packet <= copy_start.packet)
        return Failure{ONE_KEYFRAME};
    bounds.copy_until = first_shown(*tail_key);
    bounds.copied_packets = last_before->packet - copy_start.packet - dropped;
    bounds.tail = reencoded_part(stretches, index, video, bounds.copy_until, bounds.clip_end);
    if (!bounds.tail)
        return Failure{UNREAD};
    return {};
}

// The copy starts at the first keyframe at or after Start; the frames before it are the head.
Result<CutBounds> cut_bounds(const SmartCutSource& source, const SmartCutRange& range,
                             const std::vector<Stretch>& stretches, double start, double end) {
    const Timeline video{source.facts.video->time_base, source.facts.start_time};
    const KeyframeIndex& index = source.index;
    const std::optional<Keyframe> copy_start = index.at_or_after(start);
    if (!copy_start || copy_start->time >= end)
        return Failure{
            QStringLiteral("There is no keyframe between Start and End, so nothing of the range can be copied.")};
    const std::optional<Place> copy_key = find_keyframe(stretches, video, *copy_start);
    const std::optional<qint64> first = first_frame_from(stretches.front(), video, start);
    if (!copy_key || !first)
        return Failure{UNREAD};
    if (index.last_discarded() >= index.at_or_before(start).value_or(*copy_start).packet)
        return Failure{QStringLiteral("The file marks frames inside the range to be skipped (an edit list), which a "
                                      "frame-accurate cut cannot follow.")};
    CutBounds bounds{*copy_key, *first, *copy_key->packet().pts, 0, 0, 0, std::nullopt, std::nullopt};
    if (const Result<> found = find_copy_end(stretches, index, video, *copy_start, end, bounds); !found)
        return Failure{found.error()};
    if (bounds.first < bounds.copy_from) {
        bounds.head = reencoded_part(stretches, index, video, bounds.first, bounds.copy_from);
        if (!bounds.head)
            return Failure{UNREAD};
        if (const Result<> follows = keyframe_can_follow(source, range.keyframe_headers, bounds.head->frames); !follows)
            return Failure{follows.error()};
    }
    if (bounds.copied_packets <= 0)
        return Failure{ONE_KEYFRAME};
    return bounds;
}

// The parts joined by the concat demuxer, the audio cut beside them, and the file's metadata.
QStringList mux_command(const Tools& tools, const SmartCutSource& source, const QString& parts,
                        const std::optional<std::pair<QString, double>>& audio, const Container& container,
                        const QString& output_path) {
    QStringList mux = command_head(tools);
    mux << QStringLiteral("-f") << QStringLiteral("concat") << QStringLiteral("-i") << parts;
    if (audio)
        mux << QStringLiteral("-itsoffset") << number_text(audio->second) << QStringLiteral("-i") << audio->first;
    const QString metadata = QString::number(audio ? 2 : 1);
    mux << QStringLiteral("-i") << source.facts.path << QStringLiteral("-map") << QStringLiteral("0:v:0");
    if (audio)
        mux << QStringLiteral("-map") << QStringLiteral("1:a:0");
    // Where a part's first packets are decoded earlier than the last of the part before
    // (re-encoded and copied frames keep different reordering delays), they are moved just after it.
    mux << QStringLiteral("-map_metadata") << metadata << QStringLiteral("-map_metadata:s:v:0")
        << metadata + QStringLiteral(":s:v:0") << QStringLiteral("-map_chapters") << QStringLiteral("-1")
        << QStringLiteral("-c") << QStringLiteral("copy") << QStringLiteral("-bsf:v")
        << QStringLiteral("setts=pts=PTS:dts=if(eq(N\\,0)+eq(DTS\\,NOPTS)\\,DTS\\,max(DTS\\,PREV_OUTDTS+1))")
        << QStringLiteral("-f") << container.muxer << output_path;
    return mux;
}

// The audio cut with its own timestamps, and where its first packet lies against the first frame.
// A Matroska reader moves audio earlier by the track's codec delay, which ffmpeg does not add to
// the times of copied packets it writes, so it is added here.
Result<std::pair<QString, double>> add_audio_step(const Tools& tools, const SmartCutSource& source,
                                                  const std::vector<Stretch>& stretches, const Names& names,
                                                  SmartCutPlan& plan) {
    const Timeline audio{source.facts.audio->time_base, source.facts.start_time};
    const std::optional<AudioCut> cut = audio_cut(stretches, audio, names.container, plan.first_frame, plan.end);
    if (!cut)
        return Failure{UNREAD};
    const QString audio_file = names.path(QStringLiteral("audio"));
    plan.steps.push_back({audio_command(tools, source, *cut, names, audio_file), plan.end - plan.first_frame, false});
    plan.intermediates << audio_file;
    const double codec_delay = names.container.edit_lists ? 0.0 : source.facts.audio->codec_delay;
    return std::pair{audio_file, audio.seconds(cut->first) - plan.first_frame + codec_delay};
}

// The re-encoded head, the copied middle and the re-encoded tail, and the concat list that joins them.
ListFile add_video_steps(const Tools& tools, const SmartCutSource& source, const QStringList& encoder,
                         const CutBounds& bounds, const Names& names, SmartCutPlan& plan) {
    const Timeline video{source.facts.video->time_base, source.facts.start_time};
    std::vector<std::pair<QString, double>> parts;
    const auto add = [&](PartSteps planned) {
        plan.steps.insert(plan.steps.end(), planned.steps.begin(), planned.steps.end());
        plan.intermediates << planned.files;
    };
    if (bounds.head) {
        add(reencode_steps(tools, source, *bounds.head, encoder, names, QStringLiteral("head")));
        parts.emplace_back(plan.intermediates.last(), video.span(bounds.copy_from - bounds.first));
        plan.head_frames = bounds.head->frames;
    }
    const QString middle = names.path(QStringLiteral("middle"));
    add({{{copy_command(tools, source, bounds.copy_key, bounds.copied_packets, names, middle),
           video.span(bounds.copy_until - bounds.copy_from), false}},
         {middle}});
    parts.emplace_back(middle, video.span(bounds.copy_until - bounds.copy_from));
    plan.copied_frames = int(bounds.copied_packets);
    if (bounds.tail) {
        add(reencode_steps(tools, source, *bounds.tail, encoder, names, QStringLiteral("tail")));
        parts.emplace_back(plan.intermediates.last(), video.span(bounds.clip_end - bounds.copy_until));
        plan.tail_frames = bounds.tail->frames;
    }
    return parts_list(names, parts);
}

} // namespace

Result<SmartCutPlan> plan_smart_cut(const Tools& tools, const SmartCutSource& source, const SmartCutRange& range,
                                    double start, double end, const QString& names_prefix, const QString& output_path) {
    const SmartCutSupport support = smart_cut_support(source.facts, source.headers, source.ffmpeg_capable);
    if (!support.available)
        return Failure{support.reason};
    const Result<QStringList> encoder = matching_encoder_args(*source.facts.video, source.headers);
    const Names names{names_prefix, *container_of(source.facts)};
    const Timeline video{source.facts.video->time_base, source.facts.start_time};
    const std::vector<Stretch> stretches = split_streams(source, range.packets);
    if (stretches.empty() || stretches.front().video.empty() || stretches.back().video.empty())
        return Failure{UNREAD};
    const Result<CutBounds> bounds = cut_bounds(source, range, stretches, start, end);
    if (!bounds)
        return Failure{bounds.error()};

    SmartCutPlan plan;
    plan.output = output_path;
    plan.first_frame = video.seconds(bounds->first);
    plan.end = video.seconds(bounds->clip_end);
    plan.lists.push_back(add_video_steps(tools, source, encoder.value(), bounds.value(), names, plan));
    std::optional<std::pair<QString, double>> audio;
    if (source.facts.audio) {
        Result<std::pair<QString, double>> added = add_audio_step(tools, source, stretches, names, plan);
        if (!added)
            return Failure{added.error()};
        audio = std::move(added).value();
    }
    plan.steps.push_back({mux_command(tools, source, plan.lists.back().name, audio, names.container, output_path),
                          plan.end - plan.first_frame, false});
    return plan;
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
    plan.expected = {cut->end - cut->first_frame, 0.0};
    plan.tools = tools;
    return plan;
}

} // namespace velmora
