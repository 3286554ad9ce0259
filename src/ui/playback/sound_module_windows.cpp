// The sound output through Windows' own waveOut (winmm), built as the module that the player loads
// when it first plays: the Qt for Windows that Velmora ships has no Qt Multimedia.
//
// The output owns a ring of a few short blocks. A write fills the blocks the device has finished
// with and queues them; what is queued but not yet heard is what was written less the device's
// place, so the player's clock moves with every sample played rather than a block at a time. The
// device is opened without a callback: its thread never calls into this code, and the interface
// thread only polls the blocks' flags.
#include "sound_output.h"

// Built for Windows alone; the lint reads every source on Linux too.
#ifdef Q_OS_WIN

#include <qt_windows.h>

#include <mmsystem.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

namespace velmora {

namespace {

constexpr int CHANNELS = 2;
constexpr int BYTES_PER_FRAME = CHANNELS * 2;
// Four blocks of 25 ms: a tenth of a second queued in the device, as on Linux, enough against a
// busy interface thread and little enough to stop at once.
constexpr int BLOCKS = 4;
constexpr int BLOCK_MICROSECONDS = 25'000;

class WaveSoundOutput : public SoundOutput {
public:
    WaveSoundOutput() = default;
    WaveSoundOutput(const WaveSoundOutput&) = delete;
    WaveSoundOutput& operator=(const WaveSoundOutput&) = delete;
    ~WaveSoundOutput() override { stop(); }

    bool start(int sample_rate) override {
        stop();
        WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = CHANNELS;
        format.nSamplesPerSec = DWORD(sample_rate);
        format.wBitsPerSample = 16;
        format.nBlockAlign = BYTES_PER_FRAME;
        format.nAvgBytesPerSec = format.nSamplesPerSec * BYTES_PER_FRAME;
        if (waveOutOpen(&_device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
            _device = nullptr;
            return false;
        }
        _rate = sample_rate;
        const qsizetype block_bytes = qsizetype(sample_rate) * BLOCK_MICROSECONDS / 1'000'000 * BYTES_PER_FRAME;
        for (Block& block : _blocks) {
            block.data.assign(std::size_t(block_bytes), 0);
            block.header = WAVEHDR{};
            block.header.dwFlags = WHDR_DONE;
        }
        return true;
    }

    qsizetype write(QByteArrayView pcm) override {
        qsizetype taken = 0;
        const qsizetype whole = pcm.size() / BYTES_PER_FRAME * BYTES_PER_FRAME;
        while (_device && taken < whole && _is_done(_blocks[_next])) {
            const qsizetype length = _queue(_blocks[_next], pcm.sliced(taken, whole - taken));
            if (length == 0)
                break;
            taken += length;
            _next = (_next + 1) % BLOCKS;
        }
        return taken;
    }

    qint64 queued_microseconds() const override {
        if (!_device || _rate <= 0)
            return 0;
        MMTIME place{};
        place.wType = TIME_SAMPLES;
        if (waveOutGetPosition(_device, &place, sizeof place) != MMSYSERR_NOERROR)
            return 0;
        // A driver may answer in another unit than the one asked for.
        const qint64 played = place.wType == TIME_BYTES ? qint64(place.u.cb) / BYTES_PER_FRAME : qint64(place.u.sample);
        return std::max<qint64>(_written_frames - played, 0) * 1'000'000 / _rate;
    }

    void stop() override {
        if (!_device)
            return;
        // A reset hands back every queued block at once, so each one can be released.
        waveOutReset(_device);
        for (Block& block : _blocks)
            if (block.header.dwFlags & WHDR_PREPARED)
                waveOutUnprepareHeader(_device, &block.header, sizeof block.header);
        waveOutClose(_device);
        _device = nullptr;
        _next = 0;
        _written_frames = 0;
    }

private:
    struct Block {
        std::vector<char> data;
        WAVEHDR header{};
    };

    // The device's thread sets the flag when it has played a block.
    static bool _is_done(Block& block) {
        return (std::atomic_ref<DWORD>(block.header.dwFlags).load(std::memory_order_acquire) & WHDR_DONE) != 0;
    }

    // Fills one finished block from the front of the sound and hands it to the device; how much it took.
    qsizetype _queue(Block& block, QByteArrayView pcm) {
        if (block.header.dwFlags & WHDR_PREPARED)
            waveOutUnprepareHeader(_device, &block.header, sizeof block.header);
        const qsizetype length = std::min<qsizetype>(pcm.size(), qsizetype(block.data.size()));
        std::memcpy(block.data.data(), pcm.data(), std::size_t(length));
        block.header = WAVEHDR{};
        block.header.lpData = block.data.data();
        block.header.dwBufferLength = DWORD(length);
        if (waveOutPrepareHeader(_device, &block.header, sizeof block.header) != MMSYSERR_NOERROR ||
            waveOutWrite(_device, &block.header, sizeof block.header) != MMSYSERR_NOERROR) {
            // Free for the next write, which tries again.
            if (block.header.dwFlags & WHDR_PREPARED)
                waveOutUnprepareHeader(_device, &block.header, sizeof block.header);
            block.header.dwFlags = WHDR_DONE;
            return 0;
        }
        _written_frames += length / BYTES_PER_FRAME;
        return length;
    }

    HWAVEOUT _device = nullptr;
    std::array<Block, BLOCKS> _blocks;
    int _next = 0;
    int _rate = 0;
    qint64 _written_frames = 0;
};

} // namespace

} // namespace velmora

extern "C" Q_DECL_EXPORT velmora::SoundOutput* velmora_sound_output() {
    if (waveOutGetNumDevs() == 0)
        return nullptr;
    return new velmora::WaveSoundOutput();
}

#endif
