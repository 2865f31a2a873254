#include "maintenance/settingsdialog.h"

#include "core/funkce.h"
#include "core/messages.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/settingskeys.h"
#include "core/userprompt.h"
#include "maintenance/integrationpage.h"
#include "mainwindow/formtranslation.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Item data slot for a page index: a top entry holds its index in PageControl2, a child entry its
// index in PageControl4.
constexpr int RecRole = Qt::UserRole;
// Shown in the password box in place of a saved password. It has five stars whatever the real
// length, and the real text is not put into the control when the dialog loads.
const QString MaskedPassword = QStringLiteral("*****");
const QString InvalidTime = QStringLiteral("Zadán nesprávný čas! / Invalid time!");

// An empty port would silently become the network library's 1080.
bool IsProxyPort(const QString &text)
{
    const QString port = text.trimmed();
    bool ok = false;
    const int number = port.toInt(&ok);
    return ok && IsAllDigits(port) && number >= 1 && number <= 65535;
}

// "proxy.example:3128" or "[::1]:3128": the network library takes that port over the port field's.
bool ServerNamesPort(const QString &text)
{
    QString server = text.trimmed();
    if (const qsizetype scheme = server.indexOf(QStringLiteral("://")); scheme >= 0)
        server = server.mid(scheme + 3);
    qsizetype colon = -1;
    if (server.startsWith(u'[')) {
        const qsizetype close = server.indexOf(u']');
        if (close < 0 || close + 1 >= server.size() || server.at(close + 1) != u':')
            return false;
        colon = close + 1;
    } else if (server.count(u':') == 1) {
        colon = server.indexOf(u':');
    }
    return colon >= 0 && IsProxyPort(server.mid(colon + 1));
}

// The buddy may be null, for unit and hint texts that belong to no single control. With a buddy,
// the label's shortcut key moves the focus to that control.
QLabel *MakeLabel(const QString &text, const char *name, QWidget *buddy, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    if (buddy)
        label->setBuddy(buddy);
    return label;
}

// Returns the same pointer with its own type, so a control can be created, named and assigned in
// one expression.
template <typename T> T *Named(T *object, const char *name)
{
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

// The caption is kept as the window title, which a widget inside another one does not display. It
// is read back later as the text of a tab or a menu entry, so a page without a caption would get a
// blank one.
QWidget *Page(const QString &caption, const char *name, QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QString::fromLatin1(name));
    page->setWindowTitle(caption);
    return page;
}

// The range of 1 to 20 is the same one LoadControls clamps the stored times to; change both
// together.
QSpinBox *ArrowsOnlySpin(const char *name, QWidget *parent)
{
    auto *spin = Named(new QSpinBox(parent), name);
    spin->setRange(1, 20);
    spin->setSuffix(QString());
    spin->setFixedWidth(60);
    // Arrows only: the number is not typed.
    for (QLineEdit *edit : spin->findChildren<QLineEdit *>())
        edit->setReadOnly(true);
    return spin;
}

} // namespace

QString TForm_settings::CommonDataFolder()
{
    return GetKnownFolder(KnownFolder::CommonAppData);
}

TForm_settings::TForm_settings(AppSettings &settings, SettingsDialogHooks hooks, QWidget *parent)
    : QDialog(parent)
    , m_settings(settings)
    , m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("Form_settings"));
    setWindowTitle(QStringLiteral("Settings"));
    setModal(true);
    setSizeGripEnabled(false);

    VSTLeftMenu = Named(new QTreeWidget(this), "VSTLeftMenu");
    VSTLeftMenu->setAccessibleName(QStringLiteral("Settings sections"));
    VSTLeftMenu->setHeaderHidden(true);
    VSTLeftMenu->setRootIsDecorated(true);
    VSTLeftMenu->setFixedWidth(170);
    VSTLeftMenu->setMouseTracking(true);
    // A scroll area receives its mouse events on the viewport, so a filter on the tree itself
    // would not see the movement that eventFilter looks for.
    VSTLeftMenu->viewport()->installEventFilter(this);

    PageControl2 = Named(new QStackedWidget(this), "PageControl2");
    // The order of these calls fixes the page indexes from 0 to 4. FormShow relies on the "Misc"
    // page being index 1, and SelectPage takes the same numbers, so a new page is best added at
    // the end.
    PageControl2->addWidget(CreateConnectionPage());
    PageControl2->addWidget(CreateMiscPage());
    PageControl2->addWidget(CreateSchedulerPage());
    PageControl2->addWidget(CreateViewPage());
    PageControl2->addWidget(CreateDirectoryPage());

    Button1 = Named(new QPushButton(QStringLiteral("OK"), this), "Button1");
    Button1->setDefault(true);
    Button1->setMinimumWidth(90);

    auto *pages = new QHBoxLayout;
    pages->addWidget(VSTLeftMenu);
    pages->addWidget(PageControl2, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(pages, 1);
    layout->addLayout(buttons);
    resize(640, 400);

    // Comes last because the handlers are attached to controls that the page functions above have
    // to create first.
    ConnectControls();
}

