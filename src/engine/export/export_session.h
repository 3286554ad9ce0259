#pragma once

#include "export_commands.h"
#include "export_plan.h"
#include "export_progress.h"
#include "ffmpeg_job.h"
#include "media_probe.h"
#include "segments.h"
#include "smart_cut.h"
#include "tools.h"
#include "track_selection.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// One export from the user's request to a checked file under a free name: the checks, the reads a
// frame-accurate cut plans from, the plan, the run, the result check and the publish. The window,
// the command line, the bench and the tests all export through it.
namespace velmora {

class PostBox;
class SmartCutReader;
class ToolRunner;

enum class ExportMode {
    // The trim's stream copy, from the keyframe at or before Start.
    Lossless,
    // The trim re-encoded.
    Reencode,
    // A stream copy whose ends are re-encoded, so that it holds exactly the frames from Start to End.
    FrameAccurate,
    // One of CONVERT_PRESETS.
    Convert,
};

struct ExportRequest {
    // The loaded file, as its probe described it.
    MediaInfo media;
    // As the user gave them; the session checks them against the file.
    double start = 0.0;
    double end = 0.0;
    ExportMode mode = ExportMode::Lossless;
    // For ExportMode::Convert.
    ConvertPreset preset;
    QString output_dir;
    // The programs, looked up once for the whole export.
    Tools tools;
    // What a frame-accurate cut plans from, when it has been read already (the window reads it
    // when the file is loaded), with the whole keyframe index; the session reads it otherwise.
    std::shared_ptr<const SmartCutSource> smart_source;
    // The whole keyframe index, where it is known: a plain lossless cut of a file whose edit list
    // hides its first keyframe may start there.
    std::optional<KeyframeIndex> keyframes{};
    // Several ranges instead of start and end, when not empty: one file each, in this order, or
    // one file of all of them (join).
    std::vector<Segment> segments{};
    // The segments are what to remove: what lies between them is kept.
    bool cut_out = false;
    bool join = false;
    // none: the tracks each mode keeps by default.
    std::optional<TrackSelection> tracks{};
    // For ExportMode::Convert.
    ConvertQuality quality{};
    // How the result of a single range is named.
    OutputNaming naming = OutputNaming::Suffix;
};

// Why an export did not start, in the words shown to the user.
struct ExportRefusal {
    enum class Reason {
        // Another export of this session is under way.
        Busy,
        // End is not after Start, or Start is not inside the file.
        InvalidRange,
        // The output folder cannot be created.
        OutputFolder,
        // No free name can be chosen in the output folder.
        OutputName,
        // The range cannot be cut frame-accurately; a plain lossless cut or a re-encode can.
        FrameAccurate,
        // None of the chosen tracks can be written as asked.
        Tracks,
    };
    Reason reason = Reason::InvalidRange;
    QString message;
};

// Runs one export at a time: the ranges it writes one after another, or joined. It lives on the thread that uses it
// (the window's), which it never blocks: the reads run on tool runners, the steps on the export job's worker. Every
// start that is not refused at once ends in exactly one refused() or finished(), never inside start() or cancel();
// progress() comes only in between. Destroying the session while an export runs lets the job finish and drops its
// report.
class ExportSession : public QObject {
    Q_OBJECT
public:
    explicit ExportSession(QObject* parent = nullptr);
    ~ExportSession() override;

    // Why the export cannot start, or none when it has started.
    std::optional<ExportRefusal> start(ExportRequest request);
    // Stops the export: reads end at once, a running job removes what it wrote. finished() then
    // reports "Cancelled", unless the result was published already.
    void cancel();
    bool busy() const;
    // Whether it is still reading what a frame-accurate cut plans from; nothing is written yet.
    bool reading() const;

signals:
    // Found after the reads: the range cannot be cut as asked. Nothing was written.
    void refused(const velmora::ExportRefusal& refusal);
    void progress(const velmora::ExportProgress& progress);
    void finished(const velmora::ExportReport& report);

private:
    std::optional<ExportRefusal> _plan_pieces();
    void _read_source();
    void _read_index(const SmartCutSource& source);
    void _read_range(const std::shared_ptr<const SmartCutSource>& source);
    void _plan_frame_accurate(const std::shared_ptr<const SmartCutSource>& source, const Result<SmartCutRange>& range);
    void _run_plans();
    void _run(ExportPlan plan);
    void _refuse_later(const ExportRefusal& refusal);
    void _finish_later(const ExportReport& report);
    void _on_job_done(const ExportReport& report);
    void _on_job_progress(const ExportProgress& progress);
    ExportReport _whole_report() const;

    // The export under way: the request, its ranges and what each adds to the name, the plans made
    // so far, the one that runs, and what became of those that ran.
    ExportRequest _request;
    std::vector<Segment> _pieces;
    QStringList _suffixes;
    std::vector<ExportPlan> _plans;
    std::size_t _running = 0;
    QStringList _saved;
    QStringList _failures;
    QStringList _warnings;
    QStringList _notes;
    double _last_fraction = 0.0;

    SmartCutReader* _reader;
    ToolRunner* _index_runner;
    bool _reading = false;
    // A refusal or report on its way to the listeners.
    bool _ending = false;
    std::unique_ptr<FFmpegJob> _job;
    std::shared_ptr<PostBox> _post_box;
};

// The plan of a trim or a conversion of the checked range: nothing is read or created. A
// frame-accurate cut needs its reads first and is planned by plan_smart_trim.
ExportPlan plan_export(const ExportRequest& request, double start, double end, const QString& suffix = {});

// The ranges the request writes, checked: start to end, or its segments (kept or cut out).
Result<std::vector<Segment>> requested_ranges(const ExportRequest& request);
// What each range's result adds to the input's stem; empty: the mode's own suffix.
QStringList range_suffixes(const ExportRequest& request, const std::vector<Segment>& ranges);
// Why the request's choice of tracks cannot be written, or none.
std::optional<QString> requested_tracks_problem(const ExportRequest& request);

} // namespace velmora
