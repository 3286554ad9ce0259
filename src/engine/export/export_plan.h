#pragma once

#include "export_commands.h"
#include "media_probe.h"
#include "publish.h"
#include "result_check.h"
#include "tools.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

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

// The name of the file a plan's last step writes in the export's folder: the extension is the
// format ffmpeg writes.
QString result_name(const QString& extension);

// The window's two kinds of export: start to end of the input into output_dir. Building a plan
// reads and creates nothing.
ExportPlan plan_trim(const Tools& tools, const MediaInfo& input, const QString& output_dir, double start, double end,
                     bool lossless);
ExportPlan plan_conversion(const Tools& tools, const MediaInfo& input, const QString& output_dir, double start,
                           double end, const ConvertPreset& preset);

} // namespace velmora
