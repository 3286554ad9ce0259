#include "export_plan.h"

#include "file_names.h"

#include <algorithm>

namespace velmora {

const QString TRIM_SUFFIX = QStringLiteral("_trim");

namespace {

const QString CONVERSION_SUFFIX = QStringLiteral("_converted");

constexpr double STEP_START_COST = 0.05;
constexpr double COPY_COST_A_SECOND = 0.001;
constexpr double ENCODE_COST_A_SECOND = 0.3;

// One step that writes the result.
ExportPlan single_step(const Tools& tools, const QString& written, QStringList command, OutputName target,
                       ExpectedOutput expected, double start, double end) {
    const double seconds = expected.seconds.value_or(std::max(end - start, 0.0));
    return {{{std::move(command), seconds, seconds}}, written, {}, {}, std::move(target), expected, tools};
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

// Where in the export's folder an export that re-encodes subtitles first copies them, cut to the
// range, in the input's own format; none for the others.
QString subtitle_copy_name(const MediaInfo& input, const QString& output_extension, bool lossless) {
    if (!reencodes_subtitles(input, output_extension, lossless))
        return {};
    return QStringLiteral("subtitles") + file_extension(input.path);
}

// Puts the copy of the subtitles before the export's own step, which reads them from it.
void copy_subtitles_first(ExportPlan& plan, const Tools& tools, const MediaInfo& input, const QString& subtitles,
                          const QString& output_extension, double start, double end) {
    if (subtitles.isEmpty())
        return;
    ExportStep& main = plan.steps.front();
    main.cost = step_cost(main.seconds, true);
    ExportStep copy{build_subtitle_copy(tools, input, output_extension, subtitles, start, end), main.seconds,
                    step_cost(main.seconds, false)};
    plan.steps.insert(plan.steps.begin(), std::move(copy));
    plan.intermediates << subtitles;
}

} // namespace

QString result_name(const QString& extension) {
    return QStringLiteral("result") + extension;
}

double step_cost(double seconds, bool encodes) {
    return STEP_START_COST + std::max(seconds, 0.0) * (encodes ? ENCODE_COST_A_SECOND : COPY_COST_A_SECOND);
}

ExportPlan plan_trim(const Tools& tools, const MediaInfo& input, const QString& output_dir, double start, double end,
                     bool lossless) {
    const QString extension = file_extension(input.path);
    const QString written = result_name(extension);
    const QString subtitles = subtitle_copy_name(input, extension, lossless);
    QStringList command = build_trim_export(tools, input, written, start, end, lossless, subtitles);
    ExportPlan plan = single_step(tools, written, std::move(command), {input.path, output_dir, TRIM_SUFFIX, {}},
                                  expected_output(start, end, input.duration, lossless), start, end);
    copy_subtitles_first(plan, tools, input, subtitles, extension, start, end);
    return plan;
}

ExportPlan plan_conversion(const Tools& tools, const MediaInfo& input, const QString& output_dir, double start,
                           double end, const ConvertPreset& preset) {
    const QString written = result_name(preset.extension);
    const QString subtitles = subtitle_copy_name(input, preset.extension, false);
    QStringList command = build_conversion_export(tools, input, written, start, end, preset, subtitles);
    ExportPlan plan =
        single_step(tools, written, std::move(command), {input.path, output_dir, CONVERSION_SUFFIX, preset.extension},
                    expected_output(start, end, kept_length(input, preset, start), false), start, end);
    copy_subtitles_first(plan, tools, input, subtitles, preset.extension, start, end);
    return plan;
}

} // namespace velmora
