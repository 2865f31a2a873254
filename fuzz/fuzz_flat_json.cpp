// The member-by-member reader of the settings document against the strict parser: both must agree
// on what is a valid object and on its members (a member named twice counts once, its last value),
// and a split of the root must keep every member.

#include "fuzzsupport.h"

#include "core/jsonfile.h"
#include "core/jsonflat.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text = FuzzBytes(data, size);
    QJsonValue parsed;
    const bool valid = ParseJsonStrict(text, &parsed) && parsed.isObject();
    FuzzCheck(IsValidFlatObject(text) == valid, "the flat check agrees with the strict parser");

    QJsonObject members;
    const bool read = ReadFlatObject(
        text, [&](QByteArrayView key, const QJsonValue &value) { members.insert(QString::fromUtf8(key), value); });
    FuzzCheck(read == valid, "the flat reader agrees with the strict parser");
    if (valid)
        FuzzCheck(members == parsed.toObject(), "the flat reader gives the parser's members");

    // The split checks only the sections it keeps; the loader parses the rest and reads the whole
    // document when that fails, so a split whose rest parses must give back the parsed document.
    QByteArray rest;
    QList<QPair<QString, QByteArray>> flat;
    QJsonValue restValue;
    if (SplitRootObject(text, {QStringLiteral("links")}, &rest, &flat) && ParseJsonStrict(rest, &restValue) &&
        restValue.isObject()) {
        FuzzCheck(valid, "only a valid document splits into an object and its sections");
        QJsonObject joined = restValue.toObject();
        for (const auto &[name, sectionText] : flat) {
            QJsonValue section;
            FuzzCheck(ParseJsonStrict(sectionText, &section) && section.isObject(), "a split section is an object");
            joined.insert(name, section);
        }
        FuzzCheck(joined == parsed.toObject(), "a split keeps every member");
    }
    return 0;
}
