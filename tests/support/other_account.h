#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// Another account's actions on folders a test shares with it, played by a small program that runs
// as "nobody" (tests/support/other_account/): the tests run as root, as CI does. Where the test
// does not run as root, no other account can act, and unavailable() says so.
namespace velmora::testing {

class OtherAccount {
public:
    // Why no other account can act here, or none.
    static std::optional<QString> unavailable();
    // Carries out one action (other_account.cpp lists them) and returns what it printed. Throws
    // std::runtime_error when it fails.
    static QString act(const QStringList& action);

    // Starts an action that waits for its mark.
    void start(const QStringList& action);
    // Waits for the started action's end and returns what it printed; throws like act.
    QString finish();

private:
    std::unique_ptr<QProcess> _process;
};

// Lets another account write in folder, as in a folder shared by several users: mode 0777, or
// 1777 (others may not rename or remove what is not theirs) when sticky, with every folder from
// top down to it passable. Returns false when a mode cannot be set.
bool share_with_others(const QString& folder, const QString& top, bool sticky = false);

} // namespace velmora::testing
