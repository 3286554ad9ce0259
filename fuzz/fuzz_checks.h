#pragma once

// One input for each reader that takes text from outside the program: what the reader must
// survive and what must hold of its result. The fuzz targets and the regression test both run
// inputs through these functions, so a case found once is checked the same way ever after.

#include "config.h"
#include "encoder_settings.h"
#include "error.h"
#include "ffmpeg_service.h"
#include "ffmpeg_version.h"
#include "frames.h"
#include "header_trace.h"
#include "keyframes.h"
#include "packet_list.h"
#include "range_file.h"
#include "smart_cut.h"
#include "source_facts.h"
#include "updater.h"
#include "waveform.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora::fuzz {

// Empty when the input was handled soundly, otherwise what went wrong.
using Verdict = std::optional<QString>;
using Check = Verdict (*)(const QByteArray& input);

namespace detail {

inline const QByteArray BYTE_ORDER_MARK("\xEF\xBB\xBF");

// Any exception that reaches here is one the reader's callers do not expect.
template <typename Body> Verdict guarded(Body body) {
    try {
        return body();
    } catch (const std::exception& e) {
        return QStringLiteral("unexpected exception: %1").arg(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return QStringLiteral("unexpected exception of an unknown type");
    }
}

inline QString exact(double value) {
    return QString::number(value, 'g', std::numeric_limits<double>::max_digits10);
}

inline QString json_text(const Settings& value) {
    return QString::fromStdString(value.dump(-1, ' ', false, Settings::error_handler_t::replace));
}

inline bool is_file_text(const QByteArray& text) {
    for (const char c : text) {
        if ((c < ' ' || c > '~') && c != '\n' && c != '\r')
            return false;
    }
    return true;
}

} // namespace detail

// Any text: a finite time or InvalidValue. A time from zero up has a time code that reads back
// to within the rounding to milliseconds.
inline Verdict check_time_text(const QByteArray& input) {
    return detail::guarded([&]() -> Verdict {
        double seconds = 0.0;
        try {
            seconds = parse_time(QString::fromUtf8(input));
        } catch (const InvalidValue&) {
            return std::nullopt;
        }
        if (!std::isfinite(seconds))
            return QStringLiteral("parse_time gave %1").arg(detail::exact(seconds));
        if (seconds < 0.0)
            return std::nullopt;
        static const QRegularExpression time_code(
            QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{2,}:)?[0-9]{2}:[0-9]{2}\\.[0-9]{3}")));
        const QString code = format_time(seconds);
        if (!time_code.match(code).hasMatch())
            return QStringLiteral("format_time(%1) wrote %2").arg(detail::exact(seconds), code);
        double again = 0.0;
        try {
            again = parse_time(code);
        } catch (const InvalidValue& e) {
            return QStringLiteral("the time code %1 does not read back: %2").arg(code, e.message());
        }
        // Adding up hours, minutes and seconds rounds a few times in the last bit.
        const double allowed = 0.0005 + 1e-9 + 8 * std::numeric_limits<double>::epsilon() * seconds;
        if (!(std::abs(again - seconds) <= allowed))
            return QStringLiteral("%1 s became %2, which reads back as %3 s")
                .arg(detail::exact(seconds), code, detail::exact(again));
        return std::nullopt;
    });
}

// Any file text reads as an object. What was read is written as printable ASCII, reads back
// equal with its keys in order, and is then written the same way again.
inline Verdict check_settings_text(const QByteArray& input) {
    return detail::guarded([&]() -> Verdict {
        const Settings settings = parse_settings(input);
        if (!settings.is_object())
            return QStringLiteral("the settings read as %1").arg(detail::json_text(settings));
        if (input.startsWith(detail::BYTE_ORDER_MARK) && !settings.empty())
            return QStringLiteral("a file with a byte-order mark was read");
        const QByteArray text = serialize_settings(settings);
        if (!detail::is_file_text(text))
            return QStringLiteral("the settings were written with bytes outside printable ASCII");
        const Settings again = parse_settings(text);
        if (again != settings)
            return QStringLiteral("the settings changed on their way through the file:\n%1\nwas written as\n%2\nand "
                                  "read back as\n%3")
                .arg(detail::json_text(settings), QString::fromLatin1(text), detail::json_text(again));
        if (serialize_settings(again) != text)
            return QStringLiteral("writing the settings a second time gave another text:\n%1")
                .arg(QString::fromLatin1(text));
        return std::nullopt;
    });
}

// Any report: a MediaInfo or Error. A finite duration, since the sliders span it, a frame rate
// that a millisecond time code can step by, and a summary that leads with the file name's format.
inline Verdict check_probe_report(const QByteArray& input) {
    return detail::guarded([&]() -> Verdict {
        MediaInfo info;
        try {
            info = parse_probe_report(QStringLiteral("clip.mp4"), input);
        } catch (const Error&) {
            return std::nullopt;
        }
        if (!std::isfinite(info.duration))
            return QStringLiteral("the duration read as %1").arg(detail::exact(info.duration));
        if (info.frame_rate && !(*info.frame_rate > 0.0 && *info.frame_rate <= 1000.0))
            return QStringLiteral("the frame rate read as %1").arg(detail::exact(*info.frame_rate));
        const QString summary = info.summary();
        if (!summary.startsWith(QStringLiteral("MP4")))
            return QStringLiteral("the summary reads %1").arg(summary);
        return std::nullopt;
    });
}

// Any saved ranges, read against a file of 60 s: refused, or at most MAX_SEGMENTS ranges inside the
// file that run forwards with names of at most MAX_SEGMENT_NAME characters, which written again
// read back the same.
inline Verdict check_ranges_file(const QByteArray& input) {
    return detail::guarded([&]() -> Verdict {
        MediaInfo media;
        media.path = QStringLiteral("clip.mp4");
        media.duration = 60.0;
        const Result<SavedRanges> read = parse_ranges_file(input, media);
        if (!read)
            return std::nullopt;
        if (read->segments.size() > MAX_SEGMENTS)
            return QStringLiteral("%1 ranges were read").arg(read->segments.size());
        for (const Segment& segment : read->segments) {
            if (!(segment.start >= 0.0 && segment.end > segment.start && segment.end <= media.duration) ||
                segment.name.size() > MAX_SEGMENT_NAME)
                return QStringLiteral("a range %1..%2 was read")
                    .arg(detail::exact(segment.start), detail::exact(segment.end));
        }
        const Result<SavedRanges> again = parse_ranges_file(ranges_file_text(media, read.value()), media);
        if (!again || again->segments != read->segments || again->cut_out != read->cut_out)
            return QStringLiteral("the ranges changed on their way through the file");
        return std::nullopt;
    });
}

// Any manifest body: an UpdateInfo or Error, and never one from a body with a byte-order mark.
inline Verdict check_manifest(const QByteArray& input) {
    return detail::guarded([&]() -> Verdict {
        try {
            parse_manifest(input);
        } catch (const Error&) {
            return std::nullopt;
        }
        if (input.startsWith(detail::BYTE_ORDER_MARK))
            return QStringLiteral("a manifest with a byte-order mark was read");
        return std::nullopt;
    });
}

// Two versions, split at the first NUL or line feed (without one, the input against APP_VERSION):
// neither is newer than itself, and they are not both newer than each other.
inline Verdict check_version_pair(const QByteArray& input) {
    return detail::guarded([&]() -> Verdict {
        qsizetype cut = input.indexOf('\0');
        if (const qsizetype line_end = input.indexOf('\n'); line_end >= 0 && (cut < 0 || line_end < cut))
            cut = line_end;
        const QString latest = QString::fromUtf8(cut < 0 ? input : input.left(cut));
        const QString current = cut < 0 ? APP_VERSION : QString::fromUtf8(input.mid(cut + 1));
        if (is_newer(latest, latest))
            return QStringLiteral("\"%1\" is newer than itself").arg(latest);
        if (is_newer(latest, current) && is_newer(current, latest))
            return QStringLiteral("\"%1\" and \"%2\" are both newer than each other").arg(latest, current);
        return std::nullopt;
    });
}

// Any output of a frame command: a picture that fits the box with exactly its pixels, or a
// failure; the same however the output arrives in pieces.
inline Verdict check_frame_output(const QByteArray& input) {
    return detail::guarded([&]() -> Verdict {
        const QSize box(64, 36);
        const Result<RgbImage> whole = read_frame(input, box);
        FrameReader pieces(box);
        const qsizetype cut = input.isEmpty() ? 0 : static_cast<unsigned char>(input[0]) % input.size();
        pieces.feed(QByteArrayView(input).first(cut));
        pieces.feed(QByteArrayView(input).sliced(cut));
        const Result<RgbImage> split = pieces.finish();
        if (whole.ok() != split.ok() || whole.error() != split.error())
            return QStringLiteral("read whole: \"%1\", in two pieces: \"%2\"").arg(whole.error(), split.error());
        if (!whole)
            return std::nullopt;
        if (whole->width < 1 || whole->height < 1 || whole->width > box.width() || whole->height > box.height())
            return QStringLiteral("a picture of %1×%2 was read for a box of 64×36")
                .arg(whole->width)
                .arg(whole->height);
        if (whole->pixels.size() != qsizetype(whole->width) * whole->height * 3 || whole->pixels != split->pixels)
            return QStringLiteral("a picture of %1×%2 has %3 bytes of pixels")
                .arg(whole->width)
                .arg(whole->height)
                .arg(whole->pixels.size());
        return std::nullopt;
    });
}

// Any PCM output of a waveform part: peaks from 0 to 1 in every span, or a failure for a half
// sample or too many samples; the same however the output arrives in pieces.
inline Verdict check_pcm_output(const QByteArray& input) {
    return detail::guarded([&]() -> Verdict {
        constexpr int buckets = 16;
        // A part of no length still takes a second of slack: 8000 samples, within libFuzzer's inputs.
        const WaveformPart part{0.5, 0.0};
        const auto read = [&](qsizetype piece) {
            PeakReader reader(1.0, buckets, part);
            for (qsizetype at = 0; at < input.size(); at += piece)
                reader.feed(QByteArrayView(input).sliced(at, std::min(piece, input.size() - at)));
            return reader.finish();
        };
        const Result<Waveform> whole = read(std::max<qsizetype>(input.size(), 1));
        const Result<Waveform> pieces = read(input.isEmpty() ? 1 : 1 + static_cast<unsigned char>(input[0]) % 7);
        const qsizetype samples = input.size() / 2;
        const bool fits = samples <= qsizetype((part.length + 1.0) * WAVEFORM_SAMPLE_RATE);
        if (whole.ok() != (input.size() % 2 == 0 && fits))
            return QStringLiteral("%1 bytes were %2").arg(input.size()).arg(whole.ok() ? "read" : "refused");
        if (whole.ok() != pieces.ok() || (whole && whole->peaks != pieces->peaks))
            return QStringLiteral("read whole and in pieces, the output gave different peaks");
        if (!whole)
            return std::nullopt;
        if (whole->peaks.size() != buckets)
            return QStringLiteral("%1 spans instead of %2").arg(whole->peaks.size()).arg(buckets);
        for (const float peak : whole->peaks) {
            if (!(peak >= 0.0f && peak <= 1.0f))
                return QStringLiteral("a peak of %1").arg(peak);
        }
        return std::nullopt;
    });
}

// Any keyframe listing: an index or a failure, whether it arrives whole or in two pieces. An
// index holds finite times in order, each keyframe at its own place among the packets, and finds
// every keyframe again by its time.
inline Verdict check_keyframe_list(const QByteArray& input) {
    return detail::guarded([&]() -> Verdict {
        const Result<KeyframeIndex> whole = parse_keyframe_list(input);
        KeyframeListReader reader;
        reader.feed(QByteArrayView(input).first(input.size() / 2));
        reader.feed(QByteArrayView(input).sliced(input.size() / 2));
        const Result<KeyframeIndex> pieces = reader.finish();
        if (whole.ok() != pieces.ok() || whole.error() != pieces.error())
            return QStringLiteral("read whole: \"%1\", in two pieces: \"%2\"").arg(whole.error(), pieces.error());
        if (!whole)
            return std::nullopt;
        if (pieces->keyframes() != whole->keyframes() || pieces->packet_count() != whole->packet_count())
            return QStringLiteral("the pieces gave other keyframes");
        const KeyframeIndex& index = whole.value();
        const std::vector<Keyframe>& keyframes = index.keyframes();
        for (std::size_t i = 0; i < keyframes.size(); ++i) {
            const Keyframe& keyframe = keyframes[i];
            if (!std::isfinite(keyframe.time) || keyframe.packet < 0 || keyframe.packet >= index.packet_count())
                return QStringLiteral("keyframe %1 at %2, packet %3 of %4")
                    .arg(i)
                    .arg(detail::exact(keyframe.time))
                    .arg(keyframe.packet)
                    .arg(index.packet_count());
            if (i > 0 && keyframes[i - 1].time > keyframe.time)
                return QStringLiteral("keyframes out of order at %1").arg(i);
            const std::optional<Keyframe> found = index.at_or_before(keyframe.time);
            if (!found || found->time != keyframe.time)
                return QStringLiteral("the keyframe at %1 is not found by its time").arg(detail::exact(keyframe.time));
        }
        if (index.last_discarded() >= index.packet_count())
            return QStringLiteral("packet %1 was skipped of only %2")
                .arg(index.last_discarded())
                .arg(index.packet_count());
        if (keyframe_note_text(index, 1.0).isEmpty() != index.empty())
            return QStringLiteral("the note does not match the keyframes");
        return std::nullopt;
    });
}

// Any stream report: facts with positive time bases, or a failure; and whether a frame-accurate
// cut is possible is answered, with a reason when it is not. Without encoder settings only VP9,
// which needs none, can be cut.
inline Verdict check_source_facts(const QByteArray& input) {
    return detail::guarded([&]() -> Verdict {
        const Result<SourceFacts> facts = parse_source_facts(QStringLiteral("clip.mkv"), input);
        if (!facts)
            return std::nullopt;
        if (const std::optional<VideoFacts>& video = facts->video) {
            if (video->time_base.num <= 0 || video->time_base.den <= 0 || video->frame_rate.den <= 0)
                return QStringLiteral("a video time base of %1/%2").arg(video->time_base.num).arg(video->time_base.den);
        }
        if (const std::optional<AudioFacts>& audio = facts->audio) {
            if (audio->time_base.num <= 0 || audio->time_base.den <= 0 || !std::isfinite(audio->codec_delay) ||
                audio->codec_delay < 0.0)
                return QStringLiteral("audio read as %1/%2 with a delay of %3")
                    .arg(audio->time_base.num)
                    .arg(audio->time_base.den)
                    .arg(audio->codec_delay);
        }
        SmartCutSource source;
        source.ffmpeg_capable = true;
        source.ffmpeg_version = {57, 28, QStringLiteral("5.1")};
        source.facts = facts.value();
        const SmartCutSupport support = smart_cut_support(source);
        // Without any headers only VP9, and HEVC (re-encoded whole by x265 at its defaults), are cut.
        const bool needs_no_settings = facts->video && (facts->video->codec == QStringLiteral("vp9") ||
                                                        facts->video->codec == QStringLiteral("hevc"));
        if (support.available != support.reason.isEmpty() || (support.available && !needs_no_settings))
            return QStringLiteral("without encoder settings: %1").arg(support.available ? "cuttable" : support.reason);
        return std::nullopt;
    });
}

// Any ffmpeg log and stream (the same bytes for both): a trace or a failure. The settings text
// found, given back to x264 or x265, makes only plain name=value parameters.
inline Verdict check_header_trace(const QByteArray& input) {
    return detail::guarded([&]() -> Verdict {
        const Result<HeaderTrace> whole = parse_header_trace(input, input);
        if (!whole)
            return std::nullopt;
        if (whole->fields.size() > 4096 || whole->encoder_info.size() > 16 * 1024)
            return QStringLiteral("%1 fields and %2 bytes of settings kept")
                .arg(whole->fields.size())
                .arg(whole->encoder_info.size());
        for (const char* codec : {"h264", "hevc"}) {
            VideoFacts video;
            video.codec = QString::fromLatin1(codec);
            video.profile = QStringLiteral("High");
            video.pixel_format = QStringLiteral("yuv420p");
            video.frame_rate = {25, 1};
            const Result<QStringList> args =
                matching_encoder_args(video, whole.value(), {57, 28, QStringLiteral("5.1")});
            if (!args)
                continue;
            const qsizetype at = args->indexOf(codec == std::string_view("h264") ? QStringLiteral("-x264-params")
                                                                                 : QStringLiteral("-x265-params"));
            static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]+=[A-Za-z0-9.,_/-]*$"));
            for (const QString& parameter : args->value(at + 1).split(u':')) {
                if (!plain.match(parameter).hasMatch())
                    return QStringLiteral("the parameter \"%1\" was made from the settings").arg(parameter);
            }
        }
        return std::nullopt;
    });
}

