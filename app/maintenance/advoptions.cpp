/*
 * Builds a small modal window with two hidden panels and runs it for one upload item at a time.
 * ShowFor translates, sizes and places the window, then blocks in exec() until a key or the window
 * system closes it.
 */
#include "maintenance/advoptions.h"

#include "mainwindow/formtranslation.h"

#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

TForm_adv_options::TForm_adv_options(QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("Form_adv_options"));
    setWindowTitle(QStringLiteral("Options"));
    setModal(true);
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel2 = new QFrame(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Panel1);
    layout->addWidget(Panel2);
    Panel1->hide();
    Panel2->hide();
    resize(400, ShownHeight);
}

TForm_adv_options::~TForm_adv_options() = default;

void TForm_adv_options::ShowFor(const QString &path, TUpSoubor *item)
{
    m_path = path;
    m_item = item;
    TranslateForm(*this, OptionsWindowTranslation());
    setFixedHeight(ShownHeight);
    // A hidden parent gives no useful position, so the primary screen is used instead. With no
    // screen the rectangle is null, fails isValid() and the move is skipped.
    const QWidget *owner = parentWidget() && parentWidget()->isVisible() ? parentWidget() : nullptr;
    const QRect area =
        owner ? owner->frameGeometry()
              : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry() : QRect());
    if (area.isValid())
        move(area.center() - QPoint(width() / 2, height() / 2));
    exec();
    // The item belongs to its list and may be deleted later, so the pointer is not kept past
    // exec().
    m_item = nullptr;
}

void TForm_adv_options::keyPressEvent(QKeyEvent *event)
{
    // Escape is taken here before QDialog can reject, so all three keys end with Accepted.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
