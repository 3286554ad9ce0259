#include "encoder_settings.h"

#include <QByteArrayList>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <numeric>

namespace velmora {

namespace {

// x264's names in its settings text and the names its parameter parser takes for them.
struct Renamed {
    const char* text_name;
    const char* parameter;
};

constexpr std::array X264_SAME_VALUE{
    Renamed{"cabac", "cabac"},
    Renamed{"ref", "ref"},
    Renamed{"me", "me"},
    Renamed{"subme", "subme"},
    Renamed{"psy", "psy"},
    Renamed{"mixed_ref", "mixed-refs"},
    Renamed{"me_range", "merange"},
    Renamed{"chroma_me", "chroma-me"},
    Renamed{"trellis", "trellis"},
    Renamed{"8x8dct", "8x8dct"},
    Renamed{"fast_pskip", "fast-pskip"},
    Renamed{"nr", "nr"},
    Renamed{"decimate", "dct-decimate"},
    Renamed{"bluray_compat", "bluray-compat"},
    Renamed{"constrained_intra", "constrained-intra"},
    Renamed{"fake_interlaced", "fake-interlaced"},
    Renamed{"stitchable", "stitchable"},
    Renamed{"slices", "slices"},
    Renamed{"bframes", "bframes"},
    Renamed{"b_adapt", "b-adapt"},
    Renamed{"b_bias", "b-bias"},
    Renamed{"weightb", "weightb"},
    Renamed{"open_gop", "open-gop"},
    Renamed{"weightp", "weightp"},
    Renamed{"keyint", "keyint"},
    Renamed{"keyint_min", "min-keyint"},
    Renamed{"scenecut", "scenecut"},
    Renamed{"intra_refresh", "intra-refresh"},
    Renamed{"rc_lookahead", "rc-lookahead"},
    Renamed{"mbtree", "mbtree"},
    Renamed{"crf", "crf"},
    Renamed{"crf_max", "crf-max"},
    Renamed{"qp", "qp"},
    Renamed{"bitrate", "bitrate"},
    Renamed{"ratetol", "ratetol"},
    Renamed{"qcomp", "qcomp"},
    Renamed{"qpmin", "qpmin"},
    Renamed{"qpmax", "qpmax"},
    Renamed{"qpstep", "qpstep"},
    Renamed{"cplxblur", "cplxblur"},
    Renamed{"qblur", "qblur"},
    Renamed{"vbv_maxrate", "vbv-maxrate"},
    Renamed{"vbv_bufsize", "vbv-bufsize"},
    Renamed{"nal_hrd", "nal-hrd"},
    Renamed{"filler", "filler"},
    Renamed{"ip_ratio", "ipratio"},
    Renamed{"pb_ratio", "pbratio"},
};

// x265's text options that are not parameters (cpuid, rc), describe this run (threads, input
// size, frame count, log level, statistics files), or that its parser refuses in the form the
// text gives them. The bit depth follows the pixel format.
constexpr std::array X265_LEFT_OUT{
    "cpuid",
    "frame-threads",
    "numa-pools",
    "pools",
    "log-level",
    "input-csp",
    "input-res",
    "input-depth",
    "total-frames",
    "bitdepth",
    "rc",
    "stats-write",
    "stats-read",
    "zone-count",
    "overscan",
    "display-window",
    "cll",
    "refine-analysis-type",
    "svt",
    "scenecut-aware-qp",
    "right",
    "bottom",
    "decoder-max-rate",
    "splice",
    "interlace",
    "csv",
    "csv-log-level",
};

const QString X264_UNREADABLE = QStringLiteral("The video's x264 settings cannot be read.");

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Values that pass through ffmpeg's option list unchanged (its separator, ':', is written as ',').
bool is_plain_value(QByteArrayView value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        return is_name_char(c) || (c >= 'A' && c <= 'Z') || c == '.' || c == ',' || c == '_' || c == '/';
    });
}

bool is_plain_name(QByteArrayView name) {
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), is_name_char);
}

QByteArray listed(QByteArray value) {
    return value.replace(':', ',');
}

int integer(const std::optional<QByteArray>& text) {
    return text ? text->toInt() : 0;
}

