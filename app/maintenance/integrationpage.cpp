/*
 * Builds the shell menu page, carries out its buttons, and reads and writes the autostart entry
 * through two check boxes handed in from another page. The buttons call their slots with true to
 * create and false to remove; the slots pass the program path to the platform functions and log
 * the error text when one fails. The advanced menu goes further: it changes a record, runs a
 * helper program through RunAndWait and tells the user the outcome. AttachStartupBoxes has to come
 * before LoadStartupBoxes, which does nothing without the boxes.
 */
#include "maintenance/integrationpage.h"

#include "core/errorlog.h"
#include "core/userprompt.h"
#include "platform/desktopintegration.h"
#include "platform/installlocation.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString Caption = QStringLiteral("Vidobrana Uploader");

} // namespace

DesktopIntegrationPage::DesktopIntegrationPage(QWidget *parent)
    : QWidget(parent)
    , m_programPath(QCoreApplication::applicationFilePath())
{
    setObjectName(QStringLiteral("TabSheetShell"));
    setWindowTitle(QStringLiteral("Shell context menu"));
    auto *layout = new QVBoxLayout(this);

    auto *advanced = new QGroupBox(QStringLiteral(" Advanced shell context menu "), this);
    advanced->setObjectName(QStringLiteral("GroupBox13"));
    auto *advancedLayout = new QGridLayout(advanced);
    lblAdvanced = new QLabel(
        QStringLiteral("The menu is added for your user account only; no admin privileges are needed."), advanced);
    lblAdvanced->setObjectName(QStringLiteral("Label71"));
    lblAdvanced->setWordWrap(true);
    Button13 = new QPushButton(QStringLiteral("Create"), advanced);
    Button13->setObjectName(QStringLiteral("Button13"));
    Button14 = new QPushButton(QStringLiteral("Remove"), advanced);
    Button14->setObjectName(QStringLiteral("Button14"));
    advancedLayout->addWidget(lblAdvanced, 0, 0, 1, 3);
    advancedLayout->addWidget(Button13, 1, 1);
    advancedLayout->addWidget(Button14, 1, 2);
    // The empty first column takes the spare width, which pushes both buttons to the right.
    advancedLayout->setColumnStretch(0, 1);

    auto *simple = new QGroupBox(QStringLiteral(" Simple shell context menu "), this);
    simple->setObjectName(QStringLiteral("GroupBox38"));
    auto *simpleLayout = new QGridLayout(simple);
    lblSimple = new QLabel(QStringLiteral("Windows shell context menu"), simple);
    lblSimple->setObjectName(QStringLiteral("Label104"));
    Button106 = new QPushButton(QStringLiteral("Create"), simple);
    Button106->setObjectName(QStringLiteral("Button106"));
    Button107 = new QPushButton(QStringLiteral("Delete"), simple);
    Button107->setObjectName(QStringLiteral("Button107"));
    Label5 = new QLabel(QStringLiteral("Icon in the Send To menu"), simple);
    Label5->setObjectName(QStringLiteral("Label5"));
    Button37 = new QPushButton(QStringLiteral("Create"), simple);
    Button37->setObjectName(QStringLiteral("Button37"));
    Button38 = new QPushButton(QStringLiteral("Delete"), simple);
    Button38->setObjectName(QStringLiteral("Button38"));
    simpleLayout->addWidget(lblSimple, 0, 0);
    simpleLayout->addWidget(Button106, 0, 1);
    simpleLayout->addWidget(Button107, 0, 2);
    simpleLayout->addWidget(Label5, 1, 0);
    simpleLayout->addWidget(Button37, 1, 1);
    simpleLayout->addWidget(Button38, 1, 2);
    simpleLayout->setColumnStretch(0, 1);

    layout->addWidget(advanced);
    layout->addWidget(simple);
    layout->addStretch(1);

    connect(Button13, &QPushButton::clicked, this, [this] { SetShellExtension(true); });
    connect(Button14, &QPushButton::clicked, this, [this] { SetShellExtension(false); });
    connect(Button106, &QPushButton::clicked, this, [this] { SetSimpleShellVerbClick(true); });
    connect(Button107, &QPushButton::clicked, this, [this] { SetSimpleShellVerbClick(false); });
    connect(Button37, &QPushButton::clicked, this, [this] { SetSendToShortcutClick(true); });
    connect(Button38, &QPushButton::clicked, this, [this] { SetSendToShortcutClick(false); });
}

DesktopIntegrationPage::~DesktopIntegrationPage() = default;

