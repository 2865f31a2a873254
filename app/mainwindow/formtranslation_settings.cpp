/*
 * Links the numbered texts of one translation section to the controls of a settings form. Each
 * entry gives a number, the object name of a control and the property that takes the text, here
 * Caption throughout. Entry 1 carries the section's own name, and the numbers run from 1 to 59
 * without a gap. Callers share one table, which is built on the first call.
 */
#include "mainwindow/formtranslation.h"

// The numbers of the "[Form_settings]" section of the translation files. A number, once given, keeps its
// text: new texts take new numbers at the end.
const FormTranslationTable &SettingsDialogTranslation()
{
    // Object names are plain strings, so the compiler does not notice a renamed control; its entry
    // has to be changed by hand. Number 59, lblTimeoutRange, shows the numbering rule: placed
    // beside lblTimeout at 13 it would move the later texts by one, and existing translation files
    // would then label the wrong controls.
    static const FormTranslationTable table{
        "Form_settings",
        {
            {1, "Form_settings", "Caption"},    {2, "TabSheetConnection", "Caption"},
            {3, "TabSheetHttp", "Caption"},     {4, "TabSheetProxy", "Caption"},
            {5, "TabSheetMisc", "Caption"},     {6, "TabSheetMiscMisc", "Caption"},
            {7, "TabSheetShell", "Caption"},    {8, "TabSheetScheduler", "Caption"},
            {9, "TabSheetView", "Caption"},     {10, "TabSheet39", "Caption"},
            {11, "Button1", "Caption"},         {12, "lblBuffer", "Caption"},
            {13, "lblTimeout", "Caption"},      {14, "lblTimeoutUnit", "Caption"},
            {15, "lblTries", "Caption"},        {16, "TntCheckBox7", "Caption"},
            {17, "lblProxyServer", "Caption"},  {18, "lblProxyUser", "Caption"},
            {19, "lblProxyPass", "Caption"},    {20, "lblProxyType", "Caption"},
            {21, "CheckBox12", "Caption"},      {22, "CheckBox13", "Caption"},
            {23, "CheckBox28", "Caption"},      {24, "CheckBox6", "Caption"},
            {25, "chkPreventSleep", "Caption"}, {26, "chkSaveCompleted", "Caption"},
            {27, "CheckBox20", "Caption"},      {28, "lblStartAt", "Caption"},
            {29, "lblStopAt", "Caption"},       {30, "CheckBox21", "Caption"},
            {31, "CheckBox7", "Caption"},       {32, "CheckBox8", "Caption"},
            {33, "lblDisplayTime1", "Caption"}, {34, "Button12", "Caption"},
            {35, "CheckBox22", "Caption"},      {36, "lblDisplayTime2", "Caption"},
            {37, "Button33", "Caption"},        {38, "CheckBox4", "Caption"},
            {39, "RadioButton8", "Caption"},    {40, "RadioButton9", "Caption"},
            {41, "RadioButton10", "Caption"},   {42, "lblDirWarning", "Caption"},
            {43, "Button72", "Caption"},        {44, "GroupBox13", "Caption"},
            {45, "Label71", "Caption"},         {46, "Button13", "Caption"},
            {47, "Button14", "Caption"},        {48, "GroupBox38", "Caption"},
            {49, "Label104", "Caption"},        {50, "Button106", "Caption"},
            {51, "Button107", "Caption"},       {52, "Label5", "Caption"},
            {53, "Button37", "Caption"},        {54, "Button38", "Caption"},
            {55, "GroupBoxNotify", "Caption"},  {56, "GroupBoxBalloon", "Caption"},
            {57, "lblSeconds1", "Caption"},     {58, "lblSeconds2", "Caption"},
            {59, "lblTimeoutRange", "Caption"},
        }};
    // The table is a function static, so the reference stays valid after the call returns.
    return table;
}
