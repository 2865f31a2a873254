#pragma once

#include <QList>
#include <QString>

#include <functional>

class QObject;
class QWidget;

// One translatable text of a form: the number under which the translation file's section of that
// form holds it, and where it goes. Properties: "Caption" (text or title), "Hint" (tool tip), "Name"
// (what a screen reader calls a control that shows no text), and "Columns[N]" for a list's column titles. Numbers are
// never reused for another text.
struct TranslationRow
{
    int number;
    const char *object;
    const char *property;
};

// The rows of one form; each form's table lives in its own file (formtranslation_<form>.cpp), and a
// new form brings its own.
struct FormTranslationTable
{
    const char *section; // "Form_main"
    QList<TranslationRow> rows;
};

const FormTranslationTable &FormMainTranslation();
const FormTranslationTable &AlertWindowTranslation();
const FormTranslationTable &LoginDialogTranslation();
const FormTranslationTable &ErrorLogTranslation();
const FormTranslationTable &SettingsDialogTranslation();
const FormTranslationTable &OptionsWindowTranslation();
const FormTranslationTable &SubtitlesTranslation();
const FormTranslationTable &UpdateDialogTranslation();
const FormTranslationTable &ProblemReportTranslation();
const FormTranslationTable &DropTargetTranslation();

// Takes the active translation's texts for the form. A text the file lacks leaves the design text.
// A row the form cannot place goes to special first (for column titles and the like), and the names
// of rows nobody placed come back. Buttons that show only a picture then take their hint as their name.
using SpecialTranslation = std::function<bool(const TranslationRow &row, const QString &text)>;
QStringList TranslateForm(QWidget &form, const FormTranslationTable &table, const SpecialTranslation &special = {});

// Every form's table, for finding a form's own by its section name.
QList<const FormTranslationTable *> FormTranslationTables();
// Translates a form by the table named like it (its object name); false when there is none.
bool TranslateNewForm(QWidget &form);

// Where a row points in a form, or null: the form itself under its own name, else a named child (a
// command for a caption, a widget for a hint or a name, where both carry the name).
QObject *TranslationTarget(QWidget &form, const char *object, const char *property);
