#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QAction;
class QMenu;
class QTimer;
class QTreeWidget;
class HoverImage;

// The small list in the bottom-right corner of the screen that tells about finished and failed
// uploads and the end of the queue. At most ten lines show at once; the others wait in order. A
// line goes when its time is up, but not while the pointer rests on the window. The window never
// takes the focus and has no taskbar entry.
class TfrmAlertWindow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmAlertWindow)

public:
    static constexpr int MaxVisible = 10;
    static constexpr int LineHeight = 22;
    static constexpr int WindowWidth = 200;

    struct TItem
    {
        QString text;
        QString link;
        qint64 shownAt = 0; // monotonic ms
        int duration = 0;   // seconds
        int kind = 0;       // 0 success, 1 failure, 2 information
    };

    explicit TfrmAlertWindow(QWidget *parent = nullptr);
    ~TfrmAlertWindow() override;

    void ShowAlert(const QString &text, const QString &link, int kind, int seconds);

    // Monotonic milliseconds, 64 bits wide so that expiry never wraps.
    void SetClock(std::function<qint64()> now);
    // Whether the pointer rests on the window; the cursor position by default.
    void SetPointerProbe(std::function<bool()> inside);

    int VisibleCount() const { return m_visibleCount; }
    const QList<TItem> &Items() const { return m_items; }

    QTreeWidget *vstList = nullptr;
    QWidget *pnlBottom = nullptr;
    HoverImage *imgSettings = nullptr;
    HoverImage *imgClose = nullptr;
    QTimer *tmrUpdate = nullptr;
    QMenu *pmList = nullptr;
    QAction *mniCopyLink = nullptr;

public slots:
    void tmrUpdateTimer();
    void imgCloseClick();
    void mniCopyLinkClick();

private:
    void FillList();
    void LayOut();
    bool PointerInside() const;

    QList<TItem> m_items;
    int m_visibleCount = 0;
    bool m_inTimer = false;
    std::function<qint64()> m_now;
    std::function<bool()> m_pointerInside;
};
