/*
 * Splits a stretch of sound among several ffmpeg runs, builds the command for a run and folds the
 * PCM it writes into peaks and mean levels. PeakReader places a part's samples in the buckets of
 * the whole stretch, not of the part, so the waveforms of several parts line up and merge() can
 * join them. Chunks are fed in the order they arrive, and finish() comes last.
 */
#include "waveform.h"

#include "number_text.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace velmora {

namespace {

// A part shorter than this is not worth another ffmpeg's start.
constexpr double SHORTEST_PART = 60.0;
// A part of 60 seconds may so give (60 + 1) * 8000 = 488000 samples before feed() refuses more.
constexpr double PART_SLACK_SECONDS = 1.0;
constexpr float FULL_SCALE = 32768.0f;

} // namespace

void Waveform::merge(const Waveform& part) {
    const std::size_t count = std::min(peaks.size(), part.peaks.size());
    for (std::size_t i = 0; i < count; ++i)
        peaks[i] = std::max(peaks[i], part.peaks[i]);
    // Levels grow to the part's size, so a waveform without them takes over the part's; peaks keep
    // their size.
    if (rms.size() < part.rms.size())
        rms.resize(part.rms.size(), 0.0f);
    for (std::size_t i = 0; i < part.rms.size(); ++i)
        rms[i] = std::max(rms[i], part.rms[i]);
}

float level_on_scale(float level) {
    constexpr float FLOOR_DB = -60.0f;
    // Negated so that NaN ends here too, along with 0, which has no logarithm.
    if (!(level > 0.0f))
        return 0.0f;
    // A level of 0.1 is -20 dB and gives (-20 + 60) / 60, about 0.67.
    return std::clamp((20.0f * std::log10(level) - FLOOR_DB) / -FLOOR_DB, 0.0f, 1.0f);
}

std::vector<WaveformPart> plan_waveform(double duration, int parallel) {
    return plan_waveform(0.0, duration, parallel);
}

std::vector<WaveformPart> plan_waveform(double start, double length, int parallel) {
    std::vector<WaveformPart> parts;
    if (!(length > 0.0) || !std::isfinite(length) || !std::isfinite(start))
        return parts;
    const double wanted = std::ceil(length / SHORTEST_PART);
    // 150 seconds want 3 parts, but get 2 of 75 seconds when parallel is 2. The clamp comes before
    // the cast, as a huge length may not fit an int.
    const int count = static_cast<int>(std::clamp(wanted, 1.0, double(std::max(parallel, 1))));
    for (int i = 0; i < count; ++i) {
        const double from = length * i / count;
        // The last part ends at length itself, so rounding cannot cut off the end.
        const double to = i + 1 == count ? length : length * (i + 1) / count;
        parts.push_back({start + from, to - from});
    }
    return parts;
}

QStringList build_waveform_command(const Tools& tools, const QString& path, const WaveformPart& part) {
    return quiet_ffmpeg(tools) +
           QStringList{QStringLiteral("-ss"),    number_text(part.start),     QStringLiteral("-t"),
                       number_text(part.length), QStringLiteral("-i"),        path,
                       QStringLiteral("-map"),   QStringLiteral("0:a:0"),     QStringLiteral("-ac"),
                       QStringLiteral("1"),      QStringLiteral("-ar"),       QString::number(WAVEFORM_SAMPLE_RATE),
                       QStringLiteral("-c:a"),   QStringLiteral("pcm_s16le"), QStringLiteral("-f"),
                       QStringLiteral("s16le"),  QStringLiteral("pipe:1")};
}

PeakReader::PeakReader(double duration, int buckets, const WaveformPart& part)
    : PeakReader(0.0, duration, buckets, part) {
    // A length of 0 marks the waveform as that of the whole file.
    _waveform.length = 0.0;
}

PeakReader::PeakReader(double start, double length, int buckets, const WaveformPart& part)
    : _start(start), _duration(length), _part(part),
      _sample_limit(
          static_cast<qint64>(std::ceil((std::max(part.length, 0.0) + PART_SLACK_SECONDS) * WAVEFORM_SAMPLE_RATE))) {
    // At least one bucket, or size() - 1 in _add() would wrap around.
    const auto spans = std::size_t(std::max(buckets, 1));
    _waveform.peaks.assign(spans, 0.0f);
    _waveform.start = start;
    _waveform.length = length;
    _squares.assign(spans, 0.0);
    _counts.assign(spans, 0);
}

void PeakReader::_add(qint16 sample) {
    // Part times count from the start of the file, bucket times from _start. For 100 seconds from
    // 20 in 10 buckets, a part starting at 70 puts its first sample at 50 seconds, in bucket 5.
    const double seconds = _part.start + double(_samples) / WAVEFORM_SAMPLE_RATE - _start;
    const double span = _duration > 0.0 ? seconds / _duration : 0.0;
    const auto last = static_cast<double>(_waveform.peaks.size() - 1);
    // Samples in the slack past the end fall into the last bucket.
    const auto bucket =
        static_cast<std::size_t>(std::clamp(std::floor(span * double(_waveform.peaks.size())), 0.0, last));
    const float level = float(std::abs(int(sample))) / FULL_SCALE;
    _waveform.peaks[bucket] = std::max(_waveform.peaks[bucket], level);
    _squares[bucket] += double(level) * level;
    ++_counts[bucket];
    ++_samples;
}

bool PeakReader::feed(QByteArrayView chunk) {
    qsizetype pos = 0;
    while (!_overflow && pos < chunk.size()) {
        char pair[2];
        // A chunk may end between the two bytes of a sample; the first byte then waits here for
        // the next chunk.
        if (_has_odd_byte) {
            pair[0] = _odd_byte;
            pair[1] = chunk[pos++];
            _has_odd_byte = false;
        } else if (pos + 1 < chunk.size()) {
            pair[0] = chunk[pos];
            pair[1] = chunk[pos + 1];
            pos += 2;
        } else {
            _odd_byte = chunk[pos++];
            _has_odd_byte = true;
            break;
        }
        // Tested before adding, so exactly the limit is accepted and one sample more is not.
        if (_samples == _sample_limit) {
            _overflow = true;
            break;
        }
        _add(qFromLittleEndian<qint16>(pair));
    }
    return !_overflow;
}

Result<Waveform> PeakReader::finish() const {
    if (_overflow)
        return Failure{QStringLiteral("FFmpeg wrote more sound than the file holds")};
    if (_has_odd_byte)
        return Failure{QStringLiteral("FFmpeg's sound was cut off inside a sample")};
    // Works on a copy, leaving the reader unchanged. Buckets without samples keep a level of 0,
    // which also avoids dividing by zero.
    Waveform waveform = _waveform;
    waveform.rms.assign(_squares.size(), 0.0f);
    for (std::size_t i = 0; i < _squares.size(); ++i)
        if (_counts[i] > 0)
            waveform.rms[i] = float(std::sqrt(_squares[i] / double(_counts[i])));
    return waveform;
}

} // namespace velmora
