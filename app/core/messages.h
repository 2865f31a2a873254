#pragma once

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

// One translation file: header lines ("LANGID=1029"), one section per form whose entries are a property
// number and its text, and the "[$CONSTANTS]" section with the named message texts.
struct TranslationFile
{
    QHash<QString, QString> header;
    QMap<QString, QMap<int, QString>> forms; // "Form_main" -> property number -> text
    QHash<QString, QString> constants;

    // The "LANGID" header value; 0 when missing or not a number.
    int langId() const;
    bool isEmpty() const { return header.isEmpty() && forms.isEmpty() && constants.isEmpty(); }
};

// Parses the bytes of a translation file: UTF-8, or UTF-16/UTF-8 with a byte-order mark. Lines that fit
// nowhere (no "=", empty name, a non-numeric property number, a broken section header) are skipped.
// False, with an empty result, when nothing usable was found.
bool ParseTranslation(const QByteArray &bytes, TranslationFile &out);

// Name of the translation resource for a language id: Slovak for 1051, Czech for anything else.
QString TranslationResourcePath(int langId);
// The bytes of that resource; empty when the program's resources are not registered.
QByteArray TranslationResource(int langId);

// Makes the translation in the bytes the active language and refills the state names. On bytes that
// hold no translation, the built-in English texts become active and the result is false.
bool LoadTranslationText(const QByteArray &bytes);
// Back to the built-in English texts.
void ClearTranslation();
bool TranslationLoaded();
// A copy of the active translation, form sections included (empty before a load).
TranslationFile ActiveTranslation();

// The text of a named constant in the active language; its built-in default when no translation is
// loaded or the translation lacks it. An unknown name yields the name itself.
QString ConstantText(const QString &name);
// The built-in default of a constant; empty for an unknown name.
QString DefaultConstantText(const QString &name);
// Every constant name, in catalogue order.
QStringList ConstantNames();

// Display name of an item state (0 Ready .. 5 Done); empty outside that range.
QString StateNames(int state);
// Refills the state-name table from the active language; LoadTranslationText does it already.
void RefillStateNames();
