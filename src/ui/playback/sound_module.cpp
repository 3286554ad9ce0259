// The sound output through Qt Multimedia, built as a module that the player loads when it first
// plays: Qt Multimedia and the system's sound libraries stay out of the program's start-up.
#include "sound_output.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>

#include <memory>

namespace velmora {

namespace {

constexpr int CHANNELS = 2;
constexpr int BYTES_PER_FRAME = CHANNELS * 2;
// A tenth of a second queued in the device: enough against a busy interface thread.
constexpr int BUFFER_MICROSECONDS = 100'000;

class QtSoundOutput : public SoundOutput {
public:
    explicit QtSoundOutput(QAudioDevice device) : _device(std::move(device)) {}

    bool start(int sample_rate) override {
        stop();
        QAudioFormat format;
        format.setSampleRate(sample_rate);
        format.setChannelCount(CHANNELS);
        format.setSampleFormat(QAudioFormat::Int16);
        if (!_device.isFormatSupported(format))
            return false;
        _rate = sample_rate;
        _sink = std::make_unique<QAudioSink>(_device, format);
        _sink->setBufferSize(qsizetype(sample_rate) * BYTES_PER_FRAME * BUFFER_MICROSECONDS / 1'000'000);
        _feed = _sink->start();
        return _feed != nullptr && _sink->error() == QAudio::NoError;
    }

    qsizetype write(QByteArrayView pcm) override {
        if (!_feed)
            return 0;
        const qsizetype room = std::min<qsizetype>(_sink->bytesFree(), pcm.size()) / BYTES_PER_FRAME * BYTES_PER_FRAME;
        return room > 0 ? qsizetype(_feed->write(pcm.data(), room)) : 0;
    }

    qint64 queued_microseconds() const override {
        if (!_sink || _rate <= 0)
            return 0;
        const qint64 queued = _sink->bufferSize() - _sink->bytesFree();
        return queued * 1'000'000 / (qint64(_rate) * BYTES_PER_FRAME);
    }

    void stop() override {
        if (_sink)
            _sink->stop();
        _feed = nullptr;
        _sink.reset();
    }

private:
    QAudioDevice _device;
    std::unique_ptr<QAudioSink> _sink;
    QIODevice* _feed = nullptr;
    int _rate = 0;
};

} // namespace

} // namespace velmora

extern "C" Q_DECL_EXPORT velmora::SoundOutput* velmora_sound_output() {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return nullptr;
    return new velmora::QtSoundOutput(device);
}
