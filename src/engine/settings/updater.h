#pragma once

#include "config.h"

#include <QString>

#include <chrono>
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
// thread exactly once, with either the result or a description of the failure. A check of an
// address whose manifest is being fetched joins that fetch and gets its answer, so one fetch of
// an address runs at a time however often a check is asked for. A fetch gives up when the server
// is silent for 8 seconds or has not answered in full within 30. A QCoreApplication must exist;
// its thread disposes of the finished worker.
void check_for_updates(UpdateCallback on_result, const QString& url = UPDATE_URL);

bool is_newer(const QString& latest, const QString& current = APP_VERSION);

// Reads the body of a manifest; throws Error when it is not a UTF-8 JSON object or names a version
// that cannot be read: one that is not text, or longer than 64 characters. Without a version the
// manifest offers nothing newer.
UpdateInfo parse_manifest(const QByteArray& body);

std::vector<qlonglong> _parse_version(const QString& version);

namespace detail {

// How long a fetch waits for the next sign of life from the server, and for its whole answer.
struct FetchLimits {
    std::chrono::milliseconds idle{8000};
    std::chrono::milliseconds whole{30000};
};

// The limits of the fetches that start from now on, for tests that cannot wait so long.
void set_fetch_limits(FetchLimits limits);

} // namespace detail

} // namespace velmora
