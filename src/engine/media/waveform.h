#pragma once

#include "result.h"
#include "tools.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <vector>

namespace velmora {

// The loudest moment of each of equal spans of a stretch of a file, from 0 (silence) to 1 (full
// scale), and the mean level of each span (its root mean square): what the strip draws for a file
// without pictures. The stretch is the whole file unless a length is given.
struct Waveform {
    std::vector<float> peaks;
    std::vector<float> rms;
    double start = 0.0;
    double length = 0.0;

    // Keeps the louder of the two at every span; both span the same stretch in as many spans.
    void merge(const Waveform& part);
};

// A level as the strip draws it, on a scale of decibels from -60 dB (0) to full scale (1), on
// which a quiet pause at -56 dB stands apart from speech at -30 dB.
float level_on_scale(float level);

// Mono 16-bit PCM at a low rate is enough to see the sound's shape, and small to pipe.
inline constexpr int WAVEFORM_SAMPLE_RATE = 8000;

// The file is read in parts at once, one ffmpeg each: decoding is what takes the time, and a
// decoder of compressed sound runs on one core.
struct WaveformPart {
    double start = 0.0;
    double length = 0.0;
};
std::vector<WaveformPart> plan_waveform(double duration, int parallel);
// The same for the stretch of length seconds from start.
std::vector<WaveformPart> plan_waveform(double start, double length, int parallel);

// ffmpeg decoding the part of the file's first sound stream as mono PCM on standard output.
QStringList build_waveform_command(const Tools& tools, const QString& path, const WaveformPart& part);

// Reads one part's PCM as it arrives into the peaks and levels of buckets spans of a file of
// duration seconds, or of the stretch of it from start. It keeps no samples, and it refuses a part
// that runs a second past its length.
class PeakReader {
public:
    PeakReader(double duration, int buckets, const WaveformPart& part);
    PeakReader(double start, double length, int buckets, const WaveformPart& part);

    // False once the part has given more samples than its length holds; the rest is ignored.
    bool feed(QByteArrayView chunk);
    // The part's peaks; fails for a half sample at the end and for too many samples.
    Result<Waveform> finish() const;

private:
    void _add(qint16 sample);

    double _start;
    double _duration;
    WaveformPart _part;
    std::vector<double> _squares;
    std::vector<qint64> _counts;
    qint64 _sample_limit;
    qint64 _samples = 0;
    bool _overflow = false;
    bool _has_odd_byte = false;
    char _odd_byte = 0;
    Waveform _waveform;
};

} // namespace velmora
