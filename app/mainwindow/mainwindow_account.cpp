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

void AccountWiring::EnsureSignedIn()
{
    const TAccountList &accounts = m_settings.Accounts;
    if (accounts.Count() > 0 && accounts.Items(0)->Status == 0)
        return;
    if (m_dialog)
        return;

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
    if (result == QDialog::Accepted) {
        emit signedIn();
        return;
    }
    if (m_closeRequest)
        m_closeRequest();
    else
        m_window.close();
}

THttpThread *AccountWiring::AccountCheck()
{
    if (m_settings.Accounts.Count() == 0)
        return nullptr;
    return StartAccountCheck(m_settings.Accounts.Shared(0), ProxySettingsOf(m_settings), this,
                             [this](THttpThread *worker, TAcc *account) {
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
}

void AccountWiring::SetDownloadTabVisible(bool visible)
{
    QWidget *page = m_window.findChild<QWidget *>(QStringLiteral("tsDownload"));
    if (!page)
        return;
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
}

void TForm_main::AccountShow()
{
    // After the showing has finished, so the dialog comes up over the window and not inside its show event.
    QTimer::singleShot(0, m_account, &AccountWiring::EnsureSignedIn);
}
