#include "mainwindow/logindialog.h"

#include "core/settings.h"
#include "core/uploadmodel.h"
#include "service/api_request.h"
#include "service/signin.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

TfrmLogin::TfrmLogin(AppSettings &settings, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("frmLogin"));
    setWindowTitle(QStringLiteral("Přihlášení"));
    setModal(true);

    pnlHolder = new QFrame(this);
    pnlHolder->setObjectName(QStringLiteral("pnlHolder"));
    pnlHolder->setFrameShape(QFrame::StyledPanel);

    lblName = new QLabel(QStringLiteral("e-mail: "), pnlHolder);
    lblName->setObjectName(QStringLiteral("lblName"));
    lbledtName = new QLineEdit(pnlHolder);
    lbledtName->setObjectName(QStringLiteral("lbledtName"));
    lbledtName->setMinimumWidth(220);
    lblName->setBuddy(lbledtName);

    lblPass = new QLabel(QStringLiteral("heslo: "), pnlHolder);
    lblPass->setObjectName(QStringLiteral("lblPass"));
    lbledtPass = new QLineEdit(pnlHolder);
    lbledtPass->setObjectName(QStringLiteral("lbledtPass"));
    lbledtPass->setEchoMode(QLineEdit::Password);
    lbledtPass->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    lblPass->setBuddy(lbledtPass);

    chkSave = new QCheckBox(QStringLiteral("Uložit"), pnlHolder);
    chkSave->setObjectName(QStringLiteral("chkSave"));

    btnLogin = new QPushButton(QStringLiteral("Přihlásit se"), pnlHolder);
    btnLogin->setObjectName(QStringLiteral("btnLogin"));
    btnExit = new QPushButton(QStringLiteral("Konec"), pnlHolder);
    btnExit->setObjectName(QStringLiteral("btnExit"));
    // Enter and Escape are the form's own keys, not a default button's.
    for (QPushButton *button : {btnLogin, btnExit}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    btnSettings = new QToolButton(pnlHolder);
    btnSettings->setObjectName(QStringLiteral("btnSettings"));
    btnSettings->setToolTip(QStringLiteral("Settings"));
    btnSettings->setAutoRaise(true);
    QIcon settingsIcon(QStringLiteral(":/icons/settings.png"));
    if (settingsIcon.isNull())
        settingsIcon = style()->standardIcon(QStyle::SP_FileDialogDetailedView);
    btnSettings->setIcon(settingsIcon);

    lblMessage = new QLabel(QStringLiteral("Byl zadán špatný e-mail nebo heslo."), pnlHolder);
    lblMessage->setObjectName(QStringLiteral("lblMessage"));
    lblMessage->setAlignment(Qt::AlignCenter);
    lblMessage->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
    lblMessage->hide();

    lblFailure = new QLabel(pnlHolder);
    lblFailure->setObjectName(QStringLiteral("lblFailure"));
    lblFailure->setAlignment(Qt::AlignCenter);
    lblFailure->setWordWrap(true);
    lblFailure->setStyleSheet(lblMessage->styleSheet());
    lblFailure->hide();
    msgNoAnswer = AddText("msgNoAnswer", QStringLiteral("The service did not answer. Check the connection."));
    msgProxyRefused = AddText("msgProxyRefused",
                              QStringLiteral("The proxy server refused the connection. Check the proxy settings."));
    msgCertificate =
        AddText("msgCertificate", QStringLiteral("The secure connection could not be verified (server certificate)."));
    msgNameNotFound =
        AddText("msgNameNotFound", QStringLiteral("The server name was not found. Check the connection or the proxy."));
    msgServiceError =
        AddText("msgServiceError", QStringLiteral("Sign-in failed: the service did not answer properly."));

    imgProgress = new QProgressBar(pnlHolder);
    imgProgress->setObjectName(QStringLiteral("imgProgress"));
    imgProgress->setRange(0, 0);
    imgProgress->setTextVisible(false);
    imgProgress->setFixedSize(64, 10);
    imgProgress->hide();

    auto *grid = new QGridLayout;
    grid->addWidget(lblName, 0, 0, Qt::AlignRight);
    grid->addWidget(lbledtName, 0, 1);
    grid->addWidget(lblPass, 1, 0, Qt::AlignRight);
    grid->addWidget(lbledtPass, 1, 1);
    grid->addWidget(chkSave, 2, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(btnSettings);
    buttons->addWidget(imgProgress);
    buttons->addStretch(1);
    buttons->addWidget(btnLogin);
    buttons->addWidget(btnExit);

    auto *inner = new QVBoxLayout(pnlHolder);
    inner->addLayout(grid);
    // The message keeps its room while hidden, so the dialog does not jump when it appears.
    QSizePolicy keep = lblMessage->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    lblMessage->setSizePolicy(keep);
    // Both messages take the same place; one at most is shown.
    auto *messages = new QGridLayout;
    messages->addWidget(lblMessage, 0, 0);
    messages->addWidget(lblFailure, 0, 0);
    // Room for two lines, which every failure text fits in, so the dialog keeps its size.
    lblFailure->setMinimumHeight(2 * lblFailure->fontMetrics().height());
    QSizePolicy keepProgress = imgProgress->sizePolicy();
    keepProgress.setRetainSizeWhenHidden(true);
    imgProgress->setSizePolicy(keepProgress);
    inner->addLayout(messages);
    inner->addLayout(buttons);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(pnlHolder);
    outer->setSizeConstraint(QLayout::SetFixedSize);

    connect(chkSave, &QCheckBox::clicked, this, &TfrmLogin::chkSaveClick);
    connect(btnLogin, &QPushButton::clicked, this, &TfrmLogin::btnLoginClick);
    connect(btnExit, &QPushButton::clicked, this, &TfrmLogin::btnExitClick);
    connect(btnSettings, &QToolButton::clicked, this, &TfrmLogin::btnSettingsClick);

    // Keyboard preview: the form sees Enter and Escape before the control with the focus.
    installEventFilter(this);
    for (QWidget *child : findChildren<QWidget *>())
        child->installEventFilter(this);
}

TfrmLogin::~TfrmLogin() = default;

// Runs at every show, so a reopened dialog is centred again. The frame geometry includes the title
// bar: on an available area of 1920 by 1040 at the origin, a frame of 300 by 200 gets its corner
// at 810, 420. The focus goes to the first field that still needs typing: the name if empty,
// otherwise the password.
void TfrmLogin::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    (lbledtName->text().isEmpty() ? lbledtName : lbledtPass)->setFocus();
}

