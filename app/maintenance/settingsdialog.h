#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class AppSettings;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class SettingsStore;
class DesktopIntegrationPage;

// What the dialog reaches outside itself; every member may be empty.
struct SettingsDialogHooks
{
    // The main window's time-plan timer.
    std::function<void(bool on)> enableTimeWindow;
    // The pop-up notice (kind 0 per file, 2 end of queue) for the given seconds.
    std::function<void(const QString &text, int kind, int seconds)> showAlert;
    // "prevent_sleep" changed: the keep-awake lock is taken or let go at once.
    std::function<void()> keepAwakeChanged;
    // "pause_metered" changed: hold or free the queue at once.
    std::function<void()> meteredPolicyChanged;
    // The settings file of this run (for the settings-directory page).
    std::function<SettingsStore *()> settingsStore;
    // Ends the program through the main window's closing path.
    std::function<void()> closeMainWindow;
};

// One menu node: the caption of the page it stands for and the page's index in its page control.
struct TLeftMenuRec
{
    QString Title;
    int Page = 0;
};

// The settings dialog. It has no Cancel: each control writes its setting the moment the user changes
// it; the file gets them when the settings are saved.
class TForm_settings final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TForm_settings)

public:
    TForm_settings(AppSettings &settings, SettingsDialogHooks hooks, QWidget *parent = nullptr);
    ~TForm_settings() override;

    // The folder shown for the all-users data folder; a test may point it elsewhere.
    static QString CommonDataFolder();

    QTreeWidget *VSTLeftMenu = nullptr;
    QStackedWidget *PageControl2 = nullptr;
    QTabWidget *PageControl3 = nullptr;
    QStackedWidget *PageControl4 = nullptr;
    QPushButton *Button1 = nullptr; // OK

    // HTTP
    QComboBox *ComboBox1 = nullptr;
    QLineEdit *LabeledEdit66 = nullptr;
    QLineEdit *LabeledEdit75 = nullptr;
    QCheckBox *chkPauseMetered = nullptr;
    // HTTP proxy
    QCheckBox *TntCheckBox7 = nullptr;
    QLineEdit *LabeledEdit1 = nullptr;
    QLineEdit *Edit2 = nullptr;
    QLineEdit *LabeledEdit2 = nullptr;
    QLineEdit *LabeledEdit3 = nullptr;
    QLabel *lblPassKeyring = nullptr;
    QLabel *lblPassFile = nullptr;
    QLabel *lblPassNoAnswer = nullptr;
    QLabel *lblPassProxyFile = nullptr;
    QLabel *lblProxyPortInvalid = nullptr; // shown while the proxy is on with a port that is no port
    QComboBox *ComboBox6 = nullptr;
    // Misc
    QCheckBox *CheckBox12 = nullptr;
    QCheckBox *CheckBox13 = nullptr;
    QCheckBox *CheckBox28 = nullptr;
    QCheckBox *CheckBox6 = nullptr;
    QCheckBox *chkPreventSleep = nullptr;
    QCheckBox *chkSaveCompleted = nullptr;
    // Scheduler
    QCheckBox *CheckBox20 = nullptr;
    QCheckBox *CheckBox9 = nullptr;
    QLineEdit *MaskEdit1 = nullptr;
    QCheckBox *CheckBox10 = nullptr;
    QLineEdit *MaskEdit2 = nullptr;
    QCheckBox *CheckBox21 = nullptr;
    // View
    QCheckBox *CheckBox7 = nullptr;
    QCheckBox *CheckBox8 = nullptr;
    QSpinBox *SpinEdit1 = nullptr;
    QPushButton *Button12 = nullptr;
    QCheckBox *CheckBox22 = nullptr;
    QSpinBox *SpinEdit2 = nullptr;
    QPushButton *Button33 = nullptr;
    QCheckBox *CheckBox4 = nullptr;
    QCheckBox *chkDesktopNotifications = nullptr;
    // Settings directory
    QRadioButton *RadioButton8 = nullptr;
    QRadioButton *RadioButton9 = nullptr;
    QRadioButton *RadioButton10 = nullptr;
    QLabel *lblDirProgram = nullptr;
    QLabel *lblDirLocal = nullptr;
    QLabel *lblDirCommon = nullptr;
    QLabel *lblDirWarning = nullptr;
    QPushButton *Button72 = nullptr;

    // The start-up boxes and the "Shell context menu" page.
    DesktopIntegrationPage *Integration() const { return m_integration; }

    // Selects the menu node of a page (for tests and screenshots): a top-level page, or with
    // miscPage >= 0 a page of PageControl4.
    void SelectPage(int page, int miscPage = -1);

public slots:
    void Button1Click();
    void Button12Click();
    void Button33Click();
    void Button72Click();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *CreateConnectionPage();
    QWidget *CreateMiscPage();
    QWidget *CreateSchedulerPage();
    QWidget *CreateViewPage();
    QWidget *CreateDirectoryPage();
    void ConnectControls();
    void ApplyTexts();

    void FormShow();
    void FormClose();
    void AlignProxyPort();
    bool ProxyPortWrong() const;
    // True (with the reason shown and the port field in front) when the dialog must stay open.
    bool RefuseProxyPort();
    void LoadControls();
    // The line on where passwords are kept, as the keyring last answered; asks it without waiting.
    void ShowPasswordPlace();
    void VSTLeftMenuChange();
    void TabSheet39Show();
    void TimeFieldChange(QLineEdit *field, QString &setting);
    void AlignScheduler();
    void AlignView();

    AppSettings &m_settings;
    SettingsDialogHooks m_hooks;
    QMetaObject::Connection m_keyringWatch;
    DesktopIntegrationPage *m_integration = nullptr;
    QWidget *TabSheet39 = nullptr;
    bool m_loading = false;
};
