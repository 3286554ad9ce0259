#pragma once

#include "export_progress.h"

#include <QObject>
#include <QString>

#include <optional>

// The command line's terminal: text out in the form the console or pipe takes, a progress line,
// and Ctrl+C.
namespace velmora::cli {

enum class Stream { Out, Error };

// Whether the stream is a terminal (a console on Windows) rather than a pipe or a file.
bool is_terminal(Stream stream);

// Writes the text as it is: UTF-16 to a Windows console, UTF-8 elsewhere.
void write_text(Stream stream, const QString& text);

// The progress of one export on standard error: a bar redrawn in place on a terminal, a line for
// every tenth otherwise.
class ProgressLine {
public:
    explicit ProgressLine(QString name);
    void show(const ExportProgress& progress);
    // Ends the bar's line, so that what follows starts on a line of its own.
    void finish();

private:
    QString _name;
    bool _terminal;
    TimeLeftEstimate _time_left;
    int _last_tenth = -1;
    bool _drawn = false;
};

// Turns the first Ctrl+C (SIGINT, SIGTERM; on Windows the console's Ctrl+C and Ctrl+Break) into
// interrupted() on the thread that made the watch; a second one ends the program at once.
class InterruptWatch : public QObject {
    Q_OBJECT
public:
    explicit InterruptWatch(QObject* parent = nullptr);
    ~InterruptWatch() override;
    bool interrupted() const { return _interrupted; }

signals:
    void interrupt();

private:
    void _on_interrupt();
    bool _interrupted = false;
};

} // namespace velmora::cli