TForm_settings::~TForm_settings() = default;

QWidget *TForm_settings::CreateConnectionPage()
{
    QWidget *page = Page(QStringLiteral("Connection"), "TabSheetConnection", this);
    PageControl3 = Named(new QTabWidget(page), "PageControl3");

    QWidget *http = Page(QStringLiteral("HTTP"), "TabSheetHttp", PageControl3);
    ComboBox1 = Named(new QComboBox(http), "ComboBox1");
    LabeledEdit66 = Named(new QLineEdit(http), "LabeledEdit66");
    LabeledEdit66->setFixedWidth(80);
    LabeledEdit75 = Named(new QLineEdit(http), "LabeledEdit75");
    LabeledEdit75->setFixedWidth(80);
    auto *timeout = new QHBoxLayout;
    timeout->addWidget(LabeledEdit66);
    timeout->addWidget(MakeLabel(QStringLiteral("s"), "lblTimeoutUnit", nullptr, http));
    timeout->addWidget(MakeLabel(QStringLiteral("(31 to 3600)"), "lblTimeoutRange", nullptr, http));
    timeout->addStretch(1);
    auto *httpForm = new QFormLayout(http);
    httpForm->addRow(MakeLabel(QStringLiteral("Buffer size:"), "lblBuffer", ComboBox1, http), ComboBox1);
    httpForm->addRow(MakeLabel(QStringLiteral("Time-out:"), "lblTimeout", LabeledEdit66, http), timeout);
    httpForm->addRow(MakeLabel(QStringLiteral("Try count:"), "lblTries", LabeledEdit75, http), LabeledEdit75);
    chkPauseMetered =
        Named(new QCheckBox(QStringLiteral("Pause uploads on a metered connection"), http), "chkPauseMetered");
    httpForm->addRow(chkPauseMetered);

    QWidget *proxy = Page(QStringLiteral("HTTP proxy"), "TabSheetProxy", PageControl3);
    TntCheckBox7 = Named(new QCheckBox(QStringLiteral("Enabled"), proxy), "TntCheckBox7");
    LabeledEdit1 = Named(new QLineEdit(proxy), "LabeledEdit1");
    Edit2 = Named(new QLineEdit(proxy), "Edit2");
    Edit2->setFixedWidth(70);
    Edit2->setAccessibleName(QStringLiteral("Proxy port"));
    LabeledEdit2 = Named(new QLineEdit(proxy), "LabeledEdit2");
    LabeledEdit3 = Named(new QLineEdit(proxy), "LabeledEdit3");
    LabeledEdit3->setEchoMode(QLineEdit::Password);
    ComboBox6 = Named(new QComboBox(proxy), "ComboBox6");
    ComboBox6->addItems(
        {QStringLiteral("HTTP"), QStringLiteral("SOCKS4"), QStringLiteral("SOCKS4A"), QStringLiteral("SOCKS5")});
    auto *server = new QHBoxLayout;
    server->addWidget(LabeledEdit1, 1);
    server->addWidget(Named(new QLabel(QStringLiteral(":"), proxy), "lblProxyPortColon"));
    server->addWidget(Edit2);
    auto *proxyForm = new QFormLayout(proxy);
    proxyForm->addRow(TntCheckBox7);
    proxyForm->addRow(MakeLabel(QStringLiteral("Proxy server:"), "lblProxyServer", LabeledEdit1, proxy), server);
    proxyForm->addRow(MakeLabel(QStringLiteral("User name:"), "lblProxyUser", LabeledEdit2, proxy), LabeledEdit2);
    proxyForm->addRow(MakeLabel(QStringLiteral("Password:"), "lblProxyPass", LabeledEdit3, proxy), LabeledEdit3);
    proxyForm->addRow(MakeLabel(QStringLiteral("Proxy type:"), "lblProxyType", ComboBox6, proxy), ComboBox6);
    // One line on where passwords are kept is shown: each text has its own entry in the translation files.
    lblPassKeyring =
        MakeLabel(QStringLiteral("Passwords are kept in the system keyring."), "lblPassKeyring", nullptr, proxy);
    lblPassFile = MakeLabel(QStringLiteral("Passwords are kept in the settings file."), "lblPassFile", nullptr, proxy);
    lblPassNoAnswer =
        MakeLabel(QStringLiteral("The system keyring does not answer: new passwords are kept in the settings file."),
                  "lblPassNoAnswer", nullptr, proxy);
    lblPassProxyFile = MakeLabel(QStringLiteral("The proxy password is kept in the settings file: without a user "
                                                "name it does not go to the system keyring."),
                                 "lblPassProxyFile", nullptr, proxy);
    for (QLabel *line : {lblPassKeyring, lblPassFile, lblPassNoAnswer, lblPassProxyFile}) {
        line->setWordWrap(true);
        proxyForm->addRow(line);
    }
    lblProxyPortInvalid =
        MakeLabel(QStringLiteral("Proxy port must be a number from 1 to 65535."), "lblProxyPortInvalid", Edit2, proxy);
    lblProxyPortInvalid->setStyleSheet(QStringLiteral("color: red;"));
    lblProxyPortInvalid->hide();
    proxyForm->addRow(lblProxyPortInvalid);

    PageControl3->addTab(http, http->windowTitle());
    PageControl3->addTab(proxy, proxy->windowTitle());
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(PageControl3);
    return page;
}

