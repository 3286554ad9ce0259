/*
 * Lets a test wait for and inspect what jobs report from their worker threads. Each outcome is
 * stored under the mutex before its atomic counter rises, so a test that sees the new count can
 * then read the matching outcome.
 */
#include "job_report.h"

namespace velmora::testing {

int JobReport::record(bool reported_success, const QString& reported_message) {
    {
        const std::lock_guard lock(mutex);
        success = reported_success;
        message = reported_message;
    }
    // Gives the count before this call: 0 for the first report, 1 for a second.
    return calls.fetch_add(1);
}

bool JobReport::outcome_is(bool expected_success, const QString& expected_message) {
    const std::lock_guard lock(mutex);
    return success == expected_success && message == expected_message;
}

QByteArray JobReport::describe() {
    const std::lock_guard lock(mutex);
    return QStringLiteral("success %1, message \"%2\"").arg(success ? "true" : "false", message).toUtf8();
}

FFmpegJob::Callback recording_into(const std::shared_ptr<JobReport>& report) {
    return [report](bool success, QString message) { report->record(success, message); };
}

ExportReport ExportRecord::last_report() {
    const std::lock_guard lock(mutex);
    return report;
}

std::vector<double> ExportRecord::reported_fractions() {
    const std::lock_guard lock(mutex);
    return fractions;
}

QByteArray ExportRecord::describe() {
    const std::lock_guard lock(mutex);
    // The strings go in with one arg call, so a message that itself contains "%4" is printed as it
    // is.
    return QStringLiteral("%1 reports, success %2, message \"%3\", saved as \"%4\", warnings \"%5\"")
        .arg(reports.load())
        .arg(report.success ? "true" : "false", report.message, report.saved_path, report.warnings)
        .toUtf8();
}

FFmpegJob::ReportCallback reporting_into(const std::shared_ptr<ExportRecord>& record) {
    return [record](const ExportReport& report) {
        {
            const std::lock_guard lock(record->mutex);
            record->report = report;
        }
        ++record->reports;
    };
}

FFmpegJob::ProgressCallback progress_into(const std::shared_ptr<ExportRecord>& record) {
    return [record](const ExportProgress& progress) {
        const std::lock_guard lock(record->mutex);
        record->fractions.push_back(progress.fraction);
        // Once one report is in, every further progress call counts as late; its fraction is still
        // kept.
        if (record->reports > 0)
            ++record->late_progress;
        ++record->progress_calls;
    };
}

} // namespace velmora::testing
