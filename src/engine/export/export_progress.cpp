#include "export_progress.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace velmora {

namespace {

constexpr double MICROS_PER_SECOND = 1e6;

std::optional<double> finite_at_least_zero(double value, bool ok) {
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return std::max(value, 0.0);
}

// "out_time_us=2020136"; "N/A" before the first packet, and anything beyond 64 bits, is no time.
std::optional<double> micros_value(const QByteArray& value) {
    bool ok = false;
    const qlonglong micros = value.toLongLong(&ok);
    return finite_at_least_zero(double(micros) / MICROS_PER_SECOND, ok);
}

// "out_time=00:00:02.020136", with a leading "-" for a time before the start.
std::optional<double> clock_value(const QByteArray& value) {
    if (value.startsWith('-'))
        return 0.0;
    const QList<QByteArray> fields = value.split(':');
    if (fields.size() != 3)
        return std::nullopt;
    bool hours_ok = false;
    bool minutes_ok = false;
    bool seconds_ok = false;
    const double seconds =
        fields[0].toDouble(&hours_ok) * 3600 + fields[1].toDouble(&minutes_ok) * 60 + fields[2].toDouble(&seconds_ok);
    return finite_at_least_zero(seconds, hours_ok && minutes_ok && seconds_ok);
}

// "speed=1.69e+03x", "speed=   0x" or "speed=N/A".
std::optional<double> speed_value(QByteArray value) {
    if (!value.endsWith('x'))
        return std::nullopt;
    value.chop(1);
    bool ok = false;
    const double speed = value.trimmed().toDouble(&ok);
    return finite_at_least_zero(speed, ok);
}

} // namespace

std::vector<ProgressBlock> ProgressParser::feed(QByteArrayView bytes) {
    std::vector<ProgressBlock> completed;
    while (!bytes.isEmpty()) {
        const qsizetype line_end = bytes.indexOf('\n');
        const QByteArrayView piece = line_end < 0 ? bytes : bytes.first(line_end);
        if (!_skipping_long_line) {
            if (_line.size() + piece.size() > MAX_LINE) {
                _skipping_long_line = true;
                _line.clear();
            } else {
                _line.append(piece);
            }
        }
        if (line_end < 0)
            break;
        if (!_skipping_long_line)
            take_line(_line, completed);
        _line.clear();
        _skipping_long_line = false;
        bytes = bytes.sliced(line_end + 1);
    }
    return completed;
}

// ffmpeg 5.1 writes microseconds under out_time_ms as well; out_time_us is the key meant for them.
void ProgressParser::take_line(QByteArrayView line, std::vector<ProgressBlock>& completed) {
    const qsizetype equals = line.indexOf('=');
    if (equals < 0)
        return;
    const QByteArrayView key = line.first(equals).trimmed();
    const QByteArray value = line.sliced(equals + 1).trimmed().toByteArray();
    if (key == "out_time_us") {
        _block.position = micros_value(value);
    } else if (key == "out_time") {
        _clock_position = clock_value(value);
    } else if (key == "speed") {
        _block.speed = speed_value(value);
    } else if (key == "progress") {
        _block.end = value == "end";
        if (!_block.position)
            _block.position = _clock_position;
        completed.push_back(_block);
        _block = {};
        _clock_position.reset();
    }
}

QStringList with_progress_arguments(const QStringList& command) {
    if (command.isEmpty())
        return command;
    return QStringList{command.first(), QStringLiteral("-progress"), QStringLiteral("pipe:1"),
                       QStringLiteral("-nostats")} +
           command.mid(1);
}

PlanProgress::PlanProgress(std::vector<double> step_seconds) : _seconds(std::move(step_seconds)) {
    for (double& seconds : _seconds)
        seconds = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    _total = std::accumulate(_seconds.begin(), _seconds.end(), 0.0);
}

ExportProgress PlanProgress::update(std::size_t step, const ProgressBlock& block) {
    if (_seconds.empty())
        return at(block.end ? 1.0 : 0.0, block.speed);
    step = std::min(step, _seconds.size() - 1);
    const double before = std::accumulate(_seconds.begin(), _seconds.begin() + std::ptrdiff_t(step), 0.0);
    const double in_step = block.end ? _seconds[step] : std::min(block.position.value_or(0.0), _seconds[step]);
    if (_total <= 0.0)
        return at(block.end && step + 1 == _seconds.size() ? 1.0 : 0.0, block.speed);
    return at((before + in_step) / _total, block.speed);
}

ExportProgress PlanProgress::finished() {
    return at(1.0, std::nullopt);
}

ExportProgress PlanProgress::at(double fraction, std::optional<double> speed) {
    _fraction = std::clamp(std::max(_fraction, fraction), 0.0, 1.0);
    const double position = _fraction * _total;
    return {_fraction, position, _total - position, speed};
}

std::optional<double> TimeLeftEstimate::update(const ExportProgress& progress) {
    if (progress.speed && *progress.speed > 0.0)
        _speed = _speed ? *_speed + SMOOTHING * (*progress.speed - *_speed) : *progress.speed;
    if (!_speed)
        return std::nullopt;
    return progress.remaining / *_speed;
}

} // namespace velmora
