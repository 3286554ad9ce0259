/*
 * Runs one export request from its checks to a single report over all of its ranges. start turns
 * the request into ranges; the modes other than frame-accurate are planned and started within that
 * call, while a frame-accurate cut first reads source, keyframe index and each range through
 * callbacks. The plans then run one at a time as jobs, and _on_job_done starts the next or emits
 * finished. _pieces, _suffixes and _plans share their indexes, with _running marking the current
 * job. busy stays true from the reads until the end is delivered, so a second start cannot disturb
 * this state.
 */
#include "export_session.h"

#include "config.h"
#include "file_names.h"
#include "keyframes.h"
#include "post_box.h"
#include "range_check.h"
#include "smart_cut_reads.h"
#include "timecode.h"
#include "tool_runner.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>
#include <numeric>

namespace velmora {

namespace {

// Put before the reader's own error when the source or its keyframe index cannot be read.
const QString UNREADABLE_SOURCE = QStringLiteral("The file could not be read for a frame-accurate cut: ");

ExportReport failed(const QString& message) {
    return {false, message, {}, {}, {}};
}

bool copies_streams(ExportMode mode) {
    return mode == ExportMode::Lossless || mode == ExportMode::FrameAccurate;
}

// Only a conversion changes the container; the other modes keep the extension of the source file.
QString output_extension(const ExportRequest& request) {
    return request.mode == ExportMode::Convert ? request.preset.extension : file_extension(request.media.path);
}

// The frame-accurate cut writes the first picture, every sound and the subtitles; of these only
// the picture must be kept, and nothing else can be.
std::optional<QString> frame_accurate_tracks_problem(const MediaInfo& media, const TrackSelection& selection) {
    const bool picture = std::ranges::find(selection, TrackSpecifier{u'v', 0}) != selection.end();
    // A ticked track that matches no stream in the file does no harm and is passed over. Picture 0
    // with sounds and subtitles is accepted; adding a second picture that the file really has is
    // refused.
    const bool others = std::ranges::any_of(selection, [&](const TrackSpecifier& track) {
        const bool written = track == TrackSpecifier{u'v', 0} || track.kind == u'a' || track.kind == u's';
        return !written && !selected_streams(media, {track}).empty();
    });
    if (picture && !others)
        return std::nullopt;
    return QStringLiteral("A frame-accurate cut keeps the first picture, and of the other tracks only sounds and "
                          "subtitles. Tick the first picture and leave the others, or cut losslessly from the "
                          "keyframe.");
}

// A range that failed, named for the user.
QString range_failure(std::size_t number, std::size_t count, const Segment& range, const QString& message) {
    // With a single range there is nothing to tell apart, so the message is left as it is.
    if (count == 1)
        return message;
    return QStringLiteral("Range %1 of %2 (%3–%4): %5")
        .arg(number)
        .arg(count)
        .arg(format_time(range.start), format_time(range.end), message);
}

// The length used to weigh a plan in the whole progress. The lower bound keeps the sum of the
// weights above zero when lengths are missing, as progress is divided by it.
double plan_seconds(const ExportPlan& plan) {
    return std::max(plan.expected.seconds.value_or(0.0), 0.001);
}

} // namespace

// A list of segments takes precedence over start and end, which are then not looked at. A
// successful result must hold at least one range, because start takes the first and last of it.
Result<std::vector<Segment>> requested_ranges(const ExportRequest& request) {
    if (!request.segments.empty())
        return kept_segments(request.segments, request.cut_out, request.media.duration);
    const Result<std::pair<double, double>> range = checked_range(request.start, request.end, request.media.duration);
    if (!range)
        return Failure{range.error()};
    return std::vector<Segment>{{range->first, range->second, {}}};
}

// Gives one suffix per range, in the same order. An empty one leaves the planner's own suffix in
// place, which happens only for a single range without a usable name when the naming is not
// TimeCodes.
QStringList range_suffixes(const ExportRequest& request, const std::vector<Segment>& ranges) {
    QStringList suffixes;
    for (const Segment& range : ranges) {
        const bool by_range =
            ranges.size() > 1 || request.naming == OutputNaming::TimeCodes || !safe_name_part(range.name).isEmpty();
        suffixes << (by_range ? segment_suffix(range) : QString());
    }
    return suffixes;
}

// Without a track selection there is nothing to check. The frame-accurate cut has a rule of its
// own, because what it writes does not depend on the container alone.
std::optional<QString> requested_tracks_problem(const ExportRequest& request) {
    if (!request.tracks)
        return std::nullopt;
    if (request.mode == ExportMode::FrameAccurate)
        return frame_accurate_tracks_problem(request.media, *request.tracks);
    return track_problem(request.media, output_extension(request), copies_streams(request.mode), *request.tracks);
}

ExportPlan plan_export(const ExportRequest& request, double start, double end, const QString& suffix) {
    const bool hides_keyframe = request.keyframes && !request.keyframes->empty();
    // How far the first keyframe lies before time zero: a first keyframe at -0.08 gives 0.08, one
    // at 0.5 gives 0. Without a keyframe index it is taken as 0.
    const double hidden_lead = hides_keyframe ? std::max(0.0, -request.keyframes->keyframes().front().time) : 0.0;
    const PieceChoices choices{suffix, request.tracks, request.quality, hidden_lead};
    switch (request.mode) {
    case ExportMode::Convert:
        return plan_conversion(request.tools, request.media, request.output_dir, start, end, request.preset, choices);
    case ExportMode::Reencode:
        return plan_trim(request.tools, request.media, request.output_dir, start, end, false, choices);
    case ExportMode::Lossless:
    // Shares the copying plan below with Lossless. A session does not come here for this mode, as
    // _plan_frame_accurate makes those plans.
    case ExportMode::FrameAccurate: break;
    }
    return plan_trim(request.tools, request.media, request.output_dir, start, end, true, choices);
}

ExportSession::ExportSession(QObject* parent)
    : QObject(parent), _reader(new SmartCutReader(this)), _index_runner(new ToolRunner(this)),
      _post_box(PostBox::open(this)) {
    // The window's tests know the reads of a range by this name.
    _reader->setObjectName(QStringLiteral("smart_range_reader"));
}

ExportSession::~ExportSession() {
    // Closed while the members still exist: the job's callbacks hold their own pointer to the post
    // box, and what they post uses this session.
    _post_box->close();
}

bool ExportSession::busy() const {
    // _ending covers the time between queueing an end and emitting it. Without it a new export
    // could start in between and receive the end of the previous one.
    return _reading || _ending || _job;
}

bool ExportSession::reading() const {
    return _reading;
}

// A returned refusal means that nothing runs and no signal follows; no value means that the end
// comes later through refused or finished. Busy is checked first, so that a second call leaves the
// running export's state untouched.
std::optional<ExportRefusal> ExportSession::start(ExportRequest request) {
    using Reason = ExportRefusal::Reason;
    if (busy())
        return ExportRefusal{Reason::Busy, QStringLiteral("An export is running.")};
    Result<std::vector<Segment>> ranges = requested_ranges(request);
    if (!ranges)
        return ExportRefusal{Reason::InvalidRange, ranges.error()};
    // The folder may have been removed since it was chosen.
    if (const Result<QString> folder = make_folder(request.output_dir); !folder)
        return ExportRefusal{Reason::OutputFolder, folder.error()};
    if (const std::optional<QString> problem = requested_tracks_problem(request))
        return ExportRefusal{Reason::Tracks, *problem};
    // The steps run inside the export's own folder.
    if (QFileInfo(request.media.path).isRelative())
        request.media.path = QDir::toNativeSeparators(QFileInfo(request.media.path).absoluteFilePath());
    // The request is moved only after these checks, so everything below must use _request and
    // _pieces and no longer the parameters.
    _request = std::move(request);
    _pieces = std::move(ranges).value();
    _suffixes = range_suffixes(_request, _pieces);
    // The span from the first range to the last, used for a joined result: ranges 10–20 and 30–40
    // give 10 and 40.
    _request.start = _pieces.front().start;
    _request.end = _pieces.back().end;
    _plans.clear();
    _saved.clear();
    _failures.clear();
    _warnings.clear();
    _notes.clear();
    _running = 0;
    _last_fraction = 0.0;
    // These modes need no reads, so even a refusal over the output name can still be returned to
    // the caller directly.
    if (_request.mode != ExportMode::FrameAccurate)
        return _plan_pieces();
    _reading = true;
    // A source that was read earlier together with its keyframes saves both reads; one without an
    // index is read afresh.
    if (_request.smart_source && !_request.smart_source->index.empty())
        _read_range(_request.smart_source);
    else
        _read_source();
    return std::nullopt;
}

// Every plan is made before anything runs; the names are taken when each result is published,
// but one that cannot be had at all is told now, before the export runs for nothing.
std::optional<ExportRefusal> ExportSession::_plan_pieces() {
    for (std::size_t at = 0; at < _pieces.size(); ++at)
        _plans.push_back(plan_export(_request, _pieces[at].start, _pieces[at].end, _suffixes[at]));
    for (const ExportPlan& plan : _plans) {
        if (const Result<QString> name = first_free_name(plan.target); !name)
            return ExportRefusal{ExportRefusal::Reason::OutputName, name.error()};
    }
    _run_plans();
    return std::nullopt;
}

void ExportSession::_read_source() {
    _reader->read_source(_request.tools, _request.media.path, [this](const Result<SmartCutSource>& source) {
        // A failed read ends in finished with a failed report, whereas a file that the cut does
        // not support ends in refused.
        if (!source)
            return _finish_later(failed(UNREADABLE_SOURCE + source.error()));
        _read_index(source.value());
    });
}

// A file the cut refuses whatever its keyframes are has no index read: it may have no video.
void ExportSession::_read_index(const SmartCutSource& source) {
    const SmartCutSupport support = smart_cut_support(source);
    if (!support.available)
        return _refuse_later({ExportRefusal::Reason::FrameAccurate, support.reason});
    ToolRead<KeyframeIndex> read = keyframes_read(_request.tools, _request.media.path);
    // The lambda holds copies of source and finish, because this method's locals are gone by the
    // time the tool ends.
    _index_runner->start(read.request, this, [this, source, finish = read.finish](const Result<ToolExit>& run) {
        Result<KeyframeIndex> index = finish(run);
        if (!index)
            return _finish_later(failed(UNREADABLE_SOURCE + index.error()));
        // The index is added to a new copy, which is then shared unchanged by the reads of all
        // ranges.
        auto indexed = std::make_shared<SmartCutSource>(source);
        indexed->index = std::move(index).value();
        _read_range(std::move(indexed));
    });
}

// The ranges are read one after the other, each planned as it arrives.
void ExportSession::_read_range(const std::shared_ptr<const SmartCutSource>& source) {
    // Checked here as well, because a source given with the request has not passed through
    // _read_index, and because the index is now known.
    const SmartCutSupport support = smart_cut_support(*source);
    if (!support.available)
        return _refuse_later({ExportRefusal::Reason::FrameAccurate, support.reason});
    // The number of plans made so far is also the index of the next range to read, so exactly one
    // plan must be added per range.
    const Segment& range = _pieces[_plans.size()];
    _reader->read_range(_request.tools, source, range.start, range.end,
                        [this, source](const Result<SmartCutRange>& read) { _plan_frame_accurate(source, read); });
}

void ExportSession::_plan_frame_accurate(const std::shared_ptr<const SmartCutSource>& source,
                                         const Result<SmartCutRange>& range) {
    if (!range)
        return _finish_later(failed(range.error()));
    const std::size_t at = _plans.size();
    Result<ExportPlan> plan = plan_smart_trim(_request.tools, _request.media, _request.output_dir, *source,
                                              range.value(), _pieces[at].start, _pieces[at].end);
    // One range that cannot be planned refuses the whole export; no job has run yet, so no other
    // range has been written either.
    if (!plan)
        return _refuse_later(
            {ExportRefusal::Reason::FrameAccurate, range_failure(at + 1, _pieces.size(), _pieces[at], plan.error())});
    // An empty suffix must not be copied over, as that would wipe the one the planner chose.
    if (!_suffixes[at].isEmpty())
        plan->target.suffix = _suffixes[at];
    if (_request.tracks)
        plan = keeping_tracks(std::move(plan).value(), *_request.tracks);
    _plans.push_back(std::move(plan).value());
    if (_plans.size() < _pieces.size())
        return _read_range(source);
    // Cleared only after the last range, just before _run_plans creates the job that keeps busy
    // true.
    _reading = false;
    _run_plans();
}

// Runs the plans one by one, or first merges them into one when the request asks for a join and
// there are at least two.
void ExportSession::_run_plans() {
    if (!_request.join || _plans.size() < 2) {
        _run(_plans.front());
        return;
    }
    const QString extension = output_extension(_request);
    const QString type = _request.mode == ExportMode::Convert ? extension : QString();
    _plans = {plan_join(std::move(_plans), {_request.media.path, _request.output_dir, JOINED_SUFFIX, type})};
    // The pieces shrink along with the plans, so that _running indexes both alike and a failure of
    // the joined job is not reported as "Range 1 of 3".
    _pieces = {{_request.start, _request.end, {}}};
    _run(_plans.front());
}

// The job reports on its worker thread; the session learns of it only through its post box.
void ExportSession::_run(ExportPlan plan) {
    _job = std::make_unique<FFmpegJob>(
        std::move(plan),
        [post_box = _post_box, this](const ExportReport& report) {
            post_box->post([this, report] { _on_job_done(report); });
        },
        [post_box = _post_box, this](const ExportProgress& progress) {
            post_box->post([this, progress] {
                if (_job)
                    _on_job_progress(progress);
            });
        });
    _job->start();
}

// One progress over the ranges, each weighed by its length.
void ExportSession::_on_job_progress(const ExportProgress& progress) {
    // Take ranges of 10 s and 30 s with the second running at position 5, remaining 15 and
    // fraction 0.25. The scale is 30 / 20 = 1.5, so the whole stands at 10 + 7.5 = 17.5 with 22.5
    // remaining, a speed of 2 becomes 3, and the fraction is (10 + 7.5) / 40 = 0.4375.
    std::vector<double> weights;
    for (const ExportPlan& plan : _plans)
        weights.push_back(plan_seconds(plan));
    const double total = std::accumulate(weights.begin(), weights.end(), 0.0);
    const double done = std::accumulate(weights.begin(), weights.begin() + qsizetype(_running), 0.0);
    const double later = total - done - weights[_running];
    const double units = progress.position + progress.remaining;
    // Turns the job's own cost units into seconds of its range, so that ranges with different
    // units can be added. A job that gives no units yet contributes nothing beyond its start.
    const double scale = units > 0.0 ? weights[_running] / units : 0.0;
    ExportProgress whole{0.0, done + progress.position * scale, progress.remaining * scale + later, std::nullopt};
    if (progress.speed)
        whole.speed = *progress.speed * scale;
    // Never falls below the last value sent, so the bar does not move back when a new job starts
    // its own count.
    whole.fraction =
        std::max(_last_fraction, std::clamp((done + weights[_running] * progress.fraction) / total, 0.0, 1.0));
    _last_fraction = whole.fraction;
    emit this->progress(whole);
}

void ExportSession::_on_job_done(const ExportReport& report) {
    // Released before anything else, so that busy is already false when finished is emitted and a
    // receiver can start the next export from there.
    _job.reset();
    if (report.success) {
        _saved << report.saved_path;
        if (!report.warnings.isEmpty())
            _warnings << report.warnings;
        // The same note from several ranges is kept once, while warnings are collected from each
        // range.
        if (!report.note.isEmpty() && !_notes.contains(report.note))
            _notes << report.note;
    } else {
        _failures << range_failure(_running + 1, _pieces.size(), _pieces[_running], report.message);
    }
    // A cancel stops the ranges still to come; a failure only its own.
    const bool cancelled = !report.success && report.message == CANCELLED;
    // The counter advances even after a cancel or failure; the next plan runs unless the export
    // was cancelled.
    if (++_running < _plans.size() && !cancelled) {
        _run(_plans[_running]);
        return;
    }
    ExportReport whole = _whole_report();
    // With several ranges the joined failures read like "Range 2 of 3 …: " before the text.
    // Receivers such as the export queue compare the message with CANCELLED, so the bare text is
    // put back.
    if (cancelled)
        whole.message = CANCELLED;
    emit finished(whole);
}

// One failed range makes the whole report a failure, yet the paths of the ranges that were saved
// are still listed. saved_path is the first of them and stays empty if there are none.
ExportReport ExportSession::_whole_report() const {
    ExportReport whole{_failures.isEmpty(),   _failures.join(u'\n'), {},
                       _warnings.join(u'\n'), _notes.join(u'\n'),    _saved};
    if (!_saved.isEmpty())
        whole.saved_path = _saved.front();
    return whole;
}

// Returns before the export has ended: a job reports through _on_job_done, and a cancelled read
// through the queued finished. While an end is already queued, or when idle, this does nothing.
void ExportSession::cancel() {
    if (_job) {
        _job->cancel();
        return;
    }
    if (!_reading)
        return;
    // Nothing has been written yet.
    _reader->cancel();
    // Either of the two may be the one at work, as _reading does not tell the index read from the
    // others.
    _index_runner->cancel();
    _finish_later(failed(CANCELLED));
}

// Queued, so that refused is not emitted from inside a reader's callback, where a receiver might
// delete or restart this session. Being bound to this object, the call is dropped if the session
// is destroyed first.
void ExportSession::_refuse_later(const ExportRefusal& refusal) {
    _reading = false;
    _ending = true;
    QMetaObject::invokeMethod(
        this,
        [this, refusal] {
            // Cleared before the signal, so that a receiver can call start again at once.
            _ending = false;
            emit refused(refusal);
        },
        Qt::QueuedConnection);
}

// Delivers a report for an export that ended without a job, queued for the same reasons as a
// refusal; cancel thus returns before its caller sees finished.
void ExportSession::_finish_later(const ExportReport& report) {
    _reading = false;
    _ending = true;
    QMetaObject::invokeMethod(
        this,
        [this, report] {
            _ending = false;
            emit finished(report);
        },
        Qt::QueuedConnection);
}

} // namespace velmora
