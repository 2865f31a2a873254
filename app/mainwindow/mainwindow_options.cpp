#include "mainwindow.h"

#include "core/scheduler.h"
#include "core/settings.h"
#include "core/uploadmodel.h"
#include "maintenance/advoptions.h"
#include "maintenance/settingsdialog.h"
#include "mainwindow/mainwindow_scheduler.h"
#include "mainwindow/mainwindow_sleep.h"

#include <QTimer>

TForm_settings &TForm_main::SettingsDialog()
{
    if (!m_settingsDialog) {
        SettingsDialogHooks hooks;
        UploadScheduler *scheduler = &m_scheduling->Scheduler();
        hooks.enableTimeWindow = [scheduler](bool on) { scheduler->EnableTimeWindow(on); };
        hooks.showAlert = [scheduler](const QString &text, int kind, int seconds) {
            emit scheduler->alertWanted(text, QString(), kind, seconds);
        };
        hooks.keepAwakeChanged = [scheduler] { scheduler->UpdateKeepAwake(); };
        hooks.meteredPolicyChanged = [this] { m_metered->Apply(); };
        hooks.settingsStore = [this] { return &SettingsFile(); };
        // After the dialog's own loop has ended.
        hooks.closeMainWindow = [this] { QTimer::singleShot(0, this, &QWidget::close); };
        m_settingsDialog = new TForm_settings(Settings(), std::move(hooks), this);
    }
    return *m_settingsDialog;
}

TForm_adv_options &TForm_main::OptionsWindow()
{
    if (!m_optionsWindow)
        m_optionsWindow = new TForm_adv_options(this);
    return *m_optionsWindow;
}

void TForm_main::Nastaven1Click()
{
    SettingsDialog().exec();
    SettingsFile().OfferPasswords();
}

void TForm_main::ItemOptionsCreated(TUpSoubor *item)
{
    if (!Settings().adv_settings || !item || m_optionsOpen)
        return;
    // Stays set while ShowFor runs, so another item created meanwhile does not open the window a
    // second time.
    m_optionsOpen = true;
    OptionsWindow().ShowFor(item->Path, item);
    m_optionsOpen = false;
    if (!m_waitingIntakes.isEmpty())
        QTimer::singleShot(0, this, &TForm_main::RunWaitingIntakes);
}

void TForm_main::RunIntake(std::function<void()> intake)
{
    if (m_optionsOpen || !m_waitingIntakes.isEmpty()) {
        m_waitingIntakes.append(WaitingIntake{0, std::move(intake)});
        return;
    }
    intake();
}

void TForm_main::RunWaitingIntakes()
{
    // A listing still away holds the intakes that came after it.
    while (!m_waitingIntakes.isEmpty() && !m_optionsOpen && m_waitingIntakes.first().run)
        m_waitingIntakes.takeFirst().run();
}
