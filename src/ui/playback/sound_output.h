#pragma once

#include <QByteArrayView>
#include <QString>

#include <memory>

namespace velmora {

// Where the player's sound goes: the system's sound output, from a module of its own that is
// loaded on the first play, so that start-up never loads the sound libraries.
class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    // 16-bit stereo at this rate; false without a device that takes it.
    virtual bool start(int sample_rate) = 0;
    // Takes what fits now, up to all of it; returns how many bytes it took.
    virtual qsizetype write(QByteArrayView pcm) = 0;
    // How long what was taken but not yet heard lasts.
    virtual qint64 queued_microseconds() const = 0;
    virtual void stop() = 0;
};

// The system's sound output, or why there is none (no module, no device).
struct SoundOpening {
    std::unique_ptr<SoundOutput> output;
    QString failure;
};
SoundOpening open_sound_output();

} // namespace velmora

// The module's one entry: a new output, owned by the caller; none without a sound device.
extern "C" using VelmoraSoundFactory = velmora::SoundOutput * (*)();
