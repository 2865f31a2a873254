// A translation file as the language menu loads it, then every text looked up in it.

#include "fuzzsupport.h"

#include "core/messages.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    TranslationFile parsed;
    const bool found = ParseTranslation(bytes, parsed);
    FuzzCheck(found != parsed.isEmpty(), "a parse finds something exactly when its result is not empty");
    parsed.langId();

    // The load fills state shared by the whole process, which the lookups below read; parsed is a
    // separate result.
    FuzzCheck(LoadTranslationText(bytes) == found, "a load succeeds exactly when the parse does");
    FuzzCheck(TranslationLoaded() == found, "the loaded mark follows the load");
    // With a translation loaded a text may be anything, so then only the lookup itself is
    // exercised.
    for (const QString &name : ConstantNames()) {
        const QString text = ConstantText(name);
        if (!found)
            FuzzCheck(text == DefaultConstantText(name), "without a translation every text is the built-in one");
    }
    for (int state = 0; state <= 5; ++state)
        StateNames(state);
    // The loaded texts outlive this call; clearing them keeps one input from affecting the next.
    ClearTranslation();
    return 0;
}
