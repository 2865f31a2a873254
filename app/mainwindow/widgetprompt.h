/*
 * Declares the UserPrompt implementation that shows Qt dialogs; its only state is the widget they
 * are parented to.
 */
#pragma once

#include "core/userprompt.h"

class QWidget;

// The real boxes, parented to the main window.
class WidgetPrompt final : public UserPrompt
{
public:
    explicit WidgetPrompt(QWidget *parent = nullptr)
        : m_parent(parent)
    {}
    // Takes effect from the next dialog on, since each method reads m_parent when called.
    void setParent(QWidget *parent) { m_parent = parent; }

    bool askYesNo(const QString &text, const QString &caption) override;
    void showError(const QString &text, const QString &caption) override;
    void showInfo(const QString &text, const QString &caption) override;
    void showWarning(const QString &text, const QString &caption) override;
    bool askText(const QString &caption, const QString &prompt, QString &value) override;
    QStringList chooseFiles(const QString &caption, const QString &startFolder, const QString &filter) override;
    QString chooseFile(const QString &caption, const QString &startFolder, const QString &filter) override;
    QString chooseFolder(const QString &caption, const QString &startFolder) override;

private:
    // Not owned: it must stay alive while prompts are shown, or be replaced through setParent
    // first. Null gives dialogs without a parent.
    QWidget *m_parent;
};