// An encoder's text names every setting; one without those that shape the parameter sets and
// the reordering was cut short.
bool has_options(const EncoderOptions& options, std::initializer_list<const char*> keys) {
    return std::all_of(keys.begin(), keys.end(),
                       [&](const char* key) { return encoder_option(options, key).has_value(); });
}

// x264 lowers the chroma QP offset it is given for psychovisual optimisation and raises it for
// 4:4:4; its text shows the result, which it would lower again.
int x264_given_chroma_offset(const EncoderOptions& options, bool four_four_four) {
    const bool psy = integer(encoder_option(options, "psy")) != 0;
    const QByteArrayList strengths = encoder_option(options, "psy_rd").value_or("0:0").split(':');
    const double rd = strengths.value(0).toDouble();
    const double trellis_strength = strengths.value(1).toDouble();
    int change = 0;
    if (four_four_four && psy)
        change += 6;
    if (psy && integer(encoder_option(options, "subme")) >= 6 && rd > 0.0)
        change -= rd < 0.25 ? 1 : 2;
    if (psy && integer(encoder_option(options, "trellis")) > 0 && trellis_strength > 0.0)
        change -= trellis_strength < 0.25 ? 1 : 2;
    return integer(encoder_option(options, "chroma_qp_offset")) - change;
}

// The partitions analysed in P and B frames, from the second half of "analyse=0x3:0x113".
QByteArray x264_partitions(QByteArrayView analyse) {
    const qsizetype colon = analyse.indexOf(':');
    bool ok = false;
    const uint inter = (colon < 0 ? QByteArray() : analyse.sliced(colon + 1).toByteArray()).toUInt(&ok, 16);
    QByteArrayList names;
    constexpr std::array<std::pair<uint, const char*>, 5> flags{
        {{0x1, "i4x4"}, {0x2, "i8x8"}, {0x10, "p8x8"}, {0x20, "p4x4"}, {0x100, "b8x8"}}};
    for (const auto& [flag, name] : flags) {
        if (ok && (inter & flag))
            names << name;
    }
    return names.isEmpty() ? QByteArray("none") : names.join(',');
}

std::optional<QByteArray> name_at(std::initializer_list<const char*> names, int index) {
    if (index < 0 || index >= int(names.size()))
        return std::nullopt;
    return QByteArray(names.begin()[index]);
}

Result<QByteArrayList> x264_parameters(const EncoderOptions& options, bool four_four_four) {
    QByteArrayList parameters;
    for (const auto& option : options) {
        const QByteArray& key = option.first;
        const QByteArray& value = option.second;
        if (!is_plain_value(listed(value)))
            return Failure{QStringLiteral("The video's x264 settings hold a value this program cannot pass on.")};
        const auto same = std::ranges::find_if(X264_SAME_VALUE, [&](const Renamed& r) { return key == r.text_name; });
        if (same != X264_SAME_VALUE.end()) {
            parameters << QByteArray(same->parameter) + '=' + value;
        } else if (key == "interlaced" && value != "0") {
            return Failure{QStringLiteral("The video is interlaced.")};
        } else if (key == "cqm" && value != "0") {
            if (value != "1")
                return Failure{QStringLiteral("The video uses quantiser matrices of its own.")};
            parameters << "cqm=jvt";
        } else if (key == "deblock") {
            const QByteArrayList parts = value.split(':');
            if (parts.size() != 3)
                return Failure{X264_UNREADABLE};
            parameters << (parts.value(0) == "0" ? QByteArray("no-deblock=1")
                                                 : "deblock=" + parts.value(1) + ',' + parts.value(2));
        } else if (key == "psy_rd") {
            parameters << "psy-rd=" + listed(value);
        } else if (key == "deadzone") {
            const QByteArrayList parts = value.split(',');
            if (parts.size() != 2)
                return Failure{X264_UNREADABLE};
            parameters << "deadzone-inter=" + parts.value(0) << "deadzone-intra=" + parts.value(1);
        } else if (key == "aq") {
            // "aq=0" has no strength.
            const QByteArrayList parts = value.split(':');
            parameters << "aq-mode=" + parts.value(0);
            if (parts.size() > 1)
                parameters << "aq-strength=" + parts.value(1);
        } else if (key == "b_pyramid" || key == "direct") {
            const auto name = key == "b_pyramid" ? name_at({"none", "strict", "normal"}, value.toInt())
                                                 : name_at({"none", "spatial", "temporal", "auto"}, value.toInt());
            if (!name)
                return Failure{X264_UNREADABLE};
            parameters << (key == "b_pyramid" ? "b-pyramid=" : "direct=") + *name;
        } else if (key == "analyse") {
            parameters << "partitions=" + x264_partitions(value);
        } else if (key == "chroma_qp_offset") {
            parameters << "chroma-qp-offset=" + QByteArray::number(x264_given_chroma_offset(options, four_four_four));
        }
    }
    return parameters;
}

