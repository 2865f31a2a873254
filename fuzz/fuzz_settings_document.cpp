// The settings file as the program opens it: decipher, strict parse, then every load step, the
// queue section and the companion file included. The first byte picks the form of the rest: 'C'
// gives the file's bytes as they are (the envelope), anything else the plain document, which is
// enciphered here so that the parse and the load steps see structured text.

#include "fuzzsupport.h"

#include "core/jsonfile.h"
#include "core/queuefile.h"
#include "core/settings.h"
#include "core/uploadmodel.h"

#include <QFile>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray body = FuzzBytes(data + 1, size - 1);
    const bool raw = data[0] == 'C';
    const QString path = FuzzScratchFolder() + QStringLiteral("/settings.nast");
    QFile::remove(path + QStringLiteral(".bad"));
    {
        QFile file(path);
        FuzzCheck(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "write the input file");
        file.write(raw ? body : EncipherDocument(body, SettingsPassphrase()));
    }

    AppSettings &settings = Settings();
    settings.ResetToDefaults();
    UploadQueue queue;
    SettingsStore store(settings, queue.Defaults());
    QueueFile queueFile(queue, store, settings);
    const bool opened = store.Open(path);
    store.LoadAll();

    if (!raw) {
        QJsonValue plain;
        FuzzCheck(opened == ParseJsonStrict(body, &plain), "a document opens exactly when its text parses");
    }
    // What the next save writes must read back as the same document.
    QJsonValue reread;
    FuzzCheck(ParseJsonStrict(store.Document().Text(), &reread), "the saved text parses");
    FuzzCheck(reread.toObject() == store.Document().Document(), "the saved text holds the same document");
    return 0;
}
