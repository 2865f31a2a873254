#pragma once

#include "core/keyringpasswords.h"

#include <QObject>
#include <QPointer>

#include <functional>

class AppSettings;
class QWidget;
class THttpThread;
class TfrmLogin;
struct TAcc;

// The main window's account concern: the sign-in dialog whenever the first account is not signed in,
// the periodic check of that account, and signing out. The dialog is modal but does not block the
// caller: its answer arrives through its finished signal, so the window keeps serving its other work.
class AccountWiring final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AccountWiring)

public:
    AccountWiring(QWidget &window, AppSettings &settings);
    ~AccountWiring() override;

    // What "ask the main window to close" does; the window's close() unless a test replaces it.
    void SetCloseRequest(std::function<void()> request) { m_closeRequest = std::move(request); }
    // Where the stored passwords come from. A refused account whose password the keyring has not given
    // yet waits for it (or for the keyring's bound) before the dialog is forced, and signs in again when
    // it comes, however late.
    void SetKeyring(KeyringPasswords *passwords);
    // Passed to the dialog for its settings button.
    void SetSettingsOpener(std::function<void(QWidget *parent)> opener) { m_settingsOpener = std::move(opener); }

    // Shows the sign-in dialog unless the first account is signed in (or the dialog is already up).
    // Closing it without signing in asks the window to close.
    void EnsureSignedIn();
    // Checks the first account with the service in a worker; nothing (null) without an account.
    THttpThread *AccountCheck();
    // The dialog while it is up, else null.
    TfrmLogin *Dialog() const { return m_dialog; }

public slots:
    void btnLogoutClick();

signals:
    // The periodic check confirmed the account (the library reloads its folders, the Download tab shows).
    void accountConfirmed();
    // The periodic check found the account not signed in.
    void accountLost();
    // The dialog closed with a signed-in account.
    void signedIn();
    // Logout: the account is gone.
    void signedOut();

private:
    void AccountCheckDone(TAcc *account);
    void LoginFinished(int result);
    void SetDownloadTabVisible(bool visible);
    KeyringPasswords::Password FirstPasswordState() const;
    void PasswordRead(const QString &key);
    void KeyringChanged();

    QWidget &m_window;
    AppSettings &m_settings;
    QPointer<TfrmLogin> m_dialog;
    std::function<void()> m_closeRequest;
    std::function<void(QWidget *parent)> m_settingsOpener;
    QPointer<KeyringPasswords> m_passwords;
    // The dialog waits for the keyring's answer about the first account's password.
    bool m_awaitingKeyring = false;
    // The dialog came up while that password was unread: closing it must not drop the account.
    bool m_forcedOnUnread = false;
    bool m_saveLoginBefore = false;
    // The record of the last check started, until it answers; compared, never used.
    const TAcc *m_checking = nullptr;
};