QWidget *TForm_settings::CreateMiscPage()
{
    QWidget *page = Page(QStringLiteral("Misc"), "TabSheetMisc", this);
    PageControl4 = Named(new QStackedWidget(page), "PageControl4");

    QWidget *misc = Page(QStringLiteral("Misc"), "TabSheetMiscMisc", PageControl4);
    CheckBox12 = Named(new QCheckBox(QStringLiteral("Run on Windows startup"), misc), "CheckBox12");
    CheckBox13 = Named(new QCheckBox(QStringLiteral("Minimize"), misc), "CheckBox13");
    CheckBox28 = Named(new QCheckBox(QStringLiteral("Run upload after program start"), misc), "CheckBox28");
    CheckBox6 = Named(new QCheckBox(QStringLiteral("Single program instance only"), misc), "CheckBox6");
    chkPreventSleep = Named(new QCheckBox(QStringLiteral("Prevent Windows from sleeping"), misc), "chkPreventSleep");
    chkSaveCompleted = Named(new QCheckBox(QStringLiteral("Preserve finished uploads in queue after restart"), misc),
                             "chkSaveCompleted");
    auto *startup = new QHBoxLayout;
    startup->addWidget(CheckBox12);
    startup->addSpacing(16);
    startup->addWidget(CheckBox13);
    startup->addStretch(1);
    auto *miscLayout = new QVBoxLayout(misc);
    miscLayout->addLayout(startup);
    for (QCheckBox *box : {CheckBox28, CheckBox6, chkPreventSleep, chkSaveCompleted})
        miscLayout->addWidget(box);
    miscLayout->addStretch(1);

    m_integration = new DesktopIntegrationPage(PageControl4);
    // The boxes must exist by now, since the page connects to them directly. From here on it reads
    // and writes their state, which is why ConnectControls has no handler for these two.
    m_integration->AttachStartupBoxes(CheckBox12, CheckBox13);

    // This order gives the child indexes under "Misc" in the menu: 0 for the general page, 1 for
    // the shell menu page.
    PageControl4->addWidget(misc);
    PageControl4->addWidget(m_integration);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(PageControl4);
    return page;
}

QWidget *TForm_settings::CreateSchedulerPage()
{
    QWidget *page = Page(QStringLiteral("Scheduler"), "TabSheetScheduler", this);
    CheckBox20 = Named(new QCheckBox(QStringLiteral("On / Off"), page), "CheckBox20");
    CheckBox9 = Named(new QCheckBox(page), "CheckBox9");
    CheckBox10 = Named(new QCheckBox(page), "CheckBox10");
    // The times' labels belong to their edits; the check boxes that switch them get names of their own.
    CheckBox9->setAccessibleName(QStringLiteral("Start at the set time"));
    CheckBox10->setAccessibleName(QStringLiteral("Stop at the set time"));
    MaskEdit1 = Named(new QLineEdit(page), "MaskEdit1");
    MaskEdit2 = Named(new QLineEdit(page), "MaskEdit2");
    for (QLineEdit *edit : {MaskEdit1, MaskEdit2}) {
        // Two digits, ":", two digits; the first hour digit may stay empty.
        edit->setInputMask(QStringLiteral("90:00;_"));
        edit->setFixedWidth(70);
    }
    CheckBox21 = Named(new QCheckBox(QStringLiteral("Abort upload"), page), "CheckBox21");
    auto *grid = new QGridLayout;
    grid->addWidget(CheckBox9, 0, 0);
    grid->addWidget(MakeLabel(QStringLiteral("Start at: "), "lblStartAt", MaskEdit1, page), 0, 1);
    grid->addWidget(MaskEdit1, 0, 2);
    grid->addWidget(CheckBox10, 1, 0);
    grid->addWidget(MakeLabel(QStringLiteral("Stop at: "), "lblStopAt", MaskEdit2, page), 1, 1);
    grid->addWidget(MaskEdit2, 1, 2);
    grid->addWidget(CheckBox21, 1, 3);
    grid->setColumnStretch(4, 1);
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(CheckBox20);
    layout->addLayout(grid);
    layout->addStretch(1);
    return page;
}

