/*
 * Holds the translation tables of five small forms, each a static built on first call and returned
 * by reference, so its address can be kept. TranslateNewForm compares a table's section with the
 * form's object name, and TranslateForm then looks up each row's object by name in that form.
 * Renaming an object in a form therefore needs the same change here, or its text comes back as
 * unplaced.
 */
#include "mainwindow/formtranslation.h"

// The numbers of the small forms' sections of the translation files. A number, once given, keeps its
// text: new texts take new numbers at the end.

const FormTranslationTable &OptionsWindowTranslation()
{
    // The row names the form itself, so TranslationTarget returns the form and, as a window, it
    // takes the text as its title.
    static const FormTranslationTable table{"Form_adv_options", {{1, "Form_adv_options", "Caption"}}};
    return table;
}

const FormTranslationTable &SubtitlesTranslation()
{
    static const FormTranslationTable table{"frmSubtitles",
                                            {
                                                {1, "frmSubtitles", "Caption"},
                                                {2, "btnCzech", "Caption"},
                                                {3, "btnSlovak", "Caption"},
                                                {4, "btnEnglish", "Caption"},
                                                {5, "btnOK", "Caption"},
                                            }};
    return table;
}

const FormTranslationTable &UpdateDialogTranslation()
{
    static const FormTranslationTable table{"Form_update",
                                            {
                                                {1, "Form_update", "Caption"},
                                                {2, "Label1", "Caption"},
                                            }};
    return table;
}

const FormTranslationTable &ProblemReportTranslation()
{
    // Memo1 has a "Name" row, so its text becomes the accessible name and not visible content.
    static const FormTranslationTable table{"Form_error_report",
                                            {
                                                {1, "Form_error_report", "Caption"},
                                                {2, "lblName", "Caption"},
                                                {3, "lblEmail", "Caption"},
                                                {4, "lblOs", "Caption"},
                                                {5, "lblAntivirus", "Caption"},
                                                {6, "Button1", "Caption"},
                                                {7, "Memo1", "Name"},
                                            }};
    return table;
}

const FormTranslationTable &DropTargetTranslation()
{
    // The drop target shows just a picture, so its one text is what a screen reader says for it.
    static const FormTranslationTable table{"DropTargetForm", {{1, "DropTargetForm", "Name"}}};
    return table;
}