std::optional<QByteArray> x264_profile(const QString& profile) {
    static const std::map<QString, QByteArray> names{
        {QStringLiteral("Constrained Baseline"), "baseline"},
        {QStringLiteral("Baseline"), "baseline"},
        {QStringLiteral("Main"), "main"},
        {QStringLiteral("High"), "high"},
        {QStringLiteral("High 10"), "high10"},
        {QStringLiteral("High 4:2:2"), "high422"},
        {QStringLiteral("High 4:4:4 Predictive"), "high444"},
    };
    const auto found = names.find(profile);
    return found == names.end() ? std::nullopt : std::optional(found->second);
}

QString level_text(int level) {
    return level == 9 ? QStringLiteral("1b") : QStringLiteral("%1.%2").arg(level / 10).arg(level % 10);
}

// x264 is given its time base and writes it as the stream's timing: two ticks a time base unit.
std::optional<QString> x264_time_base(const HeaderTrace& headers) {
    const std::optional<qint64> ticks = headers.field("num_units_in_tick");
    const std::optional<qint64> scale = headers.field("time_scale");
    if (headers.field("timing_info_present_flag").value_or(0) != 1 || !ticks || !scale || *ticks <= 0 || *scale <= 0)
        return std::nullopt;
    const qint64 num = 2 * *ticks;
    const qint64 divisor = std::gcd(num, *scale);
    return QStringLiteral("%1:%2").arg(num / divisor).arg(*scale / divisor);
}

QByteArray rate_text(const Rational& rate) {
    return QByteArray::number(rate.num) + '/' + QByteArray::number(rate.den);
}

// The time base of the decoded part, which the re-encoded frames keep exactly: "-1" until FFmpeg
// 7.0 named it "demux" (and deprecated the number).
QStringList demuxer_time_base(const FfmpegVersion& version) {
    return {QStringLiteral("-enc_time_base"), version.is_7_or_later() ? QStringLiteral("demux") : QStringLiteral("-1")};
}

// x264 takes the colour description and chroma location ffmpeg gives it; they are given as the
// stream's parameter set has them, and not at all where it has none.
QStringList h264_colour_args(const HeaderTrace& headers) {
    QStringList args;
    if (headers.field("colour_description_present_flag").value_or(0) == 1) {
        args << QStringLiteral("-color_primaries") << QString::number(headers.field("colour_primaries").value_or(2))
             << QStringLiteral("-color_trc") << QString::number(headers.field("transfer_characteristics").value_or(2))
             << QStringLiteral("-colorspace") << QString::number(headers.field("matrix_coefficients").value_or(2));
    }
    if (headers.field("video_signal_type_present_flag").value_or(0) == 1)
        args << QStringLiteral("-color_range")
             << (headers.field("video_full_range_flag").value_or(0) == 1 ? QStringLiteral("pc") : QStringLiteral("tv"));
    // ffmpeg counts chroma locations from 1, H.264 from 0.
    if (headers.field("chroma_loc_info_present_flag").value_or(0) == 1)
        args << QStringLiteral("-chroma_sample_location")
             << QString::number(headers.field("chroma_sample_loc_type_top_field").value_or(0) + 1);
    return args;
}

// x264's reordering and the low bits of its picture order counts follow from its B-frames: the
// B-frames, of those that give the stream's counts, nearest x264's default of 3.
std::optional<int> x264_bframes(qint64 order_bits, bool pyramid) {
    std::optional<int> chosen;
    for (int bframes = pyramid ? 2 : 1; bframes <= 16; ++bframes) {
        const int max_delta = (bframes + 2) * (pyramid ? 2 : 1) * 2;
        int bits = 4;
        while ((1 << bits) <= max_delta * 2)
            ++bits;
        if (bits == order_bits && (!chosen || std::abs(bframes - 3) < std::abs(*chosen - 3)))
            chosen = bframes;
    }
    return chosen;
}

