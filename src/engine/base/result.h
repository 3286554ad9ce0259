#pragma once

#include <QString>

#include <concepts>
#include <utility>
#include <variant>

namespace velmora {

// Why an operation failed, in the words the window shows to the user.
struct Failure {
    QString message;
};

// The value an operation produced, or the failure that stopped it. Result<> carries no value:
// it says only whether the operation succeeded.
template <class T = std::monostate> class Result {
public:
    Result() requires std::same_as<T, std::monostate> : _outcome(std::monostate{}) {}
    Result(T value) : _outcome(std::move(value)) {}
    Result(Failure failure) : _outcome(std::move(failure)) {}

    bool ok() const { return _outcome.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T& value() const& { return std::get<0>(_outcome); }
    T& value() & { return std::get<0>(_outcome); }
    T&& value() && { return std::get<0>(std::move(_outcome)); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }

    // The failure's message; empty for a success.
    QString error() const { return ok() ? QString() : std::get<1>(_outcome).message; }

private:
    std::variant<T, Failure> _outcome;
};

} // namespace velmora
