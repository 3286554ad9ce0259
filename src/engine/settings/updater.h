#pragma once

#include "config.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace velmora {

struct UpdateInfo {
    bool available = false;
    QString latest_version;
    QString download_url;
    QString changelog;
};

using UpdateCallback = std::function<void(std::optional<UpdateInfo>, std::optional<QString>)>;

// Fetches the manifest on a thread of its own and returns at once. on_result is called on that
// thread exactly once, with either the result or a description of the failure. A QCoreApplication
// must exist; its thread disposes of the finished worker.
void check_for_updates(UpdateCallback on_result, const QString& url = UPDATE_URL);

bool is_newer(const QString& latest, const QString& current = APP_VERSION);

// Reads the body of a manifest; throws Error when it is not a UTF-8 JSON object. A version longer
// than 64 characters counts as no version.
UpdateInfo parse_manifest(const QByteArray& body);

std::vector<qlonglong> _parse_version(const QString& version);

} // namespace velmora