// The settings of a stream without x264's settings text, told from its parameter sets: those that
// shape them (x264 derives every field it writes from a few settings) and the stream's rate
// factor, which x264 writes as the picture's initial QP. The rest is x264's defaults. Whether they
// come out the same is checked on an encode (the capability run), not assumed.
Result<QByteArrayList> x264_parameters_from_headers(const HeaderTrace& headers, bool four_four_four) {
    const auto field = [&](const char* name) { return headers.field(name).value_or(0); };
    if (!headers.field("entropy_coding_mode_flag") || !headers.field("num_ref_idx_l0_default_active_minus1"))
        return Failure{QStringLiteral("The video's H.264 parameter sets cannot be read.")};
    if (field("frame_mbs_only_flag") != 1)
        return Failure{QStringLiteral("The video is interlaced.")};
    if (field("seq_scaling_matrix_present_flag") == 1 || field("pic_scaling_matrix_present_flag") == 1)
        return Failure{QStringLiteral("The video uses quantiser matrices of its own.")};
    const qint64 reorder = headers.field("max_num_reorder_frames").value_or(field("pic_order_cnt_type") == 0 ? 2 : 0);
    int bframes = 0;
    if (field("pic_order_cnt_type") == 0)
        bframes = x264_bframes(field("log2_max_pic_order_cnt_lsb_minus4") + 4, reorder >= 2).value_or(3);
    const qint64 ref = field("num_ref_idx_l0_default_active_minus1") + 1;
    const bool strict = reorder >= 2 && field("max_num_ref_frames") == std::max<qint64>(ref, 4) - 1;
    const EncoderOptions defaults{{"psy", "1"},
                                  {"psy_rd", "1.00:0.00"},
                                  {"subme", "7"},
                                  {"trellis", "1"},
                                  {"chroma_qp_offset", QByteArray::number(field("chroma_qp_index_offset"))}};
    QByteArrayList parameters{"cabac=" + QByteArray::number(field("entropy_coding_mode_flag")),
                              "ref=" + QByteArray::number(ref),
                              "bframes=" + QByteArray::number(bframes),
                              QByteArray("b-pyramid=") + (reorder < 2 ? "none"
                                                          : strict    ? "strict"
                                                                      : "normal"),
                              "weightp=" + QByteArray::number(field("weighted_pred_flag") == 1 ? 2 : 0),
                              "weightb=" + QByteArray::number(field("weighted_bipred_idc") == 2 ? 1 : 0),
                              "8x8dct=" + QByteArray::number(field("transform_8x8_mode_flag")),
                              "constrained-intra=" + QByteArray::number(field("constrained_intra_pred_flag")),
                              "chroma-qp-offset=" +
                                  QByteArray::number(x264_given_chroma_offset(defaults, four_four_four)),
                              "crf=" + QByteArray::number(26 + field("pic_init_qp_minus26"))};
    if (const std::optional<qint64> mv_bits = headers.field("log2_max_mv_length_vertical"); mv_bits && *mv_bits >= 2)
        parameters << "mvrange=" + QByteArray::number(qint64(1) << (*mv_bits - 2));
    return parameters;
}

// The highest quantiser x264 may give a re-encoded frame: three steps above the stream's rate
// factor (its constant QP, or 26 for an average bit rate), which x264 writes as the PPS's initial
// QP. Left to the rate factor alone, x264 quantises B-frames and flat areas far coarser, and the
// re-encoded frames fall visibly below the copied ones; the cap leaves the parameter sets as they
// are. x264 counts quantisers 6 steps higher for each bit of depth beyond 8.
qint64 x264_quality_cap(const HeaderTrace& headers) {
    constexpr qint64 STEPS_ABOVE = 3;
    return 26 + headers.field("pic_init_qp_minus26").value_or(0) + STEPS_ABOVE +
           6 * headers.field("bit_depth_luma_minus8").value_or(0);
}

