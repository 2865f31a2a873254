#pragma once

#include <QDialog>

#include <functional>
#include <memory>

class AppSettings;
class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QToolButton;
class THttpThread;
struct TAcc;

// The sign-in dialog: e-mail and password, checked against the service by a worker. A successful sign-in
// puts the account into the settings' account list and closes the dialog with Accepted.
class TfrmLogin final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmLogin)

public:
    explicit TfrmLogin(AppSettings &settings, QWidget *parent = nullptr);
    ~TfrmLogin() override;

    // Opens the settings dialog (so that a proxy can be set before signing in); without one the
    // button does nothing.
    void SetSettingsOpener(std::function<void(QWidget *parent)> opener) { m_settingsOpener = std::move(opener); }

    QLabel *lblName = nullptr;
    QLineEdit *lbledtName = nullptr;
    QLabel *lblPass = nullptr;
    QLineEdit *lbledtPass = nullptr;
    QCheckBox *chkSave = nullptr;
    QPushButton *btnLogin = nullptr;
    QPushButton *btnExit = nullptr;
    QToolButton *btnSettings = nullptr;
    QLabel *lblMessage = nullptr; // the service refused the e-mail or the password
    QLabel *lblFailure = nullptr; // the sign-in failed otherwise; says what failed
    QProgressBar *imgProgress = nullptr;
    QFrame *pnlHolder = nullptr;

public slots:
    void chkSaveClick();
    void btnLoginClick();
    void btnExitClick();
    void btnSettingsClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void LoginResult(THttpThread *worker, TAcc *account);
    void SetInputEnabled(bool on);
    // Enter signs in, Escape quits, whichever control has the focus.
    bool FormKeyPress(int key);
    // The text of lblFailure for what the worker's last failure ran into.
    QString FailureText(const THttpThread &worker) const;
    QAction *AddText(const char *name, const QString &text);

    // Translated texts of lblFailure, one per cause.
    QAction *msgNoAnswer = nullptr;
    QAction *msgProxyRefused = nullptr;
    QAction *msgCertificate = nullptr;
    QAction *msgNameNotFound = nullptr;
    QAction *msgServiceError = nullptr;

    AppSettings &m_settings;
    std::shared_ptr<TAcc> m_pending;
    std::function<void(QWidget *parent)> m_settingsOpener;
};
