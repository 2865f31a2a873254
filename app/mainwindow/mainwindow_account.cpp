#include "mainwindow/mainwindow_account.h"

#include "core/settings.h"
#include "core/uploadmodel.h"
#include "mainwindow/formtranslation.h"
#include "mainwindow/logindialog.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindow_frame.h"
#include "mainwindow/mainwindow_version.h"
#include "service/api_request.h"
#include "service/signin.h"
#include "service/versioncheck.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

AccountWiring::AccountWiring(QWidget &window, AppSettings &settings)
    : QObject(&window)
    , m_window(window)
    , m_settings(settings)
{
    InstallSignIn();
}

AccountWiring::~AccountWiring()
{
    // The dialog must not report back into a window that is being taken apart.
    if (m_dialog) {
        m_dialog->disconnect(this);
        delete m_dialog;
    }
}

void AccountWiring::SetKeyring(KeyringPasswords *passwords)
{
    if (m_passwords)
        m_passwords->disconnect(this);
    m_passwords = passwords;
    if (!passwords)
        return;
    connect(passwords, &KeyringPasswords::passwordRead, this, &AccountWiring::PasswordRead);
    connect(passwords, &KeyringPasswords::stateChanged, this, &AccountWiring::KeyringChanged);
}

KeyringPasswords::Password AccountWiring::FirstPasswordState() const
{
    const TAccountList &accounts = m_settings.Accounts;
    if (!m_passwords || accounts.Count() == 0 || !accounts.Items(0)->Password.isEmpty())
        return KeyringPasswords::Password::NotAsked;
    return m_passwords->State(m_passwords->AccountKey(accounts.Items(0)->UserName));
}

// A password that comes late signs in again: the first account's when it is not signed in, the
// proxy's for everything that ran into the proxy without it.
void AccountWiring::PasswordRead(const QString &key)
{
    const TAccountList &accounts = m_settings.Accounts;
    if (accounts.Count() == 0)
        return;
    const bool first = key == m_passwords->AccountKey(accounts.Items(0)->UserName);
    // A check still running holds the record the password replaced: its answer will count as stale.
    const bool checkOfReplaced = m_checking && m_checking != accounts.Items(0);
    if ((first && (accounts.Items(0)->Status != 0 || checkOfReplaced)) || key == m_passwords->ProxyKey()) {
        m_awaitingKeyring = false;
        AccountCheck();
    }
}

void AccountWiring::KeyringChanged()
{
    if (m_awaitingKeyring && FirstPasswordState() != KeyringPasswords::Password::Awaited) {
        m_awaitingKeyring = false;
        EnsureSignedIn();
    }
}

void AccountWiring::EnsureSignedIn()
{
    const TAccountList &accounts = m_settings.Accounts;
    if (accounts.Count() > 0 && accounts.Items(0)->Status == 0)
        return;
    if (m_dialog)
        return;
    using Password = KeyringPasswords::Password;
    const Password password = FirstPasswordState();
    if (password == Password::Awaited) {
        m_awaitingKeyring = true;
        return;
    }
    m_forcedOnUnread = password == Password::Overdue || password == Password::Unreadable;
    m_saveLoginBefore = m_settings.SaveLogin;

    m_dialog = new TfrmLogin(m_settings, &m_window);
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    TranslateNewForm(*m_dialog);
    m_dialog->SetSettingsOpener(m_settingsOpener);
    if (accounts.Count() > 0)
        m_dialog->lbledtName->setText(QString::fromUtf8(accounts.Items(0)->UserName));
    m_settings.SaveLogin = false;
    m_dialog->chkSave->setChecked(false);
    connect(m_dialog, &QDialog::finished, this, &AccountWiring::LoginFinished);
    m_dialog->open();
}