QWidget *TForm_settings::CreateViewPage()
{
    QWidget *page = Page(QStringLiteral("View"), "TabSheetView", this);
    auto *notify = Named(new QGroupBox(QStringLiteral(" Finished queue "), page), "GroupBoxNotify");
    CheckBox7 = Named(new QCheckBox(QStringLiteral("Notify me when all uploads finished"), notify), "CheckBox7");
    CheckBox8 = Named(new QCheckBox(QStringLiteral("Play sound"), notify), "CheckBox8");
    SpinEdit1 = ArrowsOnlySpin("SpinEdit1", notify);
    Button12 = Named(new QPushButton(QStringLiteral("Preview"), notify), "Button12");
    auto *notifyGrid = new QGridLayout(notify);
    notifyGrid->addWidget(CheckBox7, 0, 0, 1, 5);
    notifyGrid->addWidget(CheckBox8, 1, 0, 1, 5);
    notifyGrid->addWidget(MakeLabel(QStringLiteral("Display time:"), "lblDisplayTime1", SpinEdit1, notify), 2, 0);
    notifyGrid->addWidget(SpinEdit1, 2, 1);
    notifyGrid->addWidget(MakeLabel(QStringLiteral("s"), "lblSeconds1", nullptr, notify), 2, 2);
    notifyGrid->addWidget(Button12, 2, 4);
    notifyGrid->setColumnStretch(3, 1);

    auto *balloon = Named(new QGroupBox(QStringLiteral(" Every file "), page), "GroupBoxBalloon");
    CheckBox22 = Named(new QCheckBox(QStringLiteral("Show balloon hints in system tray"), balloon), "CheckBox22");
    SpinEdit2 = ArrowsOnlySpin("SpinEdit2", balloon);
    Button33 = Named(new QPushButton(QStringLiteral("Preview"), balloon), "Button33");
    auto *balloonGrid = new QGridLayout(balloon);
    balloonGrid->addWidget(CheckBox22, 0, 0, 1, 5);
    balloonGrid->addWidget(MakeLabel(QStringLiteral("Display time:"), "lblDisplayTime2", SpinEdit2, balloon), 1, 0);
    balloonGrid->addWidget(SpinEdit2, 1, 1);
    balloonGrid->addWidget(MakeLabel(QStringLiteral("s"), "lblSeconds2", nullptr, balloon), 1, 2);
    balloonGrid->addWidget(Button33, 1, 4);
    balloonGrid->setColumnStretch(3, 1);

    CheckBox4 = Named(new QCheckBox(QStringLiteral("Remove completed uploads"), page), "CheckBox4");
    chkDesktopNotifications =
        Named(new QCheckBox(QStringLiteral("Show alerts through the desktop's notification service"), page),
              "chkDesktopNotifications");
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(notify);
    layout->addWidget(balloon);
    layout->addWidget(chkDesktopNotifications);
    layout->addWidget(CheckBox4);
    layout->addStretch(1);
    return page;
}

QWidget *TForm_settings::CreateDirectoryPage()
{
    // Kept in a member because VSTLeftMenuChange compares the visible page with it to know when
    // the folders need refreshing.
    TabSheet39 = Page(QStringLiteral("Settings directory"), "TabSheet39", this);
    QWidget *page = TabSheet39;
    RadioButton8 = Named(new QRadioButton(QStringLiteral("Program directory"), page), "RadioButton8");
    RadioButton9 = Named(new QRadioButton(QStringLiteral("Local application data (Local user)"), page), "RadioButton9");
    RadioButton10 =
        Named(new QRadioButton(QStringLiteral("Common application data (All users)"), page), "RadioButton10");
    lblDirProgram = Named(new QLabel(page), "lblDirProgram");
    lblDirLocal = Named(new QLabel(page), "lblDirLocal");
    lblDirCommon = Named(new QLabel(page), "lblDirCommon");
    // Plain text keeps Qt from reading markup into a folder name. It matters beyond the display,
    // because Button72Click takes the target folder from the label's text; a label must therefore
    // hold the bare path and nothing else.
    for (QLabel *label : {lblDirProgram, lblDirLocal, lblDirCommon})
        label->setTextFormat(Qt::PlainText);
    lblDirWarning =
        Named(new QLabel(QStringLiteral("WARNING: do not upload when changing directory for settings !!!"), page),
              "lblDirWarning");
    lblDirWarning->setStyleSheet(QStringLiteral("color: red;"));
    lblDirWarning->setWordWrap(true);
    // The doubled ampersand shows as a single one; alone it would mark a shortcut key.
    Button72 = Named(new QPushButton(QStringLiteral("Change && exit"), page), "Button72");
    auto *layout = new QVBoxLayout(page);
    for (auto [radio, label] : {std::pair{RadioButton8, lblDirProgram}, std::pair{RadioButton9, lblDirLocal},
                                std::pair{RadioButton10, lblDirCommon}}) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setIndent(22);
        label->setStyleSheet(QStringLiteral("color: palette(dark);"));
        layout->addWidget(radio);
        layout->addWidget(label);
        layout->addSpacing(4);
    }
    layout->addWidget(lblDirWarning);
    auto *button = new QHBoxLayout;
    button->addStretch(1);
    button->addWidget(Button72);
    layout->addLayout(button);
    layout->addStretch(1);
    return page;
}

