#include "userprompt.h"

namespace {
UserPrompt *g_prompt = nullptr;
} // namespace

UserPrompt &Prompt()
{
    // Created on the first call and kept until exit, so its records and queued answers carry over
    // between callers.
    static ScriptedPrompt headless;
    return g_prompt ? *g_prompt : headless;
}

void SetPrompt(UserPrompt *prompt)
{
    g_prompt = prompt;
}

bool ScriptedPrompt::askYesNo(const QString &text, const QString &caption)
{
    captions << caption;
    asked << QStringLiteral("question: ") + text;
    return yesNoAnswers.isEmpty() ? false : yesNoAnswers.takeFirst();
}

void ScriptedPrompt::showError(const QString &text, const QString &caption)
{
    captions << caption;
    asked << QStringLiteral("error: ") + text;
}

void ScriptedPrompt::showInfo(const QString &text, const QString &caption)
{
    captions << caption;
    asked << QStringLiteral("info: ") + text;
}

void ScriptedPrompt::showWarning(const QString &text, const QString &)
{
    asked << QStringLiteral("warning: ") + text;
}

bool ScriptedPrompt::askText(const QString &, const QString &prompt, QString &value)
{
    asked << QStringLiteral("input: ") + prompt;
    if (textAnswers.isEmpty())
        return false;
    // Written only when an answer exists; a cancelled input leaves the caller's text as it was.
    value = textAnswers.takeFirst();
    return true;
}

QStringList ScriptedPrompt::chooseFiles(const QString &caption, const QString &, const QString &filter)
{
    asked << QStringLiteral("files: ") + caption;
    filters << filter;
    return fileAnswers.isEmpty() ? QStringList() : fileAnswers.takeFirst();
}

QString ScriptedPrompt::chooseFile(const QString &caption, const QString &, const QString &)
{
    asked << QStringLiteral("file: ") + caption;
    // Shares its queue with chooseFiles and uses up a whole entry: {"a", "b"} returns "a" and
    // drops "b".
    return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst().value(0);
}

QString ScriptedPrompt::chooseFolder(const QString &caption, const QString &)
{
    asked << QStringLiteral("folder: ") + caption;
    return folderAnswers.isEmpty() ? QString() : folderAnswers.takeFirst();
}
