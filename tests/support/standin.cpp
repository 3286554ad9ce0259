#include "standin.h"

#include "files.h"
#include "platform.h"
#include "setup_failure.h"

#include <QDir>
#include <QFile>

namespace velmora::testing {

namespace {

// Line ends, control bytes and the escape character itself are escaped; in a field that is one of
// several, so is the space that separates them. Other bytes, UTF-8 included, stay readable.
QByteArray escaped(const QByteArray& bytes, bool space_separates) {
    QByteArray text;
    for (const char byte : bytes) {
        // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would pass as
        // below 0x20; as unsigned, 0xc3 is 195 and is kept as it is.
        const auto code = static_cast<unsigned char>(byte);
        if (byte == '\\')
            text += "\\\\";
        else if (byte == '\n')
            text += "\\n";
        else if (byte == '\r')
            text += "\\r";
        else if (code < 0x20 || code == 0x7f || (byte == ' ' && space_separates))
            text += "\\x" + QByteArray::number(code, 16).rightJustified(2, '0');
        else
            text += byte;
    }
    return text;
}

QByteArray rest_of_line(const QByteArray& bytes) {
    return escaped(bytes, false);
}

QByteArray word(const QByteArray& bytes) {
    return escaped(bytes, true);
}

const QString EXE = QStringLiteral(".exe");

// Where the stand-in looks for its steps.
QString steps_file_of(const QString& program) {
    // ffmpeg.exe and ffmpeg both give ffmpeg.steps.
    return (program.endsWith(EXE) ? program.chopped(EXE.size()) : program) + ".steps";
}

} // namespace

const QString Steps::OWN_ARGUMENTS = QStringLiteral("$@");

Steps& Steps::step(const char* name, const QByteArray& fields) {
    _text += name;
    // crash() and ignore_term() give no fields, so their lines are the bare name without a
    // trailing space.
    if (!fields.isNull())
        _text += ' ' + fields;
    _text += '\n';
    return *this;
}

Steps& Steps::command(const char* name, const QString& program, const QStringList& args) {
    // Each argument brings its own separator, so an empty one leaves two spaces in a row, and "a
    // b" stays one field as a\x20b.
    QByteArray fields = word(program.toUtf8());
    for (const QString& arg : args)
        fields += ' ' + (arg == OWN_ARGUMENTS ? arg.toUtf8() : word(arg.toUtf8()));
    return step(name, fields);
}

Steps& Steps::out(const QByteArray& text) {
    return step("out", rest_of_line(text));
}
Steps& Steps::err(const QByteArray& text) {
    return step("err", rest_of_line(text));
}
Steps& Steps::out_repeat(qint64 count, char byte) {
    // The byte is a field after the count, so a space has to be escaped: three of them give
    // "out-repeat 3 \x20".
    return step("out-repeat", QByteArray::number(count) + ' ' + word(QByteArray(1, byte)));
}
Steps& Steps::err_repeat(qint64 count, char byte) {
    return step("err-repeat", QByteArray::number(count) + ' ' + word(QByteArray(1, byte)));
}
Steps& Steps::out_file(const QString& path) {
    return step("out-file", rest_of_line(path.toUtf8()));
}
Steps& Steps::args_to(const QString& path) {
    return step("args-to", rest_of_line(path.toUtf8()));
}
Steps& Steps::pid_to(const QString& path) {
    return step("pid-to", rest_of_line(path.toUtf8()));
}
Steps& Steps::sleep(int ms) {
    return step("sleep", QByteArray::number(ms));
}
Steps& Steps::wait_for(const QString& path) {
    return step("wait-for", rest_of_line(path.toUtf8()));
}
Steps& Steps::exit_with(int status) {
    return step("exit", QByteArray::number(status));
}
Steps& Steps::crash() {
    return step("crash");
}
Steps& Steps::ignore_term() {
    return step("ignore-term");
}
Steps& Steps::run(const QString& program, const QStringList& args) {
    return command("run", program, args);
}
Steps& Steps::start(const QString& program, const QStringList& args) {
    return command("start", program, args);
}
Steps& Steps::exec(const QString& program, const QStringList& args) {
    return command("exec", program, args);
}

QString write_standin(const QString& dir, const QString& name, const Steps& steps) {
    const QString program = QDir(dir).filePath(program_file(name));
    QDir().mkpath(dir);
    QFile::remove(program);
    if (!QFile::copy(QStringLiteral(VELMORA_STANDIN), program))
        fail_setup("cannot copy the stand-in to " + program);
    if (!QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        fail_setup("cannot make " + program + " executable");
    if (!write_file(steps_file_of(program), steps.text()))
        fail_setup("cannot write the steps for " + program);
    return program;
}

} // namespace velmora::testing