void TForm_settings::ConnectControls()
{
    connect(Button1, &QPushButton::clicked, this, &TForm_settings::Button1Click);
    connect(VSTLeftMenu, &QTreeWidget::currentItemChanged, this, [this] { VSTLeftMenuChange(); });

    connect(ComboBox1, &QComboBox::activated, this, [this](int index) {
        if (!ComboBox1->currentText().isEmpty())
            m_settings.buffer = index;
    });
    connect(LabeledEdit66, &QLineEdit::textEdited, this, [this](const QString &text) {
        bool ok = false;
        const qint64 seconds = text.toLongLong(&ok);
        m_settings.timeout = ok ? std::clamp(seconds, LowestTimeout / 1000, HighestTimeout / 1000) * 1000 : 120000;
    });
    // The box then shows the value that is used.
    connect(LabeledEdit66, &QLineEdit::editingFinished, this,
            [this] { LabeledEdit66->setText(QString::number(m_settings.timeout / 1000)); });
    connect(LabeledEdit75, &QLineEdit::textEdited, this, [this](const QString &text) {
        bool ok = false;
        const qint64 tries = text.toLongLong(&ok);
        m_settings.pokusy_max = ok ? tries : 0;
    });

    connect(TntCheckBox7, &QCheckBox::clicked, this, [this](bool on) {
        m_settings.proxy_enabled = on;
        AlignProxyPort();
    });
    connect(LabeledEdit1, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_settings.proxy_server = text;
        AlignProxyPort();
    });
    connect(Edit2, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_settings.proxy_port = text;
        AlignProxyPort();
    });
    connect(LabeledEdit2, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_settings.proxy_name = text;
        ShowPasswordPlace();
    });
    connect(LabeledEdit3, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (text != MaskedPassword)
            m_settings.proxy_pass = text;
        ShowPasswordPlace();
    });
    connect(ComboBox6, &QComboBox::activated, this, [this](int index) {
        if (index >= 0)
            m_settings.proxy_type = index;
    });

    connect(CheckBox28, &QCheckBox::clicked, this, [this](bool on) { m_settings.nahravat_start = on; });
    connect(CheckBox6, &QCheckBox::clicked, this, [this](bool on) { m_settings.single = on; });
    connect(chkPreventSleep, &QCheckBox::clicked, this, [this](bool on) {
        m_settings.prevent_sleep = on;
        if (m_hooks.keepAwakeChanged)
            m_hooks.keepAwakeChanged();
    });
    connect(chkPauseMetered, &QCheckBox::clicked, this, [this](bool on) {
        m_settings.pause_metered = on;
        if (m_hooks.meteredPolicyChanged)
            m_hooks.meteredPolicyChanged();
    });
    connect(chkSaveCompleted, &QCheckBox::clicked, this, [this](bool on) { m_settings.PreserveFinished = on; });

    connect(CheckBox20, &QCheckBox::clicked, this, [this](bool on) {
        m_settings.planovac = on;
        AlignScheduler();
        if (m_hooks.enableTimeWindow)
            m_hooks.enableTimeWindow(on);
    });
    connect(CheckBox9, &QCheckBox::clicked, this, [this](bool on) { m_settings.planovac_s = on; });
    connect(CheckBox10, &QCheckBox::clicked, this, [this](bool on) { m_settings.planovac_e = on; });
    connect(CheckBox21, &QCheckBox::clicked, this, [this](bool on) { m_settings.planovac_ukoncit = on; });
    connect(MaskEdit1, &QLineEdit::textEdited, this, [this] { TimeFieldChange(MaskEdit1, m_settings.planovac_start); });
    connect(MaskEdit2, &QLineEdit::textEdited, this, [this] { TimeFieldChange(MaskEdit2, m_settings.planovac_end); });

    connect(CheckBox7, &QCheckBox::clicked, this, [this](bool on) {
        m_settings.upozorneni = on;
        AlignView();
    });
    connect(CheckBox8, &QCheckBox::clicked, this, [this](bool on) { m_settings.upozorneni_zvuk = on; });
    connect(SpinEdit1, &QSpinBox::valueChanged, this, [this](int value) {
        if (!m_loading)
            m_settings.upozorneni_cas = value;
    });
    connect(Button12, &QPushButton::clicked, this, &TForm_settings::Button12Click);
    connect(CheckBox22, &QCheckBox::clicked, this, [this](bool on) {
        m_settings.balloon = on;
        AlignView();
    });
    connect(SpinEdit2, &QSpinBox::valueChanged, this, [this](int value) {
        if (!m_loading)
            m_settings.balloon_time = value;
    });
    connect(Button33, &QPushButton::clicked, this, &TForm_settings::Button33Click);
    connect(CheckBox4, &QCheckBox::clicked, this, [this](bool on) { m_settings.remove_finished = on; });
    connect(chkDesktopNotifications, &QCheckBox::clicked, this,
            [this](bool on) { m_settings.desktop_notifications = on; });

    connect(Button72, &QPushButton::clicked, this, &TForm_settings::Button72Click);
}

