/*
 * Puts the program's questions, messages and file choices to the user as Qt dialogs parented to
 * m_parent. The four message methods share showBox and differ in icon and buttons, while text
 * entry and file choosing use Qt's static dialog functions. Each call blocks in a nested event
 * loop until the dialog closes, so other events can run before it returns.
 */
#include "widgetprompt.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace {
QString titleOr(const QString &caption)
{
    return caption.isEmpty() ? QApplication::applicationName() : caption;
}

// The texts come from the service and from file names too, so they are never read as HTML.
int showBox(QWidget *parent, QMessageBox::Icon icon, const QString &caption, const QString &text,
            QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, titleOr(caption), text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    return box.exec();
}
} // namespace

bool WidgetPrompt::askYesNo(const QString &text, const QString &caption)
{
    // Escape or closing the box counts as No.
    return showBox(m_parent, QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

void WidgetPrompt::showError(const QString &text, const QString &caption)
{
    showBox(m_parent, QMessageBox::Critical, caption, text, QMessageBox::Ok);
}

void WidgetPrompt::showInfo(const QString &text, const QString &caption)
{
    showBox(m_parent, QMessageBox::Information, caption, text, QMessageBox::Ok);
}

void WidgetPrompt::showWarning(const QString &text, const QString &caption)
{
    showBox(m_parent, QMessageBox::Warning, caption, text, QMessageBox::Ok);
}

bool WidgetPrompt::askText(const QString &caption, const QString &prompt, QString &value)
{
    bool ok = false;
    const QString answer = QInputDialog::getText(m_parent, titleOr(caption), prompt, QLineEdit::Normal, value, &ok);
    // On cancel the caller's value stays as it was; an empty text confirmed with OK does replace
    // it.
    if (ok)
        value = answer;
    return ok;
}

QStringList WidgetPrompt::chooseFiles(const QString &caption, const QString &startFolder, const QString &filter)
{
    return QFileDialog::getOpenFileNames(m_parent, caption, startFolder, filter);
}

QString WidgetPrompt::chooseFile(const QString &caption, const QString &startFolder, const QString &filter)
{
    // The result is empty on cancel, which callers must test for. An empty caption leaves the
    // title to Qt, as titleOr is not used here.
    return QFileDialog::getOpenFileName(m_parent, caption, startFolder, filter);
}

QString WidgetPrompt::chooseFolder(const QString &caption, const QString &startFolder)
{
    return QFileDialog::getExistingDirectory(m_parent, caption, startFolder);
}
