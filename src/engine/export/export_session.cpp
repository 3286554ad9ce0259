#include "export_session.h"

#include "config.h"
#include "keyframes.h"
#include "post_box.h"
#include "range_check.h"
#include "smart_cut_reads.h"
#include "tool_runner.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

namespace velmora {

namespace {

const QString UNREADABLE_SOURCE = QStringLiteral("The file could not be read for a frame-accurate cut: ");

ExportReport failed(const QString& message) {
    return {false, message, {}, {}};
}

} // namespace

ExportPlan plan_export(const ExportRequest& request, double start, double end) {
    switch (request.mode) {
    case ExportMode::Convert:
        return plan_conversion(request.tools, request.media, request.output_dir, start, end, request.preset);
    case ExportMode::Reencode: return plan_trim(request.tools, request.media, request.output_dir, start, end, false);
    case ExportMode::Lossless:
    case ExportMode::FrameAccurate: break;
    }
    return plan_trim(request.tools, request.media, request.output_dir, start, end, true);
}

ExportSession::ExportSession(QObject* parent)
    : QObject(parent), _reader(new SmartCutReader(this)), _index_runner(new ToolRunner(this)),
      _post_box(PostBox::open(this)) {
    // The window's tests know the reads of a range by this name.
    _reader->setObjectName(QStringLiteral("smart_range_reader"));
}

ExportSession::~ExportSession() {
    _post_box->close();
}

bool ExportSession::busy() const {
    return _reading || _ending || _job;
}

bool ExportSession::reading() const {
    return _reading;
}

std::optional<ExportRefusal> ExportSession::start(ExportRequest request) {
    using Reason = ExportRefusal::Reason;
    if (busy())
        return ExportRefusal{Reason::Busy, QStringLiteral("An export is running.")};
    const Result<std::pair<double, double>> range = checked_range(request.start, request.end, request.media.duration);
    if (!range)
        return ExportRefusal{Reason::InvalidRange, range.error()};
    // The folder may have been removed since it was chosen.
    if (const Result<QString> folder = make_folder(request.output_dir); !folder)
        return ExportRefusal{Reason::OutputFolder, folder.error()};
    request.start = range->first;
    request.end = range->second;
    // The steps run inside the export's own folder.
    if (QFileInfo(request.media.path).isRelative())
        request.media.path = QDir::toNativeSeparators(QFileInfo(request.media.path).absoluteFilePath());
    ExportPlan plan = plan_export(request, request.start, request.end);
    // The name is taken when the result is published; one that cannot be had at all is told now,
    // before the export runs for nothing.
    if (const Result<QString> name = first_free_name(plan.target); !name)
        return ExportRefusal{Reason::OutputName, name.error()};
    if (request.mode != ExportMode::FrameAccurate) {
        _run(std::move(plan));
        return std::nullopt;
    }
    _reading = true;
    if (request.smart_source && !request.smart_source->index.empty())
        _read_range(request, request.smart_source);
    else
        _read_source(request);
    return std::nullopt;
}

void ExportSession::_read_source(const ExportRequest& request) {
    _reader->read_source(request.tools, request.media.path, [this, request](const Result<SmartCutSource>& source) {
        if (!source)
            return _finish_later(failed(UNREADABLE_SOURCE + source.error()));
        _read_index(request, source.value());
    });
}

// A file the cut refuses whatever its keyframes are has no index read: it may have no video.
void ExportSession::_read_index(const ExportRequest& request, const SmartCutSource& source) {
    const SmartCutSupport support = smart_cut_support(source);
    if (!support.available)
        return _refuse_later({ExportRefusal::Reason::FrameAccurate, support.reason});
    ToolRead<KeyframeIndex> read = keyframes_read(request.tools, request.media.path);
    _index_runner->start(read.request, this,
                         [this, request, source, finish = read.finish](const Result<ToolExit>& run) {
                             Result<KeyframeIndex> index = finish(run);
                             if (!index)
                                 return _finish_later(failed(UNREADABLE_SOURCE + index.error()));
                             auto indexed = std::make_shared<SmartCutSource>(source);
                             indexed->index = std::move(index).value();
                             _read_range(request, std::move(indexed));
                         });
}

void ExportSession::_read_range(const ExportRequest& request, const std::shared_ptr<const SmartCutSource>& source) {
    const SmartCutSupport support = smart_cut_support(*source);
    if (!support.available)
        return _refuse_later({ExportRefusal::Reason::FrameAccurate, support.reason});
    _reader->read_range(
        request.tools, source, request.start, request.end,
        [this, request, source](const Result<SmartCutRange>& range) { _plan_frame_accurate(request, *source, range); });
}

void ExportSession::_plan_frame_accurate(const ExportRequest& request, const SmartCutSource& source,
                                         const Result<SmartCutRange>& range) {
    if (!range)
        return _finish_later(failed(range.error()));
    Result<ExportPlan> plan = plan_smart_trim(request.tools, request.media, request.output_dir, source, range.value(),
                                              request.start, request.end);
    if (!plan)
        return _refuse_later({ExportRefusal::Reason::FrameAccurate, plan.error()});
    _reading = false;
    _run(std::move(plan).value());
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
                    emit this->progress(progress);
            });
        });
    _job->start();
}

void ExportSession::_on_job_done(const ExportReport& report) {
    _job.reset();
    emit finished(report);
}

void ExportSession::cancel() {
    if (_job) {
        _job->cancel();
        return;
    }
    if (!_reading)
        return;
    // Nothing has been written yet.
    _reader->cancel();
    _index_runner->cancel();
    _finish_later(failed(CANCELLED));
}

void ExportSession::_refuse_later(const ExportRefusal& refusal) {
    _reading = false;
    _ending = true;
    QMetaObject::invokeMethod(
        this,
        [this, refusal] {
            _ending = false;
            emit refused(refusal);
        },
        Qt::QueuedConnection);
}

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
