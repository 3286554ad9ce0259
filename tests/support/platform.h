#pragma once

#include <QByteArray>
#include <QString>

// Where the program follows the rules of the system it runs on, the tests expect those rules.
namespace velmora::testing {

// A program's file name: "ffmpeg.exe" on Windows (a name with the suffix stays as it is),
// "ffmpeg" elsewhere.
QString program_file(const QString& name);

// The variable the home folder comes from: USERPROFILE on Windows, HOME elsewhere.
const char* home_variable();

// Text with the line ends the program writes on this system: CRLF on Windows, LF elsewhere.
QByteArray native_lines(QByteArray text);

} // namespace velmora::testing
