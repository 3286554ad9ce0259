#pragma once

#include "convert_quality.h"
#include "export_commands.h"
#include "media_probe.h"
#include "publish.h"
#include "result_check.h"
#include "tools.h"
#include "track_selection.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace velmora {

// One ffmpeg run of an export.
struct ExportStep {
    // Program first.
    QStringList command;
    // The length of what it writes, in seconds.
    double seconds = 0.0;
    // Its share of the export's work (StepShare): the length for a plan of one step, step_cost
    // for a plan of several.
    double cost = 0.0;
};

// The work of a step that writes this many seconds by copying the streams or by encoding them,
// about the seconds it runs: starting ffmpeg and seeking take a moment whatever it writes, a copy
// writes hundreds of seconds a second, an encode a few at most.
double step_cost(double seconds, bool encodes);

// A file the job writes itself before the first step runs, for a step to read: a list of parts.
struct ListFile {
    QString name;
    QByteArray text;
};

// All that an export job does: its steps, the files they write, and how the result is checked
// and published.
//
// The steps run inside the export's own folder (export_folder.h), which the job makes in the
// output folder, and name the files they write by their names in it, so the input must be given by
// its absolute path. The job creates each of those files, empty, before the first step runs, so
// that a step's "-y" only ever replaces one of them. The last step writes `written`, which is
// checked and then published; everything else in the folder goes however the export ends, and so
// does `written` unless it was published.
struct ExportPlan {
    std::vector<ExportStep> steps;
    QString written;
    QStringList intermediates;
    std::vector<ListFile> lists;
    OutputName target;
    ExpectedOutput expected;
    // Their ffprobe reads the result for its check.
    Tools tools;
    // A sentence for the saved message on how the result was made, where that is not what the
    // user chose ("The whole range was re-encoded because it holds only one keyframe."); often none.
    QString note = {};
};

// What a trim's output name adds to the input's stem, whichever way it is cut.
extern const QString TRIM_SUFFIX;
// What a joined file's name adds.
extern const QString JOINED_SUFFIX;

// What the user chose beside the range and the mode.
struct PieceChoices {
    // What the result's name adds to the input's stem; empty: the mode's own ("_trim", "_converted").
    QString suffix;
    // none: the tracks each mode keeps by default (track_options).
    std::optional<TrackSelection> tracks;
    // For conversions.
    ConvertQuality quality;
    // How much of the video an MP4 edit list hides before the file's start, where the keyframes
    // are known: a lossless trim from before the first keyframe shown starts at the hidden one.
    double hidden_lead = 0.0;
};

// The name of the file a plan's last step writes in the export's folder: the extension is the
// format ffmpeg writes.
QString result_name(const QString& extension);

// The window's two kinds of export: start to end of the input into output_dir. Building a plan
// reads and creates nothing.
ExportPlan plan_trim(const Tools& tools, const MediaInfo& input, const QString& output_dir, double start, double end,
                     bool lossless, const PieceChoices& choices = {});
ExportPlan plan_conversion(const Tools& tools, const MediaInfo& input, const QString& output_dir, double start,
                           double end, const ConvertPreset& preset, const PieceChoices& choices = {});

// One file of the parts' results in their order, joined by the concat demuxer's stream copy: every
// part's steps, then the join; the parts' results become intermediates, and the whole is checked to
// last as long as the parts together. The parts are plans of one file and one mode, so their
// streams match.
ExportPlan plan_join(std::vector<ExportPlan> parts, const OutputName& target);

// A plan whose result is then copied keeping only the chosen sounds and subtitles beside its first
// picture: the frame-accurate cut writes the first picture, every sound and the subtitles in the
// source's order, so the source's a:N and s:N name them in the result too. A chosen track the
// result lacks is left out.
ExportPlan keeping_tracks(ExportPlan plan, const TrackSelection& tracks);

} // namespace velmora