Result<QStringList> x264_args(const VideoFacts& video, const HeaderTrace& headers) {
    const std::optional<QByteArray> profile = x264_profile(video.profile);
    if (!profile)
        return Failure{QStringLiteral("The video's H.264 profile (%1) is not supported.").arg(video.profile)};
    const std::optional<QString> time_base = x264_time_base(headers);
    if (!time_base)
        return Failure{QStringLiteral("The video's H.264 stream gives no timing.")};
    const EncoderOptions options = encoder_options(headers.encoder_info);
    // Its keyframes are recovery points that a decoder reaches only after a whole refresh, so no
    // part can be decoded from one.
    if (std::ranges::any_of(options,
                            [](const auto& option) { return option.first == "intra_refresh" && option.second != "0"; }))
        return Failure{QStringLiteral("The video refreshes its picture gradually (x264's intra refresh) instead of "
                                      "with keyframes that decoding can start from.")};
    const bool four_four_four = video.pixel_format.startsWith("yuv444");
    const bool has_text = headers.encoder_info.startsWith("x264 ");
    if (has_text && !has_options(options, {"cabac", "ref", "bframes", "keyint"}))
        return Failure{X264_UNREADABLE};
    const Result<QByteArrayList> parameters =
        has_text ? x264_parameters(options, four_four_four) : x264_parameters_from_headers(headers, four_four_four);
    if (!parameters)
        return Failure{parameters.error()};
    QStringList args{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-profile:v"),
                     QString::fromLatin1(*profile)};
    // Without a level known, x264 picks the one it picked for the stream from the same settings.
    if (video.level > 0)
        args << QStringLiteral("-level:v") << level_text(video.level);
    // The frame rate only keeps x264's level check to the stream's own rate. Given to x264 rather
    // than as ffmpeg's -r, which FFmpeg 7 refuses beside -fps_mode passthrough; force-cfr=0 keeps
    // the timestamps x264 would otherwise replace by the rate's.
    QByteArrayList given = parameters.value();
    if (video.frame_rate.num > 0)
        given << "fps=" + rate_text(video.frame_rate) << "force-cfr=0";
    given << "qpmax=" + QByteArray::number(x264_quality_cap(headers));
    args << QStringLiteral("-pix_fmt") << video.pixel_format << QStringLiteral("-x264-params")
         << QString::fromLatin1(given.join(':')) << QStringLiteral("-enc_time_base") << *time_base
         << h264_colour_args(headers);
    return args;
}

Result<QStringList> x265_args(const VideoFacts& video, const HeaderTrace& headers, const FfmpegVersion& version) {
    const EncoderOptions options = encoder_options(headers.encoder_info);
    const std::optional<QByteArray> rate = encoder_option(options, "fps");
    if (!has_options(options, {"keyint", "bframes"}) || !rate || !is_plain_value(*rate))
        return Failure{QStringLiteral("The video's x265 settings cannot be read.")};
    if (encoder_option(options, "interlace").value_or("0") != "0")
        return Failure{QStringLiteral("The video is interlaced.")};
    // x265 writes every colour setting in its text but a colour description and chroma location
    // only when told one; told the defaults it would write them.
    const bool described = headers.field("colour_description_present_flag").value_or(0) == 1;
    const bool located = headers.field("chroma_loc_info_present_flag").value_or(0) == 1;
    QByteArrayList parameters;
    for (const auto& option : options) {
        const QByteArray& key = option.first;
        const QByteArray& value = option.second;
        if ((!described && (key == "colorprim" || key == "transfer" || key == "colormatrix")) ||
            (!located && key == "chromaloc"))
            continue;
        const bool left_out = std::ranges::any_of(X265_LEFT_OUT, [&](const char* name) {
            return key == name || (key.startsWith("no-") && key.sliced(3) == name);
        });
        if (left_out || key.startsWith("analysis-") || key.startsWith("refine-") || !is_plain_name(key) ||
            !is_plain_value(listed(value)))
            continue;
        if (value.isEmpty())
            parameters << (key.startsWith("no-") ? key.sliced(3) + "=0" : key + "=1");
        else
            parameters << key + '=' + listed(value);
    }
    // As for x264, a cap on the quantiser, which x265 writes in no parameter set: three steps below
    // its rate factor, whose scale sits higher (28 by default against x264's 23). Measured on the
    // test source: 46.4 dB lowest Y-PSNR at about twice its bit rate; three steps above gave 41.8.
    if (const std::optional<QByteArray> crf = encoder_option(options, "crf"); crf && crf->toDouble() > 0)
        parameters << "qpmax=" + QByteArray::number(qint64(crf->toDouble()) - 3);
    parameters << "log-level=error";
    // The text's frame rate stays among the parameters: x265 writes it as the stream's timing.
    return QStringList{QStringLiteral("-c:v"),         QStringLiteral("libx265"),
                       QStringLiteral("-pix_fmt"),     video.pixel_format,
                       QStringLiteral("-x265-params"), QString::fromLatin1(parameters.join(':'))} +
           demuxer_time_base(version);
}

