#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;

// The settings dialog's desktop side: the start-with-the-session boxes of the "Misc" page and the
// "Shell context menu" page with the file-manager menu, the "Open With" entry and the Send To entry.
class DesktopIntegrationPage final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopIntegrationPage)

public:
    explicit DesktopIntegrationPage(QWidget *parent = nullptr);
    ~DesktopIntegrationPage() override;

    // The program the entries start; the running program unless a test sets another.
    void SetProgramPath(const QString &path) { m_programPath = path; }
    QString ProgramPath() const { return m_programPath; }

    // The two start-up boxes live on another page; the page drives them.
    void AttachStartupBoxes(QCheckBox *runAtStart, QCheckBox *minimized);
    // Sets the boxes from the autostart entry without writing anything.
    void LoadStartupBoxes();

    QLabel *lblAdvanced = nullptr;
    QPushButton *Button13 = nullptr; // "Create": the file-manager helper registers its menu entries
    QPushButton *Button14 = nullptr; // "Remove"
    QLabel *lblSimple = nullptr;
    QPushButton *Button106 = nullptr;
    QPushButton *Button107 = nullptr;
    QLabel *Label5 = nullptr;
    QPushButton *Button37 = nullptr;
    QPushButton *Button38 = nullptr;

    // Runs the program and waits while the window keeps working; its exit code, or 31 when it did
    // not start or did not end normally.
    static int RunAndWait(const QString &program, const QStringList &arguments);

public slots:
    void CheckBox12Click();
    void SetShellExtension(bool registerIt);
    void SetSimpleShellVerbClick(bool create);
    void SetSendToShortcutClick(bool create);

private:
    QCheckBox *m_runAtStart = nullptr;
    QCheckBox *m_minimized = nullptr;
    QString m_programPath;
};