void DesktopIntegrationPage::AttachStartupBoxes(QCheckBox *runAtStart, QCheckBox *minimized)
{
    m_runAtStart = runAtStart;
    m_minimized = minimized;
    // The clicked signal comes from the user's action and not from setChecked, so LoadStartupBoxes
    // can set the boxes without the entry being written back.
    connect(runAtStart, &QCheckBox::clicked, this, &DesktopIntegrationPage::CheckBox12Click);
    connect(minimized, &QCheckBox::clicked, this, &DesktopIntegrationPage::CheckBox12Click);
}

void DesktopIntegrationPage::LoadStartupBoxes()
{
    if (!m_runAtStart || !m_minimized)
        return;
    const AutostartState state = ReadAutostart(m_programPath);
    // Three states are spread over two boxes: Off clears both, On ticks the first, Minimized ticks
    // both.
    m_runAtStart->setChecked(state != AutostartState::Off);
    m_minimized->setChecked(state == AutostartState::Minimized);
}

void DesktopIntegrationPage::CheckBox12Click()
{
    if (!m_runAtStart || !m_minimized)
        return;
    // The second box counts only while the first is ticked: with the first clear and the second
    // ticked, Off is written.
    const AutostartState state = !m_runAtStart->isChecked() ? AutostartState::Off
                                 : m_minimized->isChecked() ? AutostartState::Minimized
                                                            : AutostartState::On;
    QString error;
    if (!WriteAutostart(m_programPath, state, &error))
        AddLogLine(error);
}

// Waits in a local event loop, so the call returns only after the process has ended while windows
// still repaint and react. Other slots can therefore run before it returns, and a caller has to
// guard against being entered again.
int DesktopIntegrationPage::RunAndWait(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    QEventLoop loop;
    connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // QProcess emits no finished signal for a program that failed to start, so this handler has to
    // end the loop in that case. An error during which the process goes on running leaves the loop
    // alone.
    connect(&process, &QProcess::errorOccurred, &loop, [&loop, &process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart || process.state() == QProcess::NotRunning)
            loop.quit();
    });
    process.start(program, arguments);
    // A start that failed at once has already called quit, which has no effect on a loop that is
    // not running yet. Entering the loop then would wait forever.
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    // A crash or a failed start leaves no usable exit code, so both become 31. A program that
    // itself exits with 31 looks the same to the caller.
    if (process.state() != QProcess::NotRunning || process.exitStatus() != QProcess::NormalExit ||
        process.error() == QProcess::FailedToStart)
        return 31;
    return process.exitCode();
}

void DesktopIntegrationPage::SetShellExtension(bool registerIt)
{
    const QString helper =
        HelperProgramPath(QStringLiteral("VidobranaUploaderShell"), QFileInfo(m_programPath).absolutePath());
    if (helper.isEmpty())
        return;
    // The record first: when it cannot be changed the menu stays as it is, and when the helper fails
    // the record goes back to what it said, so a reported failure changed nothing.
    const QString before = ReadRegisteredProgramPath();
    QString error;
    bool done = registerIt ? WriteRegisteredProgramPath(m_programPath, &error) : RemoveRegisteredProgramPath(&error);
    if (done) {
        // A second run while one is going would race on the same files.
        Button13->setEnabled(false);
        Button14->setEnabled(false);
        // Only exit code 0 counts as success, so the 31 from RunAndWait takes the failure path
        // like any other code.
        done = RunAndWait(helper, {registerIt ? QStringLiteral("--register") : QStringLiteral("--unregister")}) == 0;
        Button13->setEnabled(true);
        Button14->setEnabled(true);
        // Runs only after the helper failed. An empty earlier path is treated as no record, so
        // undoing means removing the new one; otherwise the old path is written back. The log gets
        // a line only when this undoing fails too.
        if (!done &&
            !(before.isEmpty() ? RemoveRegisteredProgramPath(&error) : WriteRegisteredProgramPath(before, &error)))
            AddLogLine(error);
    } else {
        AddLogLine(error);
    }
    if (!done) {
        Prompt().showError(registerIt ? QStringLiteral("Failed to create context menu")
                                      : QStringLiteral("Failed to remove context menu"),
                           Caption);
        return;
    }
    Prompt().showInfo(registerIt ? QStringLiteral("Context menu created") : QStringLiteral("Context menu removed"),
                      Caption);
}

// A failure goes to the log alone; unlike SetShellExtension, no message is shown in either case.
void DesktopIntegrationPage::SetSimpleShellVerbClick(bool create)
{
    QString error;
    if (!SetSimpleShellVerb(m_programPath, create, &error))
        AddLogLine(error);
}

void DesktopIntegrationPage::SetSendToShortcutClick(bool create)
{
    QString error;
    if (!SetSendToShortcut(m_programPath, create, &error))
        AddLogLine(QStringLiteral("Send To: ") + error);
}
