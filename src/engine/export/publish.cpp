/*
 * Gives a finished export its final name: picks a free one, has the caller's function move the
 * file there, and picks again if the name was taken in between.
 */
#include "publish.h"

#include "error.h"
#include "file_names.h"
#include "shown_text.h"

#include <QDir>

namespace velmora {

namespace {

// Names that others take between a choice and the move, before publishing gives up.
constexpr int NAME_ATTEMPTS = 1000;

} // namespace

Result<QString> first_free_name(const OutputName& target) {
    // An Error thrown while the name is built becomes a Failure, so publish() can pass it on as
    // its own result.
    try {
        return build_output_path(target.input_path, target.output_dir, target.suffix, target.extension);
    } catch (const Error& error) {
        return Failure{error.message()};
    }
}

Result<QString> publish(const std::function<MoveOutcome(const QString& name)>& move, const OutputName& target) {
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        Result<QString> name = first_free_name(target);
        if (!name)
            return name;
        const MoveOutcome moved = move(name.value());
        if (moved.kind == Move::done)
            return name;
        // Only a failed move ends the loop here; the remaining outcome, a taken name, uses up one
        // attempt.
        if (moved.kind == Move::failed)
            return Failure{QStringLiteral("Cannot save %1: %2").arg(shown_name(name.value()), moved.reason)};
    }
    return Failure{QStringLiteral("Cannot save the result: every free name in %1 was taken meanwhile")
                       .arg(shown_name(QDir::toNativeSeparators(target.output_dir)))};
}

} // namespace velmora
