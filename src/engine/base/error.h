#pragma once

#include <QString>

#include <stdexcept>

namespace velmora {

// Every failure of the engine carries the text that the window shows to the user.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message) : std::runtime_error(message.toStdString()), _message(message) {}

    QString message() const { return _message; }

private:
    QString _message;
};

// A value the user typed (or a report field) that cannot be read as the kind of value required.
class InvalidValue : public Error {
public:
    using Error::Error;
};

} // namespace velmora