// HEVC from another encoder (a phone's, a camera's): its settings are unknown, so each range is
// re-encoded whole (whole_file_reason) by x265 at its defaults, with the cap x265_args puts below
// the default rate factor (28).
QStringList x265_default_args(const VideoFacts& video, const FfmpegVersion& version) {
    QByteArrayList parameters{"qpmax=25", "log-level=error"};
    if (video.frame_rate.num > 0)
        parameters.prepend("fps=" + rate_text(video.frame_rate));
    return QStringList{QStringLiteral("-c:v"),         QStringLiteral("libx265"),
                       QStringLiteral("-pix_fmt"),     video.pixel_format,
                       QStringLiteral("-x265-params"), QString::fromLatin1(parameters.join(':'))} +
           demuxer_time_base(version);
}

// VP9 has no parameter sets: every keyframe carries its profile and format, so any encode in the
// stream's pixel format joins it. At CRF 24 re-encoded frames of the test sources (CRF 32,
// realtime) stay above 45 dB Y-PSNR against the source's at about its bit rate.
QStringList vp9_args(const VideoFacts& video, const FfmpegVersion& version) {
    return QStringList{QStringLiteral("-c:v"),    QStringLiteral("libvpx-vp9"), QStringLiteral("-pix_fmt"),
                       video.pixel_format,        QStringLiteral("-crf"),       QStringLiteral("24"),
                       QStringLiteral("-b:v"),    QStringLiteral("0"),          QStringLiteral("-deadline"),
                       QStringLiteral("good"),    QStringLiteral("-cpu-used"),  QStringLiteral("4"),
                       QStringLiteral("-row-mt"), QStringLiteral("1")} +
           demuxer_time_base(version);
}

} // namespace

EncoderOptions encoder_options(QByteArrayView info) {
    EncoderOptions options;
    const qsizetype start = info.indexOf("options: ");
    if (start < 0)
        return options;
    for (const QByteArray& token : info.sliced(start + 9).toByteArray().split(' ')) {
        if (token.isEmpty())
            continue;
        const qsizetype equals = token.indexOf('=');
        options.emplace_back(equals < 0 ? token : token.left(equals),
                             equals < 0 ? QByteArray() : token.mid(equals + 1));
    }
    return options;
}

std::optional<QByteArray> encoder_option(const EncoderOptions& options, QByteArrayView key) {
    const auto found = std::ranges::find_if(options, [&](const auto& option) { return option.first == key; });
    return found == options.end() ? std::nullopt : std::optional(found->second);
}

Result<QStringList> matching_encoder_args(const VideoFacts& video, const HeaderTrace& headers,
                                          const FfmpegVersion& version) {
    if (video.codec == QStringLiteral("vp9"))
        return vp9_args(video, version);
    if (video.codec == QStringLiteral("h264"))
        return x264_args(video, headers);
    if (video.codec == QStringLiteral("hevc")) {
        if (!headers.encoder_info.startsWith("x265 "))
            return x265_default_args(video, version);
        return x265_args(video, headers, version);
    }
    return Failure{QStringLiteral("Frame-accurate cuts support H.264, HEVC and VP9 video, not %1.").arg(video.codec)};
}

bool settings_from_parameter_sets(const VideoFacts& video, const HeaderTrace& headers) {
    return video.codec == QStringLiteral("h264") && !headers.encoder_info.startsWith("x264 ");
}

} // namespace velmora
