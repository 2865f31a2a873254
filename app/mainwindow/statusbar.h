#pragma once

#include <QLabel>
#include <QStatusBar>
#include <QWidget>

#include <array>

// The main window's five-panel status bar: state text, total speed, bytes sent this run, total
// remaining time and an empty panel that only carries a hint. Panels 1-3 grow with their texts; panel
// 0 takes what is left.
class MainStatusBar final : public QStatusBar
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainStatusBar)

public:
    static constexpr int PanelCount = 5;

    explicit MainStatusBar(QWidget *parent = nullptr);
    ~MainStatusBar() override;

    QString PanelText(int panel) const;
    int PanelWidth(int panel) const;
    QLabel *Panel(int panel) const;
    static QString PanelHint(int panel);

public slots:
    void SetPanelText(int panel, const QString &text);
    // Panel 0, the state messages.
    void SetStateText(const QString &text) { SetPanelText(0, text); }
    void TntFormResize();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    std::array<QLabel *, PanelCount> m_panels{};
};

// pnlBottom under the upload list: the file counts "Celkem", "Hotovo" and "Zbývá".
class UploadCountPanel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UploadCountPanel)

public:
    explicit UploadCountPanel(QWidget *parent = nullptr);
    ~UploadCountPanel() override;

    QLabel *lblTotal = nullptr;
    QLabel *lblDone = nullptr;
    QLabel *lblLeft = nullptr;

public slots:
    void SetCounts(const QString &total, const QString &done, const QString &left);
};
