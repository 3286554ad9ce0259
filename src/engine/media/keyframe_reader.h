#pragma once

#include "keyframes.h"
#include "tools.h"

#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace velmora {

class ToolRunner;

// Reads a video's keyframes beside the window through a runner of its own: for a long file the
// stretches around Start and End first (keyframe_stretches), then the whole index. What is known
// grows with each listing read; loading another file or clearing drops all of it, and the read
// under way never reports.
class KeyframeReader : public QObject {
    Q_OBJECT
public:
    explicit KeyframeReader(QObject* parent = nullptr);

    void load(const Tools& tools, const QString& path, double duration, double start, double end);
    void clear();
    const KnownKeyframes& known() const { return _known; }
    // Why the whole index could not be read; none while it is read or once it has been.
    const std::optional<QString>& failure() const { return _failure; }
    bool busy() const;

signals:
    // More is known, all of it was dropped, or the whole index could not be read.
    void changed();

private:
    void _read_next();

    ToolRunner* _runner;
    Tools _tools;
    QString _path;
    std::vector<ReadInterval> _stretches;
    KnownKeyframes _known;
    std::optional<QString> _failure;
};

} // namespace velmora
