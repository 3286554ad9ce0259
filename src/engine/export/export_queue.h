#pragma once

#include "export_session.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Many files through the same operation: each is read, then exported by a session of its own,
// a few at once. A failure stops only its own file; the user's files are never replaced, as in
// every export.
namespace velmora {

class ToolRunner;

// What is done to every file of the queue: a whole-file export with these choices.
struct QueueOperation {
    ExportMode mode = ExportMode::Lossless;
    ConvertPreset preset;
    ConvertQuality quality;
    std::optional<TrackSelection> tracks;
    OutputNaming naming = OutputNaming::Suffix;
    QString output_dir;
    Tools tools;
};

enum class QueueState { Waiting, Reading, Exporting, Saved, Failed, Cancelled };

struct QueueEntry {
    int id = 0;
    QString path;
    QueueState state = QueueState::Waiting;
    // Of its export, 0 to 1.
    double fraction = 0.0;
    // Why it failed, or ffmpeg's warnings for a file saved with some.
    QString message;
    QStringList saved;
};

// "Waiting", "Reading", "Exporting", "Saved", "Failed", "Cancelled".
QString queue_state_name(QueueState state);

// How many exports of this kind run at once: a copy is bound by the disk and runs alone; encodes
// share the processors.
int parallel_exports(ExportMode mode);

// The files a list of dropped or named paths stands for: files as they are, and for a folder the
// media files in it (not below it), by name. At most MAX_QUEUED in all.
inline constexpr int MAX_QUEUED = 500;
QStringList queued_files(const QStringList& paths);

class ExportQueue : public QObject {
    Q_OBJECT
public:
    explicit ExportQueue(QObject* parent = nullptr);
    ~ExportQueue() override;

    // Adds the file to the end and returns its id; it starts as soon as a place is free.
    int add(const QString& path, const QueueOperation& operation);
    // An entry that runs is cancelled first; one that has ended or waits leaves the list at once.
    void remove(int id);
    void cancel(int id);
    void cancel_all();
    // A paused queue starts nothing new; what runs goes on.
    void set_paused(bool paused);
    bool paused() const;
    // Whether any entry waits, reads or exports.
    bool active() const;
    // Whether any entry reads or exports.
    bool running() const;
    const std::vector<QueueEntry>& entries() const;
    // Of the whole queue, 0 to 1: each entry that has ended counts whole.
    double fraction() const;
    // What was saved and what failed and why, for the box at the end.
    QString summary() const;
    // Forgets the entries that have ended.
    void clear_ended();

signals:
    void entry_added(int row);
    void entry_changed(int row);
    void entry_removed(int row);
    // Nothing waits or runs any more.
    void finished();

private:
    struct Running;
    int _row_of(int id) const;
    void _start_next();
    // Whether another read (or export) of this kind may start now.
    bool _may_start(const QueueOperation& operation, bool reading) const;
    void _read(std::size_t row);
    void _export(int id, const MediaInfo& media);
    void _end(int id, QueueState state, const QString& message, const QStringList& saved = {});
    void _progress(int id, double fraction);

    std::vector<QueueEntry> _entries;
    std::vector<QueueOperation> _operations;
    std::vector<std::unique_ptr<Running>> _running;
    int _next_id = 1;
    bool _paused = false;
    bool _was_active = false;
};

} // namespace velmora