void TForm_settings::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored. Reloading then would throw the user back to the first page.
    if (!event->spontaneous())
        FormShow();
}

void TForm_settings::FormShow()
{
    // The texts have to be set first, because the menu entries below are copies of the page
    // titles.
    ApplyTexts();
    VSTLeftMenu->clear();
    for (int page = 0; page < PageControl2->count(); ++page) {
        const QString title = PageControl2->widget(page)->windowTitle();
        auto *node = new QTreeWidgetItem(VSTLeftMenu, {title});
        node->setData(0, RecRole, QVariant::fromValue(page));
        // Index 1 is the "Misc" page from the constructor, the one top entry with children: one
        // for each page of PageControl4. The menu ends up with five top entries and two child
        // entries.
        if (page == 1) {
            for (int child = 0; child < PageControl4->count(); ++child) {
                auto *sub = new QTreeWidgetItem(node, {PageControl4->widget(child)->windowTitle()});
                sub->setData(0, RecRole, QVariant::fromValue(child));
            }
            node->setExpanded(true);
        }
    }
    // Selecting the entry already runs VSTLeftMenuChange. The explicit calls after it also reset
    // the tabs of PageControl3, which the menu does not control.
    VSTLeftMenu->setCurrentItem(VSTLeftMenu->topLevelItem(0));
    PageControl2->setCurrentIndex(0);
    PageControl3->setCurrentIndex(0);
    PageControl4->setCurrentIndex(0);
    LoadControls();
}

void TForm_settings::ApplyTexts()
{
    TranslateForm(*this, SettingsDialogTranslation());
}

void TForm_settings::ShowPasswordPlace()
{
    using Keyring = KeyringPasswords::Keyring;
    SettingsStore *store = m_hooks.settingsStore ? m_hooks.settingsStore() : nullptr;
    if (store && !m_keyringWatch)
        m_keyringWatch =
            connect(&store->Passwords(), &KeyringPasswords::stateChanged, this, &TForm_settings::ShowPasswordPlace);
    const Keyring keyring = store ? store->Passwords().KeyringState() : Keyring::None;
    // Curl sends a proxy password only with a user name, and only then is it looked for in the keyring.
    const bool proxyInFile = !m_settings.proxy_pass.isEmpty() && m_settings.proxy_name.isEmpty();
    // Until the keyring's first answer nothing is claimed.
    lblPassKeyring->setVisible(keyring == Keyring::Answers && !proxyInFile);
    lblPassProxyFile->setVisible(keyring == Keyring::Answers && proxyInFile);
    lblPassNoAnswer->setVisible(keyring == Keyring::Fails);
    lblPassFile->setVisible(keyring == Keyring::None);
}

void TForm_settings::LoadControls()
{
    m_loading = true;
    // Qt's setChecked and setText are no user changes: nothing below writes a setting.
    ComboBox1->clear();
    ComboBox1->addItems(SendBufferTable());
    ComboBox1->setCurrentIndex(m_settings.buffer >= 0 && m_settings.buffer < ComboBox1->count() ? int(m_settings.buffer)
                                                                                                : -1);
    LabeledEdit66->setText(QString::number(m_settings.timeout / 1000));
    LabeledEdit75->setText(QString::number(m_settings.pokusy_max));

    TntCheckBox7->setChecked(m_settings.proxy_enabled);
    LabeledEdit1->setText(m_settings.proxy_server);
    Edit2->setText(m_settings.proxy_port);
    LabeledEdit2->setText(m_settings.proxy_name);
    LabeledEdit3->setText(m_settings.proxy_pass.isEmpty() ? QString() : MaskedPassword);
    ShowPasswordPlace();
    AlignProxyPort();
    ComboBox6->setCurrentIndex(
        m_settings.proxy_type >= 0 && m_settings.proxy_type < ComboBox6->count() ? int(m_settings.proxy_type) : -1);

    m_integration->LoadStartupBoxes();
    CheckBox28->setChecked(m_settings.nahravat_start);
    CheckBox6->setChecked(m_settings.single);
    chkPreventSleep->setChecked(m_settings.prevent_sleep);
    chkPauseMetered->setChecked(m_settings.pause_metered);
    chkSaveCompleted->setChecked(m_settings.PreserveFinished);

    CheckBox20->setChecked(m_settings.planovac);
    CheckBox9->setChecked(m_settings.planovac_s);
    CheckBox10->setChecked(m_settings.planovac_e);
    CheckBox21->setChecked(m_settings.planovac_ukoncit);
    MaskEdit1->setText(m_settings.planovac_start);
    MaskEdit2->setText(m_settings.planovac_end);
    AlignScheduler();

    CheckBox7->setChecked(m_settings.upozorneni);
    CheckBox8->setChecked(m_settings.upozorneni_zvuk);
    SpinEdit1->setValue(int(std::clamp<qint64>(m_settings.upozorneni_cas, 1, 20)));
    CheckBox22->setChecked(m_settings.balloon);
    SpinEdit2->setValue(int(std::clamp<qint64>(m_settings.balloon_time, 1, 20)));
    CheckBox4->setChecked(m_settings.remove_finished);
    chkDesktopNotifications->setChecked(m_settings.desktop_notifications);
    AlignView();
    m_loading = false;
}

