#include "export_plan.h"

#include "file_names.h"
#include "number_text.h"

#include <algorithm>

namespace velmora {

const QString TRIM_SUFFIX = QStringLiteral("_trim");
const QString JOINED_SUFFIX = QStringLiteral("_joined");

namespace {

const QString CONVERSION_SUFFIX = QStringLiteral("_converted");

constexpr double STEP_START_COST = 0.05;
constexpr double COPY_COST_A_SECOND = 0.001;
constexpr double ENCODE_COST_A_SECOND = 0.3;

// One step that writes the result.
ExportPlan single_step(const Tools& tools, const QString& written, QStringList command, OutputName target,
                       ExpectedOutput expected, double start, double end) {
    const double seconds = expected.seconds.value_or(std::max(end - start, 0.0));
    return {{{std::move(command), seconds, seconds}}, written, {}, std::move(target), expected, tools};
}

// A result that holds only the picture or only the sound ends where that ends, which may be
// well before the file does (a recording whose sound stops early). When it ends before the
// start, the result is empty and the whole file's length lets the check fail it.
double kept_length(const MediaInfo& input, const ConvertPreset& preset, double start) {
    if (writes_video(preset) == writes_audio(preset))
        return input.duration;
    const QString kind = writes_video(preset) ? QStringLiteral("video") : QStringLiteral("audio");
    std::optional<double> latest;
    for (const StreamInfo& stream : input.streams) {
        if (stream.kind != kind || stream.attached_picture)
            continue;
        if (!stream.end)
            return input.duration;
        latest = std::max(latest.value_or(0.0), *stream.end);
    }
    return latest && *latest > start ? std::min(*latest, input.duration) : input.duration;
}

// The concat demuxer's list handed over in the command itself, so nothing but the parts is written.
QStringList concat_input(const QStringList& parts) {
    QByteArray list("ffconcat version 1.0\n");
    for (const QString& path : parts) {
        QByteArray quoted = "file:" + path.toUtf8();
        quoted.replace('\'', "'\\''");
        list += "file '" + quoted + "'\n";
    }
    return {QStringLiteral("-f"),
            QStringLiteral("concat"),
            QStringLiteral("-safe"),
            QStringLiteral("0"),
            QStringLiteral("-protocol_whitelist"),
            QStringLiteral("file,data"),
            QStringLiteral("-i"),
            QStringLiteral("data:text/plain;base64,") + QString::fromLatin1(list.toBase64())};
}

} // namespace

double step_cost(double seconds, bool encodes) {
    return STEP_START_COST + std::max(seconds, 0.0) * (encodes ? ENCODE_COST_A_SECOND : COPY_COST_A_SECOND);
}

ExportPlan plan_trim(const Tools& tools, const MediaInfo& input, const QString& output_dir, double start, double end,
                     bool lossless, const PieceChoices& choices) {
    const QString extension = file_extension(input.path);
    const QString written = temporary_path(output_dir, extension);
    QStringList command = build_trim_command(tools, input.path, written, start, end, lossless,
                                             track_options(input, extension, lossless, choices.tracks));
    const QString suffix = choices.suffix.isEmpty() ? TRIM_SUFFIX : choices.suffix;
    return single_step(tools, written, std::move(command), {input.path, output_dir, suffix, {}},
                       expected_output(start, end, input.duration, lossless), start, end);
}

ExportPlan plan_conversion(const Tools& tools, const MediaInfo& input, const QString& output_dir, double start,
                           double end, const ConvertPreset& preset, const PieceChoices& choices) {
    const QString written = temporary_path(output_dir, preset.extension);
    QStringList command =
        build_convert_command(tools, input.path, written, start, end, quality_arguments(preset, choices.quality),
                              track_options(input, preset.extension, false, choices.tracks));
    const QString suffix = choices.suffix.isEmpty() ? CONVERSION_SUFFIX : choices.suffix;
    return single_step(tools, written, std::move(command), {input.path, output_dir, suffix, preset.extension},
                       expected_output(start, end, kept_length(input, preset, start), false), start, end);
}

ExportPlan plan_join(std::vector<ExportPlan> parts, const OutputName& target) {
    ExportPlan joined;
    joined.target = target;
    joined.expected.seconds = 0.0;
    QStringList listed;
    double seconds = 0.0;
    for (ExportPlan& part : parts) {
        std::ranges::move(part.steps, std::back_inserter(joined.steps));
        joined.intermediates << part.intermediates << part.written;
        listed << part.written;
        seconds += part.expected.seconds.value_or(0.0);
        joined.expected.may_begin_early += part.expected.may_begin_early;
        joined.tools = part.tools;
    }
    joined.expected.seconds = seconds;
    joined.written = temporary_path(target.output_dir, file_extension(parts.front().written));
    QStringList command{joined.tools.ffmpeg, QStringLiteral("-y"), QStringLiteral("-hide_banner"),
                        QStringLiteral("-loglevel"), QStringLiteral("error")};
    command << concat_input(listed) << QStringLiteral("-map") << QStringLiteral("0") << QStringLiteral("-c")
            << QStringLiteral("copy") << joined.written;
    joined.steps.push_back({std::move(command), seconds, step_cost(seconds, false)});
    return joined;
}

ExportPlan without_sound(ExportPlan plan) {
    const QString picture_only = temporary_path(plan.target.output_dir, file_extension(plan.written));
    const double seconds = plan.expected.seconds.value_or(0.0);
    plan.steps.push_back(
        {{plan.tools.ffmpeg, QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
          QStringLiteral("error"), QStringLiteral("-i"), plan.written, QStringLiteral("-map"), QStringLiteral("0:v"),
          QStringLiteral("-c"), QStringLiteral("copy"), picture_only},
         seconds,
         step_cost(seconds, false)});
    plan.intermediates << plan.written;
    plan.written = picture_only;
    return plan;
}

} // namespace velmora
