/*
 * Takes a list of files through a read and then an export each, filling free places whenever
 * something changes. An entry moves from Waiting to Reading to Exporting under _start_next, which
 * runs after an add, a removal, a pause change, a successful read and an end, and calls itself
 * again by timer while it finds work. The reader and session of an entry live in _running from the
 * start of its read until _end, which gives the entry its final state and frees the place.
 * _entries and _operations must stay in step row by row. Rows shift when entries go, so callbacks
 * carry the id and look the row up when they fire.
 */
#include "export_queue.h"

#include "file_names.h"
#include "tool_runner.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <utility>

namespace velmora {

// One entry that reads or exports, with what does it.
struct ExportQueue::Running {
    int id = 0;
    bool copies = false;
    // Stays set after the read has finished, until _end releases it, so an entry in _running
    // without a session has a reader to cancel.
    std::unique_ptr<ToolRunner> reader;
    // Once read, until a place to export is free.
    std::optional<MediaInfo> media;
    // Its presence is what tells an export from a read when places are counted.
    std::unique_ptr<ExportSession> session;
};

namespace {

// Starting a read holds this thread until the child runs its program (Qt on Linux starts it as by
// vfork), which on a busy machine takes milliseconds: reads start this far apart, so that the
// event loop runs between them.
constexpr std::chrono::milliseconds READ_SPACING{5};

// The summary names at most this many files of each kind; the rest are counted.
constexpr int SUMMARY_NAMES = 12;

bool has_ended(QueueState state) {
    return state == QueueState::Saved || state == QueueState::Failed || state == QueueState::Cancelled;
}

// A frame-accurate export counts as a copy, so it gets the single place of a lossless one and not
// a place per processor.
bool copies_streams(ExportMode mode) {
    return mode == ExportMode::Lossless || mode == ExportMode::FrameAccurate;
}

// Appends the folder's supported files to those already gathered, without going into subfolders.
// The cap counts both lists: with 490 files gathered, at most 10 more are taken, in the order the
// folder gives them.
void list_folder(const QString& folder, QStringList& files) {
    QStringList found;
    QDirIterator entries(folder, QDir::Files | QDir::Readable);
    while (entries.hasNext() && files.size() + found.size() < MAX_QUEUED) {
        const QString path = entries.next();
        if (SUPPORTED_EXTENSIONS.contains(file_extension(path).toLower()))
            found << QDir::toNativeSeparators(path);
    }
    // Only this folder's files are sorted, so paths given earlier keep their place in front. As
    // the cap has been applied by now, sorting orders the files taken but does not choose them.
    found.sort(Qt::CaseInsensitive);
    files << found;
}

// Joins the first SUMMARY_NAMES lines and counts the others: 15 lines give 12 names and "… and 3
// more".
QString summary_lines(const QStringList& lines) {
    QStringList shown = lines.mid(0, SUMMARY_NAMES);
    if (lines.size() > SUMMARY_NAMES)
        shown << QStringLiteral("… and %1 more").arg(lines.size() - SUMMARY_NAMES);
    return shown.join(u'\n');
}

} // namespace

QString queue_state_name(QueueState state) {
    switch (state) {
    case QueueState::Waiting: return QStringLiteral("Waiting");
    case QueueState::Reading: return QStringLiteral("Reading");
    case QueueState::Exporting: return QStringLiteral("Exporting");
    case QueueState::Saved: return QStringLiteral("Saved");
    case QueueState::Failed: return QStringLiteral("Failed");
    case QueueState::Cancelled: break;
    }
    return QStringLiteral("Cancelled");
}

// The limit holds for reads and for exports separately, so an encode queue may hold this many of
// both at once. It is at least 1, as a limit of 0 would leave the queue waiting for ever.
int parallel_exports(ExportMode mode) {
    return copies_streams(mode) ? 1 : std::max(1, QThread::idealThreadCount());
}

QStringList queued_files(const QStringList& paths) {
    QStringList files;
    for (const QString& path : paths) {
        // Paths past the cap are dropped without a message; list_folder applies the same cap
        // inside a folder.
        if (files.size() >= MAX_QUEUED)
            break;
        if (QFileInfo(path).isDir())
            list_folder(path, files);
        else
            files << QDir::toNativeSeparators(path);
    }
    return files;
}

ExportQueue::ExportQueue(QObject* parent) : QObject(parent) {}

ExportQueue::~ExportQueue() = default;

// The entry is announced before _start_next, so that a listener knows the row before its first
// entry_changed. With a free place that change can come before this method has returned the id.
int ExportQueue::add(const QString& path, const QueueOperation& operation) {
    const int id = _next_id++;
    _entries.push_back({id, path, QueueState::Waiting, 0.0, {}, {}});
    _operations.push_back(operation);
    emit entry_added(int(_entries.size()) - 1);
    _start_next();
    return id;
}

// Gives -1 for an id whose entry has left the list, which callers that can be reached late must
// check.
int ExportQueue::_row_of(int id) const {
    const auto found = std::ranges::find(_entries, id, &QueueEntry::id);
    return found == _entries.end() ? -1 : int(found - _entries.begin());
}

// Counts the entries in _running without a session for a read, and those with one for an export. A
// file that has been read but waits for a place still counts as a read, which bounds how far
// reading runs ahead. A copy starts exporting only when no session exists, while an encode may
// start beside a copy: with 8 threads, one copy leaves room for 7 encodes.
bool ExportQueue::_may_start(const QueueOperation& operation, bool reading) const {
    const bool copies = copies_streams(operation.mode);
    const auto counted = [&](const auto& running) { return reading ? !running->session : bool(running->session); };
    const auto same = [&](const auto& running) { return counted(running) && running->copies; };
    if (!reading && copies && std::ranges::any_of(_running, same))
        return false;
    return int(std::ranges::count_if(_running, counted)) < parallel_exports(operation.mode);
}

// Files are read ahead of their exports, as many as may export at once, so that each is read by
// the time a place is free. One read and one export start a turn of the event loop, so that
// starting many never holds the loop up.
void ExportQueue::_start_next() {
    // Takes the first waiting row that fits, not simply the first waiting row: where operations
    // differ, a later encode may start while an earlier copy must wait.
    for (std::size_t row = 0; row < _entries.size() && !_paused; ++row) {
        if (_entries[row].state == QueueState::Waiting && _may_start(_operations[row], true)) {
            _read(row);
            QTimer::singleShot(READ_SPACING, this, &ExportQueue::_start_next);
            break;
        }
    }
    // A file that was read before a pause is held here too, and is exported once the queue goes
    // on.
    for (const auto& running : _running) {
        const int row = _row_of(running->id);
        if (_paused || !running->media || running->session || !_may_start(_operations[std::size_t(row)], false))
            continue;
        // A copy, because _export may end the entry at once, and _end then destroys the Running
        // that holds the original. For the same reason the loop is left right after the call
        // instead of going on over a changed _running.
        const MediaInfo media = *running->media;
        QTimer::singleShot(0, this, &ExportQueue::_start_next);
        _export(running->id, media);
        break;
    }
    // This runs even while paused, so that cancelling or removing the last open entry still
    // reports the end. finished goes out only on the change from active to inactive, so later
    // calls on an idle queue stay silent.
    const bool now_active = active();
    if (_was_active && !now_active)
        emit finished();
    _was_active = now_active;
}

// The file is read as the window reads a dropped one, beside the window.
void ExportQueue::_read(std::size_t row) {
    QueueEntry& entry = _entries[row];
    entry.state = QueueState::Reading;
    auto running = std::make_unique<Running>();
    running->id = entry.id;
    running->copies = copies_streams(_operations[row].mode);
    running->reader = std::make_unique<ToolRunner>();
    // Taken before the move below, after which the local pointer is empty.
    ToolRunner* reader = running->reader.get();
    _running.push_back(std::move(running));
    // Set before the read starts, so that an entry that ends before _start_next reaches its last
    // lines is still noticed as activity that has stopped.
    _was_active = true;
    emit entry_changed(int(row));
    const int id = entry.id;
    const QString path = entry.path;
    // A failed read ends the entry. A good one leaves it in state Reading with its media set, and
    // _start_next exports it when a place is free.
    reader->start(probe_request(_operations[row].tools, path), this, [this, id, path](const Result<ToolExit>& run) {
        Result<MediaInfo> media = probe_outcome(path, run);
        if (!media)
            return _end(id, QueueState::Failed, media.error());
        const auto running = std::ranges::find(_running, id, [](const auto& each) { return each->id; });
        (*running)->media = std::move(media).value();
        _start_next();
    });
}

// Builds a whole-file request from the entry's operation and starts a session for it. A refusal
// can come as the return value of start or later as a signal; both lead to _end with the refusal's
// message.
void ExportQueue::_export(int id, const MediaInfo& media) {
    const int row = _row_of(id);
    const QueueOperation& operation = _operations[std::size_t(row)];
    ExportRequest request;
    request.media = media;
    request.end = media.duration;
    request.mode = operation.mode;
    request.preset = operation.preset;
    request.quality = operation.quality;
    request.tracks = operation.tracks;
    request.naming = operation.naming;
    request.output_dir = operation.output_dir;
    request.tools = operation.tools;
    auto& running = *std::ranges::find(_running, id, [](const auto& each) { return each->id; });
    // From here on _may_start counts the entry as an export, which frees its place among the
    // reads.
    running->session = std::make_unique<ExportSession>();
    ExportSession* session = running->session.get();
    connect(session, &ExportSession::progress, this,
            [this, id](const ExportProgress& progress) { _progress(id, progress.fraction); });
    connect(session, &ExportSession::refused, this,
            [this, id](const ExportRefusal& refusal) { _end(id, QueueState::Failed, refusal.message); });
    connect(session, &ExportSession::finished, this, [this, id](const ExportReport& report) {
        // A cancelled export is told from a failed one only by its message, which must equal
        // CANCELLED exactly.
        const QueueState state = report.success                ? QueueState::Saved
                                 : report.message == CANCELLED ? QueueState::Cancelled
                                                               : QueueState::Failed;
        _end(id, state, report.success ? report.warnings : report.message, report.saved_paths);
    });
    // Checked after the session is stored, so that _end finds and releases everything in the same
    // way as for other failures.
    if (request.end <= 0.0)
        return _end(id, QueueState::Failed, QStringLiteral("The file's length is unknown."));
    if (const std::optional<ExportRefusal> refusal = session->start(request))
        return _end(id, QueueState::Failed, refusal->message);
    // Set only once the session has accepted the request; a refused entry goes straight from
    // Reading to Failed.
    _entries[std::size_t(row)].state = QueueState::Exporting;
    emit entry_changed(row);
}

void ExportQueue::_progress(int id, double fraction) {
    const int row = _row_of(id);
    if (row < 0)
        return;
    _entries[std::size_t(row)].fraction = fraction;
    emit entry_changed(row);
}

// The session or reader that reported is released once its signal has returned.
void ExportQueue::_end(int id, QueueState state, const QString& message, const QStringList& saved) {
    // The entry may have no Running, as when a waiting one is cancelled. Otherwise reader and
    // session are taken out of their unique_ptrs first, because erasing the Running with them
    // inside would delete them at once, possibly during their own callback.
    const auto running = std::ranges::find(_running, id, [](const auto& each) { return each->id; });
    if (running != _running.end()) {
        if ((*running)->session)
            (*running)->session.release()->deleteLater();
        if ((*running)->reader)
            (*running)->reader.release()->deleteLater();
        _running.erase(running);
    }
    if (const int row = _row_of(id); row >= 0) {
        QueueEntry& entry = _entries[std::size_t(row)];
        entry.state = state;
        entry.message = message;
        entry.saved = saved;
        // A failed or cancelled entry keeps the fraction it had reached.
        if (state == QueueState::Saved)
            entry.fraction = 1.0;
        emit entry_changed(row);
    }
    _start_next();
}

// An exporting entry keeps its state until its session reports the end; one that waits or is being
// read becomes Cancelled before this returns. An unknown or ended id is ignored.
void ExportQueue::cancel(int id) {
    const int row = _row_of(id);
    if (row < 0 || has_ended(_entries[std::size_t(row)].state))
        return;
    const auto running = std::ranges::find(_running, id, [](const auto& each) { return each->id; });
    if (running != _running.end() && (*running)->session) {
        // Its session reports the end, once the job has removed what it wrote.
        (*running)->session->cancel();
        return;
    }
    if (running != _running.end())
        (*running)->reader->cancel();
    _end(id, QueueState::Cancelled, CANCELLED);
}

void ExportQueue::remove(int id) {
    const int row = _row_of(id);
    if (row < 0)
        return;
    // A running entry is only cancelled here and stays listed as Cancelled; a further call takes
    // it off the list.
    if (!has_ended(_entries[std::size_t(row)].state) && _entries[std::size_t(row)].state != QueueState::Waiting) {
        cancel(id);
        return;
    }
    _entries.erase(_entries.begin() + row);
    _operations.erase(_operations.begin() + row);
    emit entry_removed(row);
    // Starts nothing in place of a waiting entry, but lets finished go out if that entry was the
    // last open one.
    _start_next();
}

void ExportQueue::cancel_all() {
    // Nothing may start in the place of one that is cancelled.
    const bool was_paused = std::exchange(_paused, true);
    // The ids are copied first, because each cancel emits signals whose receivers may change the
    // list.
    std::vector<int> ids;
    for (const QueueEntry& entry : _entries)
        ids.push_back(entry.id);
    for (const int id : ids)
        cancel(id);
    _paused = was_paused;
}

// Going on starts one read and one export at most; the timers set by _start_next bring the rest.
void ExportQueue::set_paused(bool paused) {
    _paused = paused;
    _start_next();
}

bool ExportQueue::paused() const {
    return _paused;
}

bool ExportQueue::active() const {
    return std::ranges::any_of(_entries, [](const QueueEntry& entry) { return !has_ended(entry.state); });
}

bool ExportQueue::running() const {
    return !_running.empty();
}

const std::vector<QueueEntry>& ExportQueue::entries() const {
    return _entries;
}

// With four entries, one failed, one exporting at 0.5 and two waiting, this gives (1 + 0.5) / 4 =
// 0.375. An empty queue gives 0 instead of dividing by zero.
double ExportQueue::fraction() const {
    if (_entries.empty())
        return 0.0;
    double done = 0.0;
    for (const QueueEntry& entry : _entries)
        done += has_ended(entry.state) ? 1.0 : entry.fraction;
    return done / double(_entries.size());
}

QString ExportQueue::summary() const {
    QStringList saved;
    QStringList failed;
    int cancelled = 0;
    for (const QueueEntry& entry : _entries) {
        const QString name = QFileInfo(entry.path).fileName();
        if (entry.state == QueueState::Saved)
            saved << name;
        else if (entry.state == QueueState::Failed)
            failed << QStringLiteral("%1: %2").arg(name, entry.message.section(u'\n', 0, 0));
        else if (entry.state == QueueState::Cancelled)
            ++cancelled;
    }
    QStringList parts{QStringLiteral("Saved %1 of %2 files.").arg(saved.size()).arg(_entries.size())};
    if (!saved.isEmpty())
        parts << summary_lines(saved);
    if (!failed.isEmpty())
        parts << QStringLiteral("Failed:\n") + summary_lines(failed);
    if (cancelled > 0)
        parts << QStringLiteral("Cancelled: %1").arg(cancelled);
    return parts.join(QStringLiteral("\n\n"));
}

void ExportQueue::clear_ended() {
    // Runs from the last row to the first, so that an erase does not shift rows still to be
    // visited and each emitted row fits the list as the listener has it. Ended entries hold no
    // place, so nothing needs starting afterwards.
    for (int row = int(_entries.size()) - 1; row >= 0; --row) {
        if (!has_ended(_entries[std::size_t(row)].state))
            continue;
        _entries.erase(_entries.begin() + row);
        _operations.erase(_operations.begin() + row);
        emit entry_removed(row);
    }
}

} // namespace velmora
