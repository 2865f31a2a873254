#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Questions and messages that business rules put to the user. The core never includes a widget:
// the GUI installs a prompt that shows real boxes, tests install a ScriptedPrompt that answers
// from a queue and records what was asked, so no test ever blocks on a modal box.
class UserPrompt
{
public:
    virtual ~UserPrompt() = default;

    // Yes/No confirmation; true for Yes.
    virtual bool askYesNo(const QString &text, const QString &caption) = 0;
    virtual void showError(const QString &text, const QString &caption) = 0;
    virtual void showInfo(const QString &text, const QString &caption) = 0;
    // A box with the warning sign; prompts without one show it as an error.
    virtual void showWarning(const QString &text, const QString &caption) { showError(text, caption); }
    // Input box; false when cancelled.
    virtual bool askText(const QString &caption, const QString &prompt, QString &value) = 0;
    // Open dialog for several existing files; empty when cancelled.
    virtual QStringList chooseFiles(const QString &caption, const QString &startFolder, const QString &filter) = 0;
    // Open dialog for one existing file; empty when cancelled.
    virtual QString chooseFile(const QString &caption, const QString &startFolder, const QString &filter)
    {
        return chooseFiles(caption, startFolder, filter).value(0);
    }
    // Folder dialog; empty when cancelled.
    virtual QString chooseFolder(const QString &caption, const QString &startFolder) = 0;
};

// The prompt in use; a ScriptedPrompt that refuses everything until the GUI installs its own.
UserPrompt &Prompt();
// Installs a prompt (not owned); nullptr restores the default.
void SetPrompt(UserPrompt *prompt);

// A prompt for tests and headless runs: answers come from queues (defaults when empty), and every
// question and message is recorded in order as "kind: text".
class ScriptedPrompt final : public UserPrompt
{
public:
    QList<bool> yesNoAnswers;       // default false (No)
    QList<QString> textAnswers;     // default: cancelled
    QList<QStringList> fileAnswers; // default: cancelled
    QList<QString> folderAnswers;   // default: cancelled
    QStringList asked;
    QStringList captions; // the title of each box and question
    QStringList filters;  // the filter of each file chooser

    bool askYesNo(const QString &text, const QString &caption) override;
    void showError(const QString &text, const QString &caption) override;
    void showInfo(const QString &text, const QString &caption) override;
    void showWarning(const QString &text, const QString &caption) override;
    bool askText(const QString &caption, const QString &prompt, QString &value) override;
    QStringList chooseFiles(const QString &caption, const QString &startFolder, const QString &filter) override;
    // Takes the first path of the next file answer.
    QString chooseFile(const QString &caption, const QString &startFolder, const QString &filter) override;
    QString chooseFolder(const QString &caption, const QString &startFolder) override;
};

// Installs a ScriptedPrompt for the life of a scope.
class ScopedScriptedPrompt
{
public:
    ScopedScriptedPrompt() { SetPrompt(&prompt); }
    ~ScopedScriptedPrompt() { SetPrompt(nullptr); }
    ScopedScriptedPrompt(const ScopedScriptedPrompt &) = delete;
    ScopedScriptedPrompt &operator=(const ScopedScriptedPrompt &) = delete;
    ScriptedPrompt prompt;
};
