/*
 * Builds the ffmpeg commands, file names and expectations of an export without running anything. A
 * trim or conversion starts as one step and gets another in front when its subtitles must first be
 * copied to a file. A join renames the files of finished plans, lines up their steps and adds a
 * concat step; a choice of tracks adds a copy at the end. Steps hand data on by file name alone,
 * so a name must match in the commands, the lists, `intermediates` and `written`.
 */
#include "export_plan.h"

#include "concat_list.h"
#include "file_names.h"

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
                       const ExpectedOutput& expected, double start, double end) {
    // The range's length stands in where the expected one is unknown. The cost equals the length,
    // which is enough while no other step shares the plan.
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
        // A stream of unknown end could outlast the others, so the file's whole length is the only
        // bound left.
        if (!stream.end)
            return input.duration;
        latest = std::max(latest.value_or(0.0), *stream.end);
    }
    // In a 60 second file whose sound ends at 40, a start at 10 gives 40 and a start at 45 gives
    // 60.
    return latest && *latest > start ? std::min(*latest, input.duration) : input.duration;
}

// Where in the export's folder an export that re-encodes subtitles first copies them, cut to the
// range, in the input's own format; none for the others.
QString subtitle_copy_name(const MediaInfo& input, const QString& output_extension, bool lossless,
                           const std::optional<TrackSelection>& tracks) {
    if (!reencodes_subtitles(input, output_extension, lossless, tracks))
        return {};
    return QStringLiteral("subtitles") + file_extension(input.path);
}

// Puts the copy of the subtitles before the export's own step, which reads them from it.
void copy_subtitles_first(ExportPlan& plan, const Tools& tools, const MediaInfo& input, const QString& subtitles,
                          const QString& output_extension, double start, double end,
                          const std::optional<TrackSelection>& tracks) {
    if (subtitles.isEmpty())
        return;
    // This reference must not be used after the insertion below, which moves the steps.
    ExportStep& main = plan.steps.front();
    // With two steps the costs need one scale, so the length set by single_step is replaced: for
    // 100 seconds, 30.05 for this step against 0.15 for the copy.
    main.cost = step_cost(main.seconds, true);
    ExportStep copy{build_subtitle_copy(tools, input, output_extension, subtitles, start, end, tracks), main.seconds,
                    step_cost(main.seconds, false)};
    plan.steps.insert(plan.steps.begin(), std::move(copy));
    // Listed so that the job creates the file up front and a join gives it the part's prefix.
    plan.intermediates << subtitles;
}

QStringList ffmpeg_head(const Tools& tools) {
    return {tools.ffmpeg, QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
            QStringLiteral("error")};
}

// The concat demuxer's list of the parts' results, by their names in the export's folder. No
// durations: a lossless part may begin before its range, and the demuxer takes each file's own.
QByteArray join_list(const QStringList& names) {
    QByteArray list("ffconcat version 1.0\n");
    for (const QString& name : names) {
        // The name goes between quotes unescaped, and without "-safe 0" the demuxer refuses
        // absolute paths and unusual characters. The check runs only where Qt's assertions are
        // compiled in.
        Q_ASSERT_X(is_safe_part_name(name), "join_list", "a part's name must be one this program chose");
        list += "file '" + name.toLatin1() + "'\n";
    }
    return list;
}

// The part's files renamed with a prefix, so that the parts of one join share the export's folder:
// in its commands, its lists' names and the names its lists hold.
ExportPlan with_prefixed_names(ExportPlan part, const QString& prefix) {
    QStringList names = part.intermediates;
    names << part.written;
    for (const ListFile& list : part.lists)
        names << list.name;
    for (ExportStep& step : part.steps) {
        for (QString& word : step.command) {
            // Only a whole word matches: "result.mp4" becomes "range1-result.mp4", while a name
            // inside a longer argument stays as it is.
            if (names.contains(word))
                word = prefix + word;
        }
    }
    for (ListFile& list : part.lists) {
        // Matching the quotes too keeps the match exact, and a name already prefixed no longer
        // matches, so none gets the prefix twice.
        for (const QString& name : std::as_const(names))
            list.text.replace("file '" + name.toLatin1() + "'", "file '" + (prefix + name).toLatin1() + "'");
        list.name = prefix + list.name;
    }
    for (QString& name : part.intermediates)
        name = prefix + name;
    part.written = prefix + part.written;
    return part;
}

} // namespace

QString result_name(const QString& extension) {
    return QStringLiteral("result") + extension;
}

// A length below zero counts as none, which leaves the start cost. For 100 seconds an encode costs
// 0.05 + 100 * 0.3 = 30.05 and a copy 0.05 + 100 * 0.001 = 0.15.
double step_cost(double seconds, bool encodes) {
    return STEP_START_COST + std::max(seconds, 0.0) * (encodes ? ENCODE_COST_A_SECOND : COPY_COST_A_SECOND);
}

