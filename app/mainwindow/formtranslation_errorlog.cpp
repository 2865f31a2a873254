#include "mainwindow/formtranslation.h"

// The numbers of the "[Form_error_log]" section of the translation files. A number, once given, keeps its text:
// new texts take new numbers at the end.
const FormTranslationTable &ErrorLogTranslation()
{
    static const FormTranslationTable table{"Form_error_log",
                                            {
                                                {1, "Form_error_log", "Caption"},
                                                {2, "Memo1", "Name"},
                                            }};
    return table;
}