void AccountWiring::LoginFinished(int result)
{
    m_dialog = nullptr;
    const bool forced = std::exchange(m_forcedOnUnread, false);
    if (result == QDialog::Accepted) {
        emit signedIn();
        return;
    }
    // The stored password was never read: the save keeps the account as the file has it.
    using Password = KeyringPasswords::Password;
    const Password password = FirstPasswordState();
    if (forced && password != Password::Read && password != Password::NotAsked)
        m_settings.SaveLogin = m_saveLoginBefore;
    if (m_closeRequest)
        m_closeRequest();
    else
        m_window.close();
}

THttpThread *AccountWiring::AccountCheck()
{
    if (m_settings.Accounts.Count() == 0)
        return nullptr;
    m_checking = m_settings.Accounts.Items(0);
    return StartAccountCheck(m_settings.Accounts.Shared(0), ProxySettingsOf(m_settings), this,
                             [this](THttpThread *worker, TAcc *account) {
                                 if (m_checking == account)
                                     m_checking = nullptr;
                                 // A check stopped because the program ends tells nothing about the account.
                                 if (!worker->StopRequested())
                                     AccountCheckDone(account);
                             });
}

void AccountWiring::AccountCheckDone(TAcc *account)
{
    // The account may have been signed out or replaced while the check ran; its answer is stale then.
    if (m_settings.Accounts.Count() == 0 || m_settings.Accounts.Items(0) != account)
        return;
    if (account->Status != 0) {
        SetDownloadTabVisible(false);
        emit accountLost();
        EnsureSignedIn();
        return;
    }
    emit accountConfirmed();
    SetDownloadTabVisible(true);
    // The late password signed the account in: the dialog forced without it has nothing left to ask.
    if (m_dialog && m_forcedOnUnread) {
        m_settings.SaveLogin = m_saveLoginBefore;
        m_forcedOnUnread = false;
        m_dialog->done(QDialog::Accepted);
    }
}

void AccountWiring::SetDownloadTabVisible(bool visible)
{
    QWidget *page = m_window.findChild<QWidget *>(QStringLiteral("tsDownload"));
    if (!page)
        return;
    // indexOf gives -1 for a tab widget that does not hold the page. Hiding the tab leaves the
    // page in place, so a later confirmed check can show it again.
    for (QTabWidget *tabs : m_window.findChildren<QTabWidget *>()) {
        const int index = tabs->indexOf(page);
        if (index >= 0)
            tabs->setTabVisible(index, visible);
    }
}

void AccountWiring::btnLogoutClick()
{
    m_settings.Accounts.Clear();
    emit signedOut();
    EnsureSignedIn();
}

// ---------------------------------------------------------------------------------------------------
// The window's side.

void TForm_main::AccountCreate()
{
    m_account = new AccountWiring(*this, Settings());
    m_version->SetAccountCheck([this] { m_account->AccountCheck(); });
    connect(m_frame->actLogout, &QAction::triggered, m_account, &AccountWiring::btnLogoutClick);
    QAction *settings = m_frame->actSettings;
    m_account->SetSettingsOpener([settings](QWidget *) { settings->trigger(); });
    m_account->SetKeyring(&SettingsFile().Passwords());
    connect(m_account, &AccountWiring::signedIn, this, [this] { SettingsFile().OfferPasswords(); });
    // The version check (and the start at launch behind it) gave up while the proxy password was still
    // in the keyring: it asks again with it.
    connect(&SettingsFile().Passwords(), &KeyringPasswords::passwordRead, this, [this](const QString &key) {
        VersionCheck &check = m_version->Check();
        if (key == SettingsFile().Passwords().ProxyKey() && check.VersionState() == VersionCheckState::CheckFailed)
            check.StartVersionCheck(false);
    });
}

// With m_account as the timer's context, the call is dropped if that object is destroyed before
// the event loop gets to it.
void TForm_main::AccountShow()
{
    // After the showing has finished, so the dialog comes up over the window and not inside its show event.
    QTimer::singleShot(0, m_account, &AccountWiring::EnsureSignedIn);
}