ExportPlan plan_trim(const Tools& tools, const MediaInfo& input, const QString& output_dir, double start, double end,
                     bool lossless, const PieceChoices& choices) {
    const QString extension = file_extension(input.path);
    const QString written = result_name(extension);
    const QString subtitles = subtitle_copy_name(input, extension, lossless, choices.tracks);
    QStringList command =
        build_trim_export(tools, input, written, start, end, lossless, subtitles, {choices.tracks, {}, {}});
    const QString suffix = choices.suffix.isEmpty() ? TRIM_SUFFIX : choices.suffix;
    ExpectedOutput expected = expected_output(start, end, input.duration, lossless);
    // Only the lossless cut may start at the hidden keyframe, so only its check is given that much
    // more room.
    if (lossless)
        expected.may_begin_early += choices.hidden_lead;
    ExportPlan plan =
        single_step(tools, written, std::move(command), {input.path, output_dir, suffix, {}}, expected, start, end);
    copy_subtitles_first(plan, tools, input, subtitles, extension, start, end, choices.tracks);
    return plan;
}

ExportPlan plan_conversion(const Tools& tools, const MediaInfo& input, const QString& output_dir, double start,
                           double end, const ConvertPreset& preset, const PieceChoices& choices) {
    const QString written = result_name(preset.extension);
    const QString subtitles = subtitle_copy_name(input, preset.extension, false, choices.tracks);
    const ConvertPreset chosen{preset.name, preset.extension, quality_arguments(preset, choices.quality)};
    const PictureChoices picture = picture_choices(preset, choices.quality);
    QStringList command = build_conversion_export(tools, input, written, start, end, chosen, subtitles,
                                                  {choices.tracks, picture.filters, picture.options});
    const QString suffix = choices.suffix.isEmpty() ? CONVERSION_SUFFIX : choices.suffix;
    // The expected length is limited to where the kept picture or sound ends, not to the end of
    // the file.
    ExportPlan plan =
        single_step(tools, written, std::move(command), {input.path, output_dir, suffix, preset.extension},
                    expected_output(start, end, kept_length(input, preset, start), false), start, end);
    copy_subtitles_first(plan, tools, input, subtitles, preset.extension, start, end, choices.tracks);
    return plan;
}

// The parts are taken in order and emptied. At least one is needed, since the result's extension
// comes from the first.
ExportPlan plan_join(std::vector<ExportPlan> parts, const OutputName& target) {
    ExportPlan joined;
    joined.target = target;
    QStringList listed;
    double seconds = 0.0;
    // Known for the whole only where it is for every part.
    std::optional<qint64> frames = 0;
    for (std::size_t at = 0; at < parts.size(); ++at) {
        // Counted from 1, so two parts that both write "result.mp4" become "range1-result.mp4" and
        // "range2-result.mp4".
        ExportPlan part = with_prefixed_names(std::move(parts[at]), QStringLiteral("range%1-").arg(at + 1));
        std::ranges::move(part.steps, std::back_inserter(joined.steps));
        std::ranges::move(part.lists, std::back_inserter(joined.lists));
        joined.intermediates << part.intermediates << part.written;
        listed << part.written;
        seconds += part.expected.seconds.value_or(0.0);
        // Once one part's count is unknown the sum stays unknown: 250, unknown, 100 gives none,
        // not 350.
        frames =
            frames && part.expected.video_frames ? std::optional(*frames + *part.expected.video_frames) : std::nullopt;
        joined.expected.may_begin_early += part.expected.may_begin_early;
        joined.tools = part.tools;
        if (!part.note.isEmpty() && !joined.note.contains(part.note))
            joined.note += (joined.note.isEmpty() ? QString() : QStringLiteral("\n")) + part.note;
    }
    joined.expected.seconds = seconds;
    joined.expected.video_frames = frames;
    joined.written = result_name(file_extension(listed.front()));
    // Added after the parts were renamed, so this plain name cannot clash with theirs, which start
    // with "range".
    joined.lists.push_back({QStringLiteral("joined.txt"), join_list(listed)});
    QStringList command = ffmpeg_head(joined.tools);
    command << QStringLiteral("-f") << QStringLiteral("concat") << QStringLiteral("-i") << QStringLiteral("joined.txt")
            << QStringLiteral("-map") << QStringLiteral("0") << QStringLiteral("-c") << QStringLiteral("copy")
            << joined.written;
    joined.steps.push_back({std::move(command), seconds, step_cost(seconds, false)});
    return joined;
}

ExportPlan keeping_tracks(ExportPlan plan, const TrackSelection& tracks) {
    // A new name, because ffmpeg cannot write the file it is reading. As a prefix it leaves the
    // extension, and with it the format, unchanged.
    const QString kept = QStringLiteral("tracks-") + plan.written;
    const double seconds = plan.expected.seconds.value_or(0.0);
    QStringList command = ffmpeg_head(plan.tools);
    command << QStringLiteral("-i") << plan.written << QStringLiteral("-map") << QStringLiteral("0:v:0");
    for (const TrackSpecifier& track : tracks) {
        // Other kinds are passed over, as the picture is mapped already. Tracks a:1 and s:0 give
        // "0:a:1?" and "0:s:0?".
        if (track.kind == u'a' || track.kind == u's')
            command << QStringLiteral("-map") << QStringLiteral("0:%1:%2?").arg(track.kind).arg(track.number);
    }
    command << QStringLiteral("-c") << QStringLiteral("copy") << kept;
    plan.steps.push_back({std::move(command), seconds, step_cost(seconds, false)});
    // The old result must be noted before its name is replaced below, or the plan would no longer
    // list it.
    plan.intermediates << plan.written;
    plan.written = kept;
    return plan;
}

} // namespace velmora
