#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>

// Reads a JSON object member by member without building the object: a section of a hundred thousand
// queue items costs several times its parse as a QJsonObject, and the caller keeps only a few typed
// fields of each member anyway. Strict like ParseJsonStrict; every value comes out as the JSON reader
// would give it (rare forms, such as raw UTF-8 in strings or numbers with fractions, go through it).
using FlatMember = std::function<void(QByteArrayView key, const QJsonValue &value)>;

// The JSON reader lets unknown escapes and raw control characters inside strings pass; a strict
// reader refuses them, so a damaged file is not taken for good data. The offending offset, or -1.
qsizetype FindJsonStringFault(QByteArrayView text);

// Passes each member of the object text in order (key as UTF-8). False, having passed some members
// perhaps, when the text is not exactly one valid JSON object.
bool ReadFlatObject(QByteArrayView text, const FlatMember &member);
// Only checks that the text is exactly one valid JSON object.
bool IsValidFlatObject(QByteArrayView text);

// Splits a JSON document's root object: the members named in `flat` whose values are objects are
// checked and kept as their text in *flatTexts (by name, the last one when repeated); every other
// member stays in the text of *rest. False when the document is not a root object this scan can
// split; the caller then reads it as a whole.
bool SplitRootObject(const QByteArray &text, const QList<QString> &flat, QByteArray *rest,
                     QList<QPair<QString, QByteArray>> *flatTexts);
