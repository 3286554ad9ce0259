#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringList>

// A stand-in for ffmpeg or ffprobe, where only a fake program can fail in the way a test needs: one
// small program (tests/support/standin/), which carries out the steps written in a text file
// beside its own executable. It is plain C++, so it runs on Windows as well.
//
//     write_standin(dir, velmora::FFMPEG_FILE, Steps().err("No space left\n").exit_with(1));
//
// The steps file is "<the program's path without .exe>.steps": one step a line, carried out in
// order; blank lines and lines that start with # are skipped, and a line may end in CRLF. After the
// last step the stand-in exits with status 0. A step's fields follow its name, separated by exactly
// one space. In every field \\ \n \r \t and \xHH (any byte, invalid UTF-8 too) are escapes.
//
//   out TEXT                 writes TEXT (the rest of the line) to standard output
//   err TEXT                 writes TEXT to standard error
//   out-repeat COUNT BYTE    writes COUNT copies of BYTE to standard output, 64 KiB at a time, so a
//   err-repeat COUNT BYTE    full pipe holds it part-way as it would hold ffmpeg; or to standard error
//   out-file PATH            copies the file's bytes to standard output (a captured ffprobe report)
//   args-to PATH             writes the stand-in's arguments into PATH, one a line
//   pid-to PATH              writes the stand-in's process id and a line end into PATH
//   sleep MS                 sleeps for MS milliseconds
//   wait-for PATH            waits, with no time limit, until PATH exists (looks every 20 ms)
//   exit STATUS              ends with STATUS
//   crash                    ends abnormally: kills itself with SIGKILL; on Windows terminates
//                            itself with 0xC0000005, a status that Qt reports as a crash
//   ignore-term              ignores SIGTERM from here on, and so does every program it starts or
//                            becomes afterwards; does nothing on Windows, where a console program
//                            is sent no termination request but is always terminated outright
//   run PROGRAM [ARG...]     starts PROGRAM with the ARGs as a child on the same standard streams,
//                            waits for it and ends as it ended (by the same signal, too)
//   start PROGRAM [ARG...]   starts PROGRAM in the same way and goes on at once: the child is left
//                            running when the stand-in ends
//   exec PROGRAM [ARG...]    becomes PROGRAM, which keeps the process id; on Windows, which has no
//                            such call, the same as run
//
// args-to and pid-to replace the file, which appears whole: a test that waits for it never reads
// half of it. In run, start and exec, PROGRAM and each ARG are fields of their own (write a space
// inside one as \x20; two spaces in a row hold an empty argument), and the field $@ stands for the
// stand-in's own arguments (\x24@ is the plain text "$@"). A PROGRAM without a folder is looked up
// on PATH, so "exec ffmpeg $@" runs the real one; on Windows on PATH alone, never in the stand-in's
// own folder, where it would find itself. What goes wrong in the stand-in itself ends it with a
// line "standin: ..." on standard error and status 125: a steps file it cannot read, or a mistake
// in any line, which is found before the first step runs. A program it cannot start ends it with
// status 127.
namespace velmora::testing {

// The steps file's text, one call a step; the calls are named after the steps and write the
// escapes themselves, so any bytes, paths and arguments can be given as they are.
class Steps {
public:
    // Among the arguments of run, start and exec: the stand-in's own arguments.
    static const QString OWN_ARGUMENTS;

    Steps& out(const QByteArray& text);
    Steps& err(const QByteArray& text);
    Steps& out_repeat(qint64 count, char byte);
    Steps& err_repeat(qint64 count, char byte);
    Steps& out_file(const QString& path);
    Steps& args_to(const QString& path);
    Steps& pid_to(const QString& path);
    Steps& sleep(int ms);
    Steps& wait_for(const QString& path);
    Steps& exit_with(int status);
    Steps& crash();
    Steps& ignore_term();
    Steps& run(const QString& program, const QStringList& args = {OWN_ARGUMENTS});
    Steps& start(const QString& program, const QStringList& args = {OWN_ARGUMENTS});
    Steps& exec(const QString& program, const QStringList& args = {OWN_ARGUMENTS});

    const QByteArray& text() const { return _text; }

private:
    Steps& step(const char* name, const QByteArray& fields = {});
    Steps& command(const char* name, const QString& program, const QStringList& args);
    QByteArray _text;
};

// Puts a copy of the stand-in into dir (made if missing) under the name, with ".exe" added on
// Windows where the name lacks it, writes its steps beside it and returns its path. For a tool
// give the name the lookup wants: velmora::FFMPEG_FILE or FFPROBE_FILE. Throws std::runtime_error
// when either file cannot be written.
QString write_standin(const QString& dir, const QString& name, const Steps& steps);

} // namespace velmora::testing

Q_DECLARE_METATYPE(velmora::testing::Steps)
