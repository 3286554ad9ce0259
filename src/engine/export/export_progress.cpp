/*
 * Turns the report ffmpeg writes with "-progress" into a fraction done and a time left for a whole
 * plan. ProgressParser keeps an unfinished line and block between calls, so one stream needs one
 * parser throughout. PlanProgress turns a block's position and speed into units of work, the
 * steps' costs, so that quick copies and slow encodes add up on one scale. TimeLeftEstimate
 * divides the work left by a smoothed speed.
 */
#include "export_progress.h"

#include <algorithm>
#include <cmath>

namespace velmora {

namespace {

constexpr double MICROS_PER_SECOND = 1e6;

// A failed parse or an infinite value gives none, so that it is not taken for the start; a
// negative one counts as 0.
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
    // Caught before the split: the hours of "-00:00:01" parse as minus zero, so the sum would come
    // out as plus 1 second.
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
            // A line over the limit is dropped whole, up to its newline, so output without
            // newlines cannot grow the buffer without bound.
            if (_line.size() + piece.size() > MAX_LINE) {
                _skipping_long_line = true;
                _line.clear();
            } else {
                _line.append(piece);
            }
        }
        // The rest waits in _line: "speed=1." now and "5x" with its newline in the next call make
        // one line.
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
        // Kept aside as a fallback, so that out_time_us wins whichever of the two comes first.
        _clock_position = clock_value(value);
    } else if (key == "speed") {
        _block.speed = speed_value(value);
    } else if (key == "progress") {
        _block.end = value == "end";
        if (!_block.position)
            _block.position = _clock_position;
        completed.push_back(_block);
        // Nothing carries over, so a key missing from the next block is none there, not the old
        // value.
        _block = {};
        _clock_position.reset();
    }
}

QStringList with_progress_arguments(const QStringList& command) {
    if (command.isEmpty())
        return command;
    // Right after the program, the options cannot come between an input or output and its own
    // options. "pipe:1" is standard output.
    return QStringList{command.first(), QStringLiteral("-progress"), QStringLiteral("pipe:1"),
                       QStringLiteral("-nostats")} +
           command.mid(1);
}

namespace {

double at_least_zero(double value) {
    return std::isfinite(value) ? std::max(value, 0.0) : 0.0;
}

} // namespace

PlanProgress::PlanProgress(std::vector<StepShare> steps) : _steps(std::move(steps)) {
    // Done before adding up, so that one NaN or negative cost cannot spoil the total.
    for (StepShare& step : _steps) {
        step.seconds = at_least_zero(step.seconds);
        step.cost = at_least_zero(step.cost);
        _total += step.cost;
    }
}

// Within a step, the work done follows the time ffmpeg has written; its speed in seconds written
// a second becomes work done a second.
ExportProgress PlanProgress::update(std::size_t step, const ProgressBlock& block) {
    if (_steps.empty())
        return at(block.end ? 1.0 : 0.0, block.speed);
    step = std::min(step, _steps.size() - 1);
    const StepShare& share = _steps[step];
    double before = 0.0;
    for (std::size_t i = 0; i < step; ++i)
        before += _steps[i].cost;
    // An ended step counts as full even where ffmpeg wrote less than expected; one of unknown
    // length stays at 0 until then.
    const double written = block.end ? 1.0 : share.seconds > 0.0 ? block.position.value_or(0.0) / share.seconds : 0.0;
    // A step of 100 seconds that costs 30.05 is worth 0.3005 a second, so a speed of 2x becomes
    // 0.601.
    const double cost_a_second = share.seconds > 0.0 ? share.cost / share.seconds : 0.0;
    const std::optional<double> speed =
        block.speed ? std::optional(*block.speed * cost_a_second) : std::optional<double>();
    if (_total <= 0.0)
        return at(block.end && step + 1 == _steps.size() ? 1.0 : 0.0, speed);
    // With costs of 0.15 and 30.05 and the second step half written, this is (0.15 + 15.025) /
    // 30.2, about 0.50.
    return at((before + share.cost * std::min(written, 1.0)) / _total, speed);
}

ExportProgress PlanProgress::finished() {
    return at(1.0, std::nullopt);
}

ExportProgress PlanProgress::at(double fraction, std::optional<double> speed) {
    // The fraction does not fall when a later block reports less; position and remaining work
    // follow from it.
    _fraction = std::clamp(std::max(_fraction, fraction), 0.0, 1.0);
    const double position = _fraction * _total;
    return {_fraction, position, _total - position, speed};
}

namespace {

// "1:05", or "1:02:05" from an hour on.
QString clock_text(double seconds) {
    // Rounded up, so 0.2 seconds left shows as 0:01 and 3599.5 as 1:00:00.
    const auto whole = static_cast<qint64>(std::ceil(std::max(seconds, 0.0)));
    const auto two_digits = [](qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QChar(u'0')); };
    if (whole < 3600)
        return QStringLiteral("%1:%2").arg(whole / 60).arg(two_digits(whole % 60));
    return QStringLiteral("%1:%2:%3").arg(whole / 3600).arg(two_digits(whole / 60 % 60), two_digits(whole % 60));
}

} // namespace

QString percent_text(double fraction) {
    // Rounded down, so 0.999 shows as 99 and not yet as 100.
    return QStringLiteral("%1 %").arg(static_cast<int>(std::floor(fraction * 100.0)));
}

QString progress_text(double fraction, std::optional<double> seconds_left) {
    if (!seconds_left)
        return percent_text(fraction);
    return percent_text(fraction) + QStringLiteral(" · ") + clock_text(*seconds_left) + QStringLiteral(" left");
}

std::optional<double> TimeLeftEstimate::update(const ExportProgress& progress) {
    // The first speed is taken as it is, and later ones move it by a part of the difference. A
    // missing or zero speed keeps the old estimate.
    if (progress.speed && *progress.speed > 0.0)
        _speed = _speed ? *_speed + SMOOTHING * (*progress.speed - *_speed) : *progress.speed;
    if (!_speed)
        return std::nullopt;
    // Both are in units of work, so the quotient is in seconds: 15.025 left at 0.601 gives 25.
    return progress.remaining / *_speed;
}

} // namespace velmora
