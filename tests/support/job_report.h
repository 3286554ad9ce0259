#pragma once

#include "ffmpeg_service.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora::testing {

// What an FFmpegJob reported. The callback runs on the worker thread: calls can be polled as it
// is, the outcome is read under the mutex.
struct JobReport {
    std::atomic<int> calls{0};
    std::mutex mutex;
    bool success = false;
    QString message;

    // Keeps this report's outcome; returns how many reports came before it.
    int record(bool reported_success, const QString& reported_message);
    bool outcome_is(bool expected_success, const QString& expected_message);
    QByteArray describe();
};

// A callback that records into report, shared so that a late report never writes into a
// finished test.
FFmpegJob::Callback recording_into(const std::shared_ptr<JobReport>& report);

// What a job that carries out an export plan reported, and the progress it reported before.
struct ExportRecord {
    std::atomic<int> reports{0};
    std::atomic<int> progress_calls{0};
    std::mutex mutex;
    ExportReport report;
    std::vector<double> fractions;
    // Progress calls that came after the report, which must not happen.
    int late_progress = 0;

    ExportReport last_report();
    std::vector<double> reported_fractions();
    QByteArray describe();
};

// The two callbacks of a job, recording into record.
FFmpegJob::ReportCallback reporting_into(const std::shared_ptr<ExportRecord>& record);
FFmpegJob::ProgressCallback progress_into(const std::shared_ptr<ExportRecord>& record);

} // namespace velmora::testing