bool TfrmLogin::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // The Enter key of the number pad arrives with KeypadModifier, so that one is let through;
        // combinations such as Ctrl+Enter stay with the focused control.
        if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
            // Returning true consumes the key, so a focused button does not react to it as well.
            if (FormKeyPress(key->key()))
                return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool TfrmLogin::FormKeyPress(int key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A sign-in already under way is not started twice.
        if (btnLogin->isEnabled())
            btnLoginClick();
        // Enter counts as handled even while a check is running, so it does not reach the focused
        // control.
        return true;
    case Qt::Key_Escape:
        btnExitClick();
        return true;
    default:
        return false;
    }
}

void TfrmLogin::chkSaveClick()
{
    // The choice goes into the settings at the click, not at a successful sign-in, so leaving the
    // dialog does not undo it.
    m_settings.SaveLogin = chkSave->isChecked();
}

// btnExit and btnSettings are left out on purpose of this lock: the dialog can still be closed or
// the settings opened during a check.
void TfrmLogin::SetInputEnabled(bool on)
{
    btnLogin->setEnabled(on);
    lbledtName->setEnabled(on);
    lbledtPass->setEnabled(on);
    chkSave->setEnabled(on);
}

void TfrmLogin::btnLoginClick()
{
    SetInputEnabled(false);
    lblMessage->hide();
    lblFailure->hide();
    try {
        auto account = std::make_shared<TAcc>();
        account->UserName = lbledtName->text().toUtf8();
        account->Password = lbledtPass->text().toUtf8();
        account->Used = true;
        account->Status = 1;
        m_pending = account;
        imgProgress->show();
        StartAccountCheck(account, ProxySettingsOf(m_settings), this,
                          [this](THttpThread *worker, TAcc *acc) { LoginResult(worker, acc); });
    } catch (...) {
        m_pending.reset();
        imgProgress->hide();
        btnLogin->setEnabled(true);
    }
}

QAction *TfrmLogin::AddText(const char *name, const QString &text)
{
    auto *holder = new QAction(text, this);
    holder->setObjectName(QLatin1String(name));
    return holder;
}

QString TfrmLogin::FailureText(const THttpThread &worker) const
{
    switch (worker.LastException().Cause()) {
    case NetCause::NoAnswer:
        return msgNoAnswer->text();
    case NetCause::ProxyRefused:
        return msgProxyRefused->text();
    case NetCause::Certificate:
        return msgCertificate->text();
    case NetCause::NameNotFound:
        return msgNameNotFound->text();
    case NetCause::Other:
        break;
    }
    return msgServiceError->text();
}

void TfrmLogin::LoginResult(THttpThread *worker, TAcc *account)
{
    SetInputEnabled(true);
    imgProgress->hide();
    std::shared_ptr<TAcc> record = std::exchange(m_pending, {});
    // An answer that arrives after the dialog was closed, or for an older attempt, changes nothing.
    if (!record || record.get() != account || !isVisible())
        return;
    if (record->Status != 0) {
        // Only a refusal by the service means the e-mail or the password is wrong.
        if (record->Status == 2 || !worker) {
            lblMessage->show();
        } else {
            lblFailure->setText(FailureText(*worker));
            lblFailure->show();
        }
        lbledtPass->setFocus();
        lbledtPass->selectAll();
        return;
    }
    // The account just signed in with is the one every call uses from now on.
    m_settings.Accounts.AddAsFirst(record);
    accept();
}

void TfrmLogin::btnExitClick()
{
    reject();
}

void TfrmLogin::btnSettingsClick()
{
    // This dialog is passed as the parent, so the settings window can be placed above it although
    // it is modal.
    if (m_settingsOpener)
        m_settingsOpener(this);
}
