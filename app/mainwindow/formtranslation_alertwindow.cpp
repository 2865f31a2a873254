#include "mainwindow/formtranslation.h"

// The numbers of the "[frmAlertWindow]" section of the translation files. A number, once given, keeps its text:
// new texts take new numbers at the end.
const FormTranslationTable &AlertWindowTranslation()
{
    static const FormTranslationTable table{"frmAlertWindow",
                                            {
                                                {1, "mniCopyLink", "Caption"},
                                                {2, "frmAlertWindow", "Name"},
                                                {3, "vstList", "Name"},
                                            }};
    return table;
}