void TForm_settings::AlignScheduler()
{
    const bool on = CheckBox20->isChecked();
    // The element type is spelled out because the list mixes line edits and check boxes, for which
    // the compiler cannot deduce a common pointer type. CheckBox20 is left out, or the scheduler
    // could not be switched on again.
    for (QWidget *w : std::initializer_list<QWidget *>{MaskEdit1, MaskEdit2, CheckBox21, CheckBox9, CheckBox10})
        w->setEnabled(on);
}

// Two independent groups: CheckBox7 rules the alert for the finished queue and CheckBox22 the one
// for every file. Disabled controls keep their values.
void TForm_settings::AlignView()
{
    CheckBox8->setEnabled(CheckBox7->isChecked());
    SpinEdit1->setEnabled(CheckBox7->isChecked());
    Button12->setEnabled(CheckBox7->isChecked());
    SpinEdit2->setEnabled(CheckBox22->isChecked());
    Button33->setEnabled(CheckBox22->isChecked());
}

// Stores a time only once it is complete and valid; until then the setting keeps its last good
// value.
void TForm_settings::TimeFieldChange(QLineEdit *field, QString &setting)
{
    // The displayed text keeps "_" in places not filled yet, so hours stay at positions 0 and 1
    // and minutes at 3 and 4. From "12:3_" come "12" and "3_", and the second part is not all
    // digits. text() would drop the blanks and shift the positions.
    const QString text = field->displayText();
    const QString hours = text.mid(0, 2);
    const QString minutes = text.mid(3, 2);
    if (!IsAllDigits(hours) || !IsAllDigits(minutes))
        return; // still being typed
    // The input mask admits any digit, so the range is checked here: "23:59" is the latest time
    // accepted, and "24:00" brings the message.
    if (hours.toInt() > 23 || minutes.toInt() > 59) {
        Prompt().showError(InvalidTime, windowTitle());
        return;
    }
    setting = hours + u':' + minutes;
}

// Selects a top entry, or one of its children when miscPage is not negative: SelectPage(1, 1)
// opens the shell menu page. The menu is filled in FormShow, so call this after the dialog is
// shown; with no matching entry the selection stays as it is.
void TForm_settings::SelectPage(int page, int miscPage)
{
    QTreeWidgetItem *node = VSTLeftMenu->topLevelItem(page);
    if (node && miscPage >= 0)
        node = node->child(miscPage);
    if (node)
        VSTLeftMenu->setCurrentItem(node);
}

void TForm_settings::VSTLeftMenuChange()
{
    QTreeWidgetItem *node = VSTLeftMenu->currentItem();
    if (!node)
        return;
    // For a child entry the inner page is set before the outer one, so the outer page appears with
    // the right content. The outer index comes from the parent's position in the menu, which
    // matches the page order because FormShow adds one entry for each page.
    if (QTreeWidgetItem *parent = node->parent()) {
        PageControl4->setCurrentIndex(node->data(0, RecRole).toInt());
        PageControl2->setCurrentIndex(VSTLeftMenu->indexOfTopLevelItem(parent));
    } else {
        PageControl2->setCurrentIndex(VSTLeftMenu->indexOfTopLevelItem(node));
        // A top entry with children has no page of its own, so it opens the first child page.
        if (node->childCount() > 0)
            PageControl4->setCurrentIndex(0);
    }
    // The folders and their states are worked out each time the page is reached through the menu,
    // not once at showing.
    if (PageControl2->currentWidget() == TabSheet39)
        TabSheet39Show();
}

