#include "sound_output.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace velmora {

namespace {

// Beside the program, in the package's library folder, or where this build put it.
QStringList module_places() {
    const QString program = QCoreApplication::applicationDirPath();
    QStringList places{QDir(program).filePath(QStringLiteral("velmora_sound")),
                       QDir(program).filePath(QStringLiteral("../lib/velmora/velmora_sound"))};
#ifdef VELMORA_SOUND_MODULE
    places << QStringLiteral(VELMORA_SOUND_MODULE);
#endif
    return places;
}

} // namespace

SoundOpening open_sound_output() {
    for (const QString& place : module_places()) {
        QLibrary module(place);
        if (!module.load())
            continue;
        // The module stays loaded for the outputs it makes.
        const auto make = reinterpret_cast<VelmoraSoundFactory>(module.resolve("velmora_sound_output"));
        if (!make)
            return {nullptr, QStringLiteral("the sound module is damaged")};
        std::unique_ptr<SoundOutput> output(make());
        if (!output)
            return {nullptr, QStringLiteral("there is no sound device")};
        return {std::move(output), {}};
    }
    return {nullptr, QStringLiteral("the sound module is missing")};
}

} // namespace velmora
