#include "mainwindow/formtranslation.h"

// The numbers of the "[frmLogin]" section of the translation files. A number, once given, keeps its text:
// new texts take new numbers at the end.
const FormTranslationTable &LoginDialogTranslation()
{
    static const FormTranslationTable table{"frmLogin",
                                            {
                                                {1, "frmLogin", "Caption"},
                                                {2, "lblName", "Caption"},
                                                {3, "lblPass", "Caption"},
                                                {4, "chkSave", "Caption"},
                                                {5, "btnLogin", "Caption"},
                                                {6, "btnExit", "Caption"},
                                                {7, "btnSettings", "Hint"},
                                                {8, "lblMessage", "Caption"},
                                                {9, "msgNoAnswer", "Caption"},
                                                {10, "msgProxyRefused", "Caption"},
                                                {11, "msgCertificate", "Caption"},
                                                {12, "msgNameNotFound", "Caption"},
                                                {13, "msgServiceError", "Caption"},
                                            }};
    return table;
}
