// Telling the user about newer releases.
#include "app.h"

#include "config.h"
#include "post_box.h"

#include <QDesktopServices>

#include <utility>

namespace velmora {

namespace {

// Only http and https pass, because openUrl hands other schemes to whatever program the desktop
// has registered for them. An address without a scheme yields an empty one and fails too.
bool is_web_address(const QString& address) {
    const QString scheme = QUrl(address).scheme().toLower();
    return !address.isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace

void VelmoraApp::_check_updates_silent() {
    if (!load_user_settings().check_updates)
        return;
    _request_update_check(UpdateCheck::Silent);
}

// Goes ahead even when check_updates is off, since that setting is read only for the silent check.
void VelmoraApp::_check_updates_manual() {
    _set_status(QStringLiteral("Checking for updates…"));
    _request_update_check(UpdateCheck::Manual);
}

// A check asked for while one is under way joins it: one answer, shown as a press's answer once
// any press has joined.
void VelmoraApp::_request_update_check(UpdateCheck kind) {
    // Read before _update_check is overwritten below; afterwards a check would look under way
    // every time and no request would go out.
    const bool under_way = _update_check != UpdateCheck::None;
    // A press turns a waiting Silent into Manual, but a silent check leaves a waiting Manual as it
    // is.
    if (!under_way || kind == UpdateCheck::Manual)
        _update_check = kind;
    if (under_way)
        return;
    check_for_updates(
        [post_box = _post_box, this](const std::optional<UpdateInfo>& info, const std::optional<QString>& error) {
            Result<UpdateInfo> outcome = info ? Result<UpdateInfo>(*info) : Failure{error.value_or(QString())};
            // The outcome is captured by value, as info and error are references that may not
            // outlive this call.
            post_box->post([this, outcome] { _handle_update(outcome); });
        });
}

void VelmoraApp::_handle_update(const Result<UpdateInfo>& info) {
    // Takes the kind and frees the slot in one step, before a box can open. A check asked for
    // while the box is up then sends its own request instead of joining one already answered.
    const bool silent = std::exchange(_update_check, UpdateCheck::None) == UpdateCheck::Silent;
    if (!info) {
        if (!silent)
            _show_box(QMessageBox::Information, QStringLiteral("Update check"),
                      QStringLiteral("Could not check for updates.\n") + info.error());
        _set_status(QStringLiteral("Ready"));
        return;
    }
    if (info->available) {
        // The question stays whole however long the changelog is.
        const QString lead = QStringLiteral("Version %1 is available.\n\n").arg(fit_to_line(info->latest_version));
        const auto answer = _show_box(QMessageBox::Question, QStringLiteral("Update available"),
                                      fit_to_show(info->changelog, lead, QStringLiteral("\n\nOpen download page?")),
                                      QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes && is_web_address(info->download_url))
            _open_download_page(info->download_url);
    } else if (!silent) {
        _show_box(QMessageBox::Information, QStringLiteral("Up to date"),
                  QStringLiteral("You have the latest version (%1).").arg(APP_VERSION));
    }
    _set_status(QStringLiteral("Ready"));
}

void VelmoraApp::_open_download_page(const QString& address) {
    if (!QDesktopServices::openUrl(QUrl(address)))
        _show_box(QMessageBox::Warning, QStringLiteral("Cannot open page"),
                  QStringLiteral("No web browser could open the download page. Its address, to copy:\n\n") + address);
}

} // namespace velmora
