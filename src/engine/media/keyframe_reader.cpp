/*
 * Runs one ffprobe listing at a time: each finished stretch starts the next through _read_next,
 * and once the queue is empty the whole index is read and replaces the stretches.
 */
#include "keyframe_reader.h"

#include "tool_runner.h"

namespace velmora {

KeyframeReader::KeyframeReader(QObject* parent) : QObject(parent), _runner(new ToolRunner(this)) {
    _runner->setObjectName(QStringLiteral("keyframe_runner"));
}

void KeyframeReader::load(const Tools& tools, const QString& path, double duration, double start, double end) {
    clear();
    _tools = tools;
    _path = path;
    _stretches = keyframe_stretches(duration, start, end);
    _read_next();
}

void KeyframeReader::clear() {
    _runner->cancel();
    _stretches.clear();
    _known = {};
    _failure.reset();
    emit changed();
}

bool KeyframeReader::busy() const {
    return _runner->busy();
}

// A stretch that cannot be listed leaves its keyframes to the whole index.
void KeyframeReader::_read_next() {
    if (!_stretches.empty()) {
        const ReadInterval stretch = _stretches.front();
        _stretches.erase(_stretches.begin());
        const ToolRead<KeyframeIndex> read = keyframes_read(_tools, _path, stretch);
        // A stretch clamped to 0, as for Start at 20 s (20 - 30 is below 0), has no keyframe
        // before its first, so KnownKeyframes::around accepts earlier times for it too.
        const bool from_file_start = stretch.start <= 0.0;
        // The copied finish shares ownership of the temporary folder, which must outlive ffprobe's
        // run for the listing to be read.
        _runner->start(read.request, this, [this, finish = read.finish, from_file_start](const Result<ToolExit>& run) {
            if (Result<KeyframeIndex> index = finish(run)) {
                _known.add_stretch(std::move(index).value(), from_file_start);
                emit changed();
            }
            _read_next();
        });
        return;
    }
    const ToolRead<KeyframeIndex> read = keyframes_read(_tools, _path);
    _runner->start(read.request, this, [this, finish = read.finish](const Result<ToolExit>& run) {
        Result<KeyframeIndex> index = finish(run);
        // On failure the stretches already in _known stay usable.
        if (index)
            _known.set_whole(std::move(index).value());
        else
            _failure = index.error();
        emit changed();
    });
}

} // namespace velmora