// Any packet listing: packets of real streams, at most as many as a cut reads, or a failure.
inline Verdict check_packet_list(const QByteArray& input) {
    return detail::guarded([&]() -> Verdict {
        const Result<std::vector<Packet>> packets = parse_packet_list(input);
        if (!packets)
            return std::nullopt;
        if (packets->size() > 200'000)
            return QStringLiteral("%1 packets kept").arg(packets->size());
        for (const Packet& packet : packets.value()) {
            if (packet.stream < 0 || packet.stream > 10000)
                return QStringLiteral("a packet of stream %1").arg(packet.stream);
        }
        return std::nullopt;
    });
}

// Any output of `ffmpeg -version`: a version of libavutil within bounds, and a printable name no
// longer than a line, or a failure.
inline Verdict check_ffmpeg_version(const QByteArray& input) {
    return detail::guarded([&]() -> Verdict {
        const Result<FfmpegVersion> version = parse_ffmpeg_version(input);
        if (!version)
            return std::nullopt;
        if (version->major < 0 || version->major > 1000 || version->minor < 0 || version->minor > 1000)
            return QStringLiteral("version %1.%2").arg(version->major).arg(version->minor);
        if (version->name.size() > 80 ||
            std::ranges::any_of(version->name, [](QChar c) { return c.unicode() <= ' ' || c.unicode() > '~'; }))
            return QStringLiteral("the name \"%1\"").arg(version->name);
        return std::nullopt;
    });
}

struct Target {
    // The folder under fuzz/ that holds the target's corpus and regressions.
    const char* name;
    Check check;
};

// Any output: the same blocks however the pipe cuts it into chunks (here in pieces whose sizes
// the input's first byte sets), every time and speed finite and not negative.
inline Verdict check_progress_output(const QByteArray& input) {
    return detail::guarded([&]() -> Verdict {
        const std::vector<ProgressBlock> whole = ProgressParser().feed(input);
        const qsizetype piece = input.isEmpty() ? 1 : 1 + static_cast<unsigned char>(input.front()) % 13;
        ProgressParser chunked;
        std::vector<ProgressBlock> pieces;
        for (qsizetype at = 0; at < input.size(); at += piece) {
            for (const ProgressBlock& block :
                 chunked.feed(QByteArrayView(input).sliced(at, std::min(piece, input.size() - at))))
                pieces.push_back(block);
        }
        if (pieces != whole)
            return QStringLiteral("read in pieces of %1 bytes, the output gave %2 blocks instead of %3")
                .arg(piece)
                .arg(pieces.size())
                .arg(whole.size());
        for (const ProgressBlock& block : whole) {
            for (const std::optional<double>& value : {block.position, block.speed}) {
                if (value && !(std::isfinite(*value) && *value >= 0.0))
                    return QStringLiteral("a block holds %1").arg(detail::exact(*value));
            }
        }
        return std::nullopt;
    });
}

inline const std::vector<Target> TARGETS = {
    {"parse_time", check_time_text},
    {"settings", check_settings_text},
    {"ranges_file", check_ranges_file},
    {"probe_report", check_probe_report},
    {"manifest", check_manifest},
    {"is_newer", check_version_pair},
    {"keyframe_list", check_keyframe_list},
    {"source_facts", check_source_facts},
    {"header_trace", check_header_trace},
    {"packet_list", check_packet_list},
    {"ffmpeg_version", check_ffmpeg_version},
    {"frame", check_frame_output},
    {"pcm", check_pcm_output},
    {"progress", check_progress_output},
};

} // namespace velmora::fuzz
