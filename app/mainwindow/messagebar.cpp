/*
 * Builds the coloured message strips and the area that stacks them. ShowMessageBar creates a bar
 * and links its signals; a bar never removes itself, it only asks through closeRequested or
 * acknowledged. Both requests end in CloseBar, which keeps m_bars, m_openKinds and the layout in
 * step. Each bar added or removed is announced through openBarCountChanged once the lists are up
 * to date.
 */
#include "mainwindow/messagebar.h"

#include "mainwindow/plaintext.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <limits>

namespace {

// Kind 3 has no case of its own and so shares the default blue with kind 0.
QColor BarColour(int kind)
{
    switch (kind) {
    case 1:
        return QColor(255, 244, 196); // update offer
    case 2:
        return QColor(255, 214, 208); // missing libraries
    default:
        return QColor(214, 232, 255); // the service's message
    }
}

// The fallback character appears only when the style has no icon for the picture. The hint doubles
// as the accessible name, since the button shows no words.
QToolButton *MakeButton(QWidget *parent, QStyle::StandardPixmap picture, const QString &fallback, const QString &name,
                        const QString &hint)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setFixedSize(21, 21);
    button->setToolTip(hint);
    button->setAccessibleName(hint);
    const QIcon icon = parent->style()->standardIcon(picture, nullptr, parent);
    if (icon.isNull())
        button->setText(fallback);
    else
        button->setIcon(icon);
    return button;
}

} // namespace

MessageBar::MessageBar(const QString &text, int kind, QWidget *parent)
    : QFrame(parent)
    , m_kind(kind)
{
    setObjectName(QStringLiteral("pnlMessageBar"));
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    setFixedHeight(BarHeight);
    // Without this a child widget leaves its background to the parent, and the Window colour set
    // below would not show.
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, BarColour(kind));
    // The backgrounds are fixed pale colours, so the text colour is fixed too; a dark theme's
    // light text would be hard to read on them.
    colours.setColor(QPalette::WindowText, Qt::black);
    setPalette(colours);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 2, 0);
    row->setSpacing(2);

    m_label = new QLabel(text, this);
    m_label->setObjectName(QStringLiteral("lblMessage"));
    m_label->setAlignment(Qt::AlignCenter);
    // The label's default format would guess, and render text that looks like markup as rich text.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setToolTip(PlainToolTip(text));
    QFont bold = m_label->font();
    bold.setBold(true);
    m_label->setFont(bold);
    // A long text must not widen the window.
    m_label->setMinimumWidth(1);
    // Ignored makes the layout disregard the width the text asks for; the stretch of 1 then gives
    // the label whatever the buttons leave over.
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_label, 1);

    // For any other kind m_tick stays null, so callers of btnUpdTick must expect that.
    if (kind >= 1 && kind <= 3) {
        m_tick = MakeButton(this, QStyle::SP_DialogApplyButton, QStringLiteral("\u2713"), QStringLiteral("btnUpdTick"),
                            kind == 1   ? QStringLiteral("Update")
                            : kind == 3 ? QStringLiteral("Report")
                                        : QStringLiteral("OK"));
        connect(m_tick, &QToolButton::clicked, this, [this] { emit acknowledged(this); });
        row->addWidget(m_tick);
    }
    m_cross = MakeButton(this, QStyle::SP_TitleBarCloseButton, QStringLiteral("\u2715"), QStringLiteral("btnUpdCross"),
                         QStringLiteral("Close"));
    connect(m_cross, &QToolButton::clicked, this, [this] { emit closeRequested(this); });
    row->addWidget(m_cross);
}

MessageBar::~MessageBar() = default;

QString MessageBar::Text() const
{
    return m_label->text();
}

void MessageBar::StartCloseTimer(int milliseconds)
{
    // The timer is a child of the bar and is destroyed with it.
    m_closeTimer = new QTimer(this);
    m_closeTimer->setSingleShot(true);
    connect(m_closeTimer, &QTimer::timeout, this, [this] { emit closeRequested(this); });
    m_closeTimer->start(milliseconds);
}

MessageBarArea::MessageBarArea(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("MessageBars"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

MessageBarArea::~MessageBarArea() = default;

MessageBar *MessageBarArea::ShowMessageBar(const QString &text, int kind, int seconds)
{
    // Both refusals come before anything is created, so a dropped request leaves no trace and
    // emits no signal.
    if (m_bars.size() >= MaxBars)
        return nullptr;
    // Kind 0 is not recorded, so several such messages can be open together.
    if (kind > 0) {
        if (m_openKinds.contains(kind))
            return nullptr;
        m_openKinds.append(kind);
    }
    auto *bar = new MessageBar(text, kind, this);
    connect(bar, &MessageBar::closeRequested, this, &MessageBarArea::CloseBar);
    connect(bar, &MessageBar::acknowledged, this, &MessageBarArea::Acknowledge);
    // The layout holds the newest bar first, while m_bars holds the oldest first.
    m_layout->insertWidget(0, bar);
    m_bars.append(bar);
    // Zero or negative seconds mean no timer. The product is computed in 64 bits and capped:
    // 3000000 seconds at 1000 ms would be 3000000000, more than an int holds, and becomes
    // 2147483647.
    if (seconds > 0)
        bar->StartCloseTimer(int(qMin<qint64>(qint64(seconds) * m_msPerSecond, std::numeric_limits<int>::max())));
    bar->show();
    emit openBarCountChanged(int(m_bars.size()));
    return bar;
}

void MessageBarArea::CloseBar(MessageBar *bar)
{
    // The close button and the timer may both ask; only the first one counts.
    if (!bar || !m_bars.removeOne(bar))
        return;
    // Releases the kind, so that a new bar of it can be shown again.
    if (bar->Kind() > 0)
        m_openKinds.removeOne(bar->Kind());
    // The bar lives on until the event loop deletes it, and its timer could still fire in that
    // time.
    if (bar->CloseTimer())
        bar->CloseTimer()->stop();
    bar->hide();
    m_layout->removeWidget(bar);
    // Deferred: the bar's own button or timer is still on the call stack.
    bar->deleteLater();
    emit openBarCountChanged(int(m_bars.size()));
}

// Reads the layout and not m_bars, because only the layout has the top-to-bottom order.
QList<MessageBar *> MessageBarArea::Bars() const
{
    QList<MessageBar *> result;
    for (int i = 0; i < m_layout->count(); ++i) {
        if (auto *bar = qobject_cast<MessageBar *>(m_layout->itemAt(i)->widget()))
            result.append(bar);
    }
    return result;
}

// The signal goes out while the bar is still listed. If a receiver closes the bar itself, the
// CloseBar call at the end no longer finds it in m_bars and does nothing.
void MessageBarArea::Acknowledge(MessageBar *bar)
{
    if (!bar || !m_bars.contains(bar))
        return;
    const int kind = bar->Kind();
    if (kind == 1)
        emit updateRequested();
    else if (kind == 3)
        emit problemReportRequested();
    CloseBar(bar);
}
