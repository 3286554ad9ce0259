#pragma once

#include <QProcess>
#include <QString>

#include <memory>

// An export in a program of its own (tests/support/held_export/) whose ffmpeg waits before it
// writes: killed, it is what a program that dies during an export leaves behind; let go, it is a
// live export of another copy of the program.
namespace velmora::testing {

class HeldExport {
public:
    // Starts a re-encoded trim ("trim") or a frame-accurate cut ("accurate") of input into
    // output_dir, with a stand-in ffmpeg made in scratch, and returns once its first step runs:
    // every file of the export has been made by then. Throws std::runtime_error when it does not
    // get there.
    HeldExport(const QString& kind, const QString& input, const QString& output_dir, const QString& scratch);
    // Kills what still runs.
    ~HeldExport();
    HeldExport(const HeldExport&) = delete;
    HeldExport& operator=(const HeldExport&) = delete;

    // Ends the program at once, as a crash would, and waits until it and its ffmpeg are gone.
    void kill();
    // Lets the export go on and waits for its end: "saved PATH" or "failed MESSAGE".
    QString finish();

private:
    std::unique_ptr<QProcess> _program;
    QString _started;
    QString _go;
};

} // namespace velmora::testing