bool TForm_settings::eventFilter(QObject *watched, QEvent *event)
{
    // Dragging along the menu with the left button held switches pages.
    if (watched == VSTLeftMenu->viewport() && event->type() == QEvent::MouseMove) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->buttons() & Qt::LeftButton) {
            // The filter sits on the viewport, so the mouse position is already in the coordinates
            // itemAt expects. Below the last entry it returns null and the page stays.
            if (QTreeWidgetItem *node = VSTLeftMenu->itemAt(mouse->position().toPoint())) {
                VSTLeftMenu->setCurrentItem(node);
                VSTLeftMenu->setFocus();
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TForm_settings::TabSheet39Show()
{
    const QString fileName = SettingsFileName();
    SettingsStore *store = m_hooks.settingsStore ? m_hooks.settingsStore() : nullptr;
    // Ends in "/" so that it can be compared directly with the folders in the labels. It stays
    // empty without a store or a file path, and then no radio button is ticked.
    const QString current =
        store && !store->FilePath().isEmpty() ? QFileInfo(store->FilePath()).absolutePath() + u'/' : QString();
    // Gives the folder to offer below a base, which has to end in "/". The base "/x/data/" becomes
    // "/x/data/VidobranaUploader/", unless the settings lie directly in "/x/data/"; then the base
    // itself is offered, so that the current place can be recognised and ticked.
    auto candidate = [&current](const QString &base) {
        if (base.isEmpty())
            return QString();
        return base == current ? base : base + QStringLiteral("VidobranaUploader/");
    };
    lblDirProgram->setText(GetKnownFolder(KnownFolder::ProgramFolder));
    lblDirLocal->setText(candidate(GetKnownFolder(KnownFolder::LocalAppData)));
    lblDirCommon->setText(candidate(CommonDataFolder()));
    for (auto [radio, label] : {std::pair{RadioButton8, lblDirProgram}, std::pair{RadioButton9, lblDirLocal},
                                std::pair{RadioButton10, lblDirCommon}}) {
        const QString folder = label->text();
        // Qt does not let the ticked button of an exclusive group be cleared by setChecked(false).
        // Exclusiveness is lifted for the moment so that a tick from an earlier visit can go and
        // all three may end up clear.
        radio->setAutoExclusive(false);
        radio->setChecked(!folder.isEmpty() && folder == current);
        radio->setAutoExclusive(true);
        // Showing the page only looks: a folder the test had to make is taken away again.
        radio->setEnabled(!folder.isEmpty() && TestSettingsFile(folder + fileName, false, false));
    }
}

void TForm_settings::Button72Click()
{
    SettingsStore *store = m_hooks.settingsStore ? m_hooks.settingsStore() : nullptr;
    if (!store)
        return;
    for (auto [radio, label] : {std::pair{RadioButton8, lblDirProgram}, std::pair{RadioButton9, lblDirLocal},
                                std::pair{RadioButton10, lblDirCommon}}) {
        if (radio->isEnabled() && radio->isChecked()) {
            const QString target = label->text() + SettingsFileName();
            const QString readFirst = SettingsFileReadFirst(label->text(), SettingsFileName(), store->FilePath());
            if (target != store->FilePath() && readFirst != target) {
                // Moved there, the settings would be lost: the next start would not read them.
                Prompt().showError(readFirst.isEmpty()
                                       ? QStringLiteral("Settings cannot be moved to this folder: the program "
                                                        "does not look for them there when it starts.\r\n\r\n") +
                                             label->text()
                                       : QStringLiteral("Settings cannot be moved to this folder: at the next start "
                                                        "the program would read another settings file "
                                                        "first.\r\n\r\n") +
                                             readFirst,
                                   windowTitle());
                return;
            }
            store->SetMoveTarget(target);
            break;
        }
    }
    if (!close())
        return;
    if (m_hooks.closeMainWindow)
        m_hooks.closeMainWindow();
}

void TForm_settings::Button1Click()
{
    close();
}

void TForm_settings::Button12Click()
{
    // The time comes from m_settings, which the arrows of SpinEdit1 update at once, so a new
    // display time can be tried without closing the dialog.
    if (m_hooks.showAlert)
        m_hooks.showAlert(QStringLiteral("Upload completed"), 2, int(m_settings.upozorneni_cas));
}

void TForm_settings::Button33Click()
{
    if (m_hooks.showAlert)
        m_hooks.showAlert(QStringLiteral("preview: file.rar"), 0, int(m_settings.balloon_time));
}

void TForm_settings::keyPressEvent(QKeyEvent *event)
{
    // QDialog would answer Escape with reject(). Going through close() gives it the same path as
    // the OK button, including closeEvent and FormClose.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TForm_settings::AlignProxyPort()
{
    lblProxyPortInvalid->setVisible(ProxyPortWrong());
}

bool TForm_settings::ProxyPortWrong() const
{
    // Without a server no proxy is used, whatever the port says.
    const QString &port = m_settings.proxy_port;
    if (port.trimmed().isEmpty() && ServerNamesPort(m_settings.proxy_server))
        return false;
    return m_settings.proxy_enabled && !m_settings.proxy_server.trimmed().isEmpty() && !IsProxyPort(port);
}

bool TForm_settings::RefuseProxyPort()
{
    if (!ProxyPortWrong())
        return false;
    AlignProxyPort();
    if (QWidget *connection = findChild<QWidget *>(QStringLiteral("TabSheetConnection")))
        SelectPage(PageControl2->indexOf(connection), -1);
    PageControl3->setCurrentWidget(Edit2->parentWidget());
    Edit2->setFocus();
    Edit2->selectAll();
    Prompt().showError(lblProxyPortInvalid->text(), windowTitle());
    return true;
}

void TForm_settings::closeEvent(QCloseEvent *event)
{
    if (RefuseProxyPort()) {
        event->ignore();
        return;
    }
    FormClose();
    QDialog::closeEvent(event);
}

// The handlers of the time fields and of the start and stop boxes only store their values. This
// call at closing lets the hook act again after such edits. With the scheduler off nothing is
// needed, since the click on CheckBox20 has already passed false.
void TForm_settings::FormClose()
{
    if (m_settings.planovac && m_hooks.enableTimeWindow)
        m_hooks.enableTimeWindow(true);
}
