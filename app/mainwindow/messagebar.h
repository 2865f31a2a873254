#pragma once

#include <QFrame>
#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QTimer;
class QToolButton;
class QVBoxLayout;

// One coloured strip under the toolbar: a centred bold text, an acknowledge button (kinds 1 to 3)
// and a close button. Kind 0 is a message of the service, 1 the update offer, 2 missing libraries,
// 3 a request for a problem report.
class MessageBar final : public QFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MessageBar)

public:
    static constexpr int BarHeight = 27;

    MessageBar(const QString &text, int kind, QWidget *parent = nullptr);
    ~MessageBar() override;

    int Kind() const { return m_kind; }
    QString Text() const;
    // Null for kind 0.
    QToolButton *btnUpdTick() const { return m_tick; }
    QToolButton *btnUpdCross() const { return m_cross; }
    // The timer that closes the bar by itself; null when the bar stays until closed.
    QTimer *CloseTimer() const { return m_closeTimer; }
    void StartCloseTimer(int milliseconds);

signals:
    void acknowledged(MessageBar *bar);
    void closeRequested(MessageBar *bar);

private:
    int m_kind;
    QLabel *m_label = nullptr;
    QToolButton *m_tick = nullptr;
    QToolButton *m_cross = nullptr;
    QTimer *m_closeTimer = nullptr;
};

// The stack of message bars: at most six at once and one per kind above 0; the newest sits right
// under the toolbar.
class MessageBarArea final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MessageBarArea)

public:
    static constexpr int MaxBars = 6;

    explicit MessageBarArea(QWidget *parent = nullptr);
    ~MessageBarArea() override;

    // The new bar, or null when the request was dropped (limit reached or kind already shown).
    MessageBar *ShowMessageBar(const QString &text, int kind, int seconds);
    void CloseBar(MessageBar *bar);

    int OpenBarCount() const { return int(m_bars.size()); }
    QList<int> OpenKinds() const { return m_openKinds; }
    // Top to bottom.
    QList<MessageBar *> Bars() const;
    // Length of one second of a bar's own close timer (tests shorten it).
    void SetMsPerSecond(int milliseconds) { m_msPerSecond = milliseconds; }

signals:
    // The acknowledge button of the update offer: run the update command.
    void updateRequested();
    // The acknowledge button of a problem-report bar (kind 3): open the report.
    void problemReportRequested();
    void openBarCountChanged(int count);

private:
    void Acknowledge(MessageBar *bar);

    QVBoxLayout *m_layout = nullptr;
    QList<MessageBar *> m_bars;
    QList<int> m_openKinds;
    int m_msPerSecond = 1000;
};
