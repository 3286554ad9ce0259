#include "job_report.h"

namespace velmora::testing {

int JobReport::record(bool reported_success, const QString& reported_message) {
    {
        const std::lock_guard lock(mutex);
        success = reported_success;
        message = reported_message;
    }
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

} // namespace velmora::testing
