// The sound output through Windows' own audio engine (WASAPI, shared mode), built as the module that
// the player loads when it first plays: the Qt for Windows that Velmora ships has no Qt Multimedia.
//
// A write copies what fits into the engine's buffer of a tenth of a second. What is queued but not
// yet heard is what was written less the place the engine's clock has reached, so the player's
// clock moves with every sample heard. The interface thread does all of it: the engine calls back
// into nothing here.
#include "sound_output.h"

// Built for Windows alone; the lint reads every source on Linux too.
#ifdef Q_OS_WIN

#include <qt_windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace velmora {

namespace {

using Microsoft::WRL::ComPtr;

constexpr int CHANNELS = 2;
constexpr int BYTES_PER_FRAME = CHANNELS * 2;
// A tenth of a second in the engine's buffer, as on Linux: enough against a busy interface thread
// and little enough to stop at once. The engine counts time in units of 100 ns.
constexpr REFERENCE_TIME BUFFER_DURATION = 1'000'000;

// COM on the interface thread, for as long as an output needs it. Qt's Windows platform has
// started it there already, the offscreen one has not.
class Apartment {
public:
    Apartment() : _joined(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    Apartment(Apartment&& other) noexcept : _joined(std::exchange(other._joined, false)) {}
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
    Apartment& operator=(Apartment&&) = delete;
    ~Apartment() {
        if (_joined)
            CoUninitialize();
    }

private:
    bool _joined;
};

class EngineSoundOutput : public SoundOutput {
public:
    EngineSoundOutput(ComPtr<IMMDevice> device, Apartment apartment)
        : _apartment(std::move(apartment)), _device(std::move(device)) {}
    EngineSoundOutput(const EngineSoundOutput&) = delete;
    EngineSoundOutput& operator=(const EngineSoundOutput&) = delete;
    ~EngineSoundOutput() override { stop(); }

    bool start(int sample_rate) override {
        stop();
        WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = CHANNELS;
        format.nSamplesPerSec = DWORD(sample_rate);
        format.wBitsPerSample = 16;
        format.nBlockAlign = BYTES_PER_FRAME;
        format.nAvgBytesPerSec = format.nSamplesPerSec * BYTES_PER_FRAME;
        // The engine mixes at its own rate and format; it converts ours.
        const DWORD flags = AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
        const bool opened =
            SUCCEEDED(_device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, &_client)) &&
            SUCCEEDED(_client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, BUFFER_DURATION, 0, &format, nullptr)) &&
            SUCCEEDED(_client->GetBufferSize(&_buffer_frames)) &&
            SUCCEEDED(_client->GetService(__uuidof(IAudioRenderClient), &_render)) &&
            SUCCEEDED(_client->GetService(__uuidof(IAudioClock), &_clock)) &&
            SUCCEEDED(_clock->GetFrequency(&_clock_frequency)) && _clock_frequency > 0;
        if (!opened) {
            stop();
            return false;
        }
        _rate = sample_rate;
        return true;
    }

    qsizetype write(QByteArrayView pcm) override {
        UINT32 padding = 0;
        if (!_render || FAILED(_client->GetCurrentPadding(&padding)))
            return 0;
        const auto frames = UINT32(std::min<qsizetype>(_buffer_frames - padding, pcm.size() / BYTES_PER_FRAME));
        BYTE* buffer = nullptr;
        if (frames == 0 || FAILED(_render->GetBuffer(frames, &buffer)))
            return 0;
        std::memcpy(buffer, pcm.data(), std::size_t(frames) * BYTES_PER_FRAME);
        _render->ReleaseBuffer(frames, 0);
        _written_frames += frames;
        // The engine starts with the first sound in its buffer, so that its clock does not count
        // a silence before it.
        if (!_started)
            _started = SUCCEEDED(_client->Start());
        return qsizetype(frames) * BYTES_PER_FRAME;
    }

    // What was written less what the engine's clock says was heard; never less than what is still
    // in the buffer, should the clock have run on through a gap in the sound.
    qint64 queued_microseconds() const override {
        UINT64 place = 0;
        UINT32 padding = 0;
        if (!_clock || FAILED(_clock->GetPosition(&place, nullptr)) || FAILED(_client->GetCurrentPadding(&padding)))
            return 0;
        const double heard = double(place) / double(_clock_frequency);
        const double queued = std::max(double(_written_frames) / _rate - heard, double(padding) / _rate);
        return std::max<qint64>(qint64(queued * 1e6), 0);
    }

    void stop() override {
        if (_client)
            _client->Stop();
        _clock.Reset();
        _render.Reset();
        _client.Reset();
        _written_frames = 0;
        _started = false;
    }

private:
    // Declared first, so that it ends last, after every interface is released.
    Apartment _apartment;
    ComPtr<IMMDevice> _device;
    ComPtr<IAudioClient> _client;
    ComPtr<IAudioRenderClient> _render;
    ComPtr<IAudioClock> _clock;
    UINT32 _buffer_frames = 0;
    UINT64 _clock_frequency = 0;
    int _rate = 0;
    qint64 _written_frames = 0;
    bool _started = false;
};

} // namespace

} // namespace velmora

extern "C" Q_DECL_EXPORT velmora::SoundOutput* velmora_sound_output() {
    velmora::Apartment apartment;
    Microsoft::WRL::ComPtr<IMMDeviceEnumerator> devices;
    Microsoft::WRL::ComPtr<IMMDevice> device;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, IID_PPV_ARGS(&devices))) ||
        FAILED(devices->GetDefaultAudioEndpoint(eRender, eConsole, &device)))
        return nullptr;
    return new velmora::EngineSoundOutput(std::move(device), std::move(apartment));
}

#endif
