// The companion file beside the settings: loaded, looked up, saved and loaded again.

#include "fuzzsupport.h"

#include "core/companionfile.h"

#include <QFile>

// Runs once, before the first input, so the application object exists by the time a target call
// touches the companion code.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzScratchFolder() + QStringLiteral("/companion.dat");
    const QString copy = FuzzScratchFolder() + QStringLiteral("/companion-saved.dat");
    {
        // The inner scope closes the file, so its bytes have left the write buffer before Load
        // opens the same path.
        QFile file(path);
        FuzzCheck(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "write the input file");
        file.write(FuzzBytes(data, size));
    }
    CompanionFile companion;
    const bool loaded = companion.Load(path);
    // A refused input must leave no half-read members behind; a successful load sets no condition
    // on what was read.
    FuzzCheck(loaded || companion.Document().isEmpty(), "a damaged file starts empty");
    for (auto it = companion.Document().constBegin(); it != companion.Document().constEnd(); ++it) {
        companion.UploadedPathOf(it.key());
        companion.IsDeletedEntryHidden(it.key());
    }
    // Set after a failed load too, so the save has content for every input, and both facts must
    // survive under the one name.
    companion.RememberUploadedPath(QStringLiteral("fuzz"), QStringLiteral("/videos/a.mkv"));
    companion.HideDeletedEntry(QStringLiteral("fuzz"));

    FuzzCheck(companion.Save(copy), "the companion file saves");
    CompanionFile saved;
    FuzzCheck(saved.Load(copy) && saved.Document() == companion.Document(), "a saved file loads the same");
    FuzzCheck(saved.UploadedPathOf(QStringLiteral("fuzz")) == QStringLiteral("/videos/a.mkv") &&
                  saved.IsDeletedEntryHidden(QStringLiteral("fuzz")),
              "the entry set before the save is there");
    return 0;
}
