/*
 * Shows the error log as read-only text, rebuilt in full from ErrorLog() on each refresh. Showing
 * the window refreshes it, and so does each new line while it is visible. A hidden window skips
 * that work and catches up when next shown.
 */
#include "errorlogwindow.h"

#include "core/errorlog.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

TForm_error_log::TForm_error_log(QWidget *parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("Form_error_log"));
    setWindowTitle(QStringLiteral("LOG"));
    resize(600, 400);

    m_memo1 = new QPlainTextEdit(this);
    m_memo1->setObjectName(QStringLiteral("Memo1"));
    m_memo1->setAccessibleName(QStringLiteral("Error log"));
    m_memo1->setReadOnly(true);
    m_memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The memo has the focus, so the window sees its keys first.
    m_memo1->installEventFilter(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_memo1);

    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        // Centres a rectangle of the window's own size, 600 by 400, in the area left free by
        // panels and taskbars.
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }

    // Passing `this` as context ends the connection with the window, so the lambda cannot run on a
    // destroyed object.
    connect(errorLogNotifier(), &ErrorLogNotifier::lineAdded, this, [this] {
        if (isVisible())
            refill();
    });
}

TForm_error_log::~TForm_error_log() = default;

void TForm_error_log::FormShow()
{
    refill();
}

void TForm_error_log::refill()
{
    // The text must be set before scrolling, because the scroll bar's maximum depends on the new
    // line count.
    m_memo1->setPlainText(ErrorLog().join(u'\n'));
    // The newest line is the one the reader is after.
    m_memo1->verticalScrollBar()->setValue(m_memo1->verticalScrollBar()->maximum());
}

void TForm_error_log::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    FormShow();
}

void TForm_error_log::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TForm_error_log::eventFilter(QObject *watched, QEvent *event)
{
    // The type test comes first because the cast is valid only for key events.
    if (watched == m_memo1 && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        close();
        // True keeps Escape from the memo; other keys still reach it, so scrolling and copying
        // work.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
