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
} // namespace

bool WidgetPrompt::askYesNo(const QString &text, const QString &caption)
{
    return QMessageBox::question(m_parent, titleOr(caption), text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

void WidgetPrompt::showError(const QString &text, const QString &caption)
{
    QMessageBox::critical(m_parent, titleOr(caption), text);
}

void WidgetPrompt::showInfo(const QString &text, const QString &caption)
{
    QMessageBox::information(m_parent, titleOr(caption), text);
}

bool WidgetPrompt::askText(const QString &caption, const QString &prompt, QString &value)
{
    bool ok = false;
    const QString answer = QInputDialog::getText(m_parent, titleOr(caption), prompt, QLineEdit::Normal, value, &ok);
    if (ok)
        value = answer;
    return ok;
}

QStringList WidgetPrompt::chooseFiles(const QString &caption, const QString &startFolder, const QString &filter)
{
    return QFileDialog::getOpenFileNames(m_parent, caption, startFolder, filter);
}

QString WidgetPrompt::chooseFolder(const QString &caption, const QString &startFolder)
{
    return QFileDialog::getExistingDirectory(m_parent, caption, startFolder);
}
