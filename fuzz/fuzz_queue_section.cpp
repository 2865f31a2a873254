// The queue section of the settings document: items created from stored positions, the same whether
// the section is read member by member (as the settings load does) or from the parsed tree, and a
// queue that is written back and read again comes back the same. The files the positions may name
// ("a.mkv", "b.avi", "c d.mp4", "e") exist in the scratch folder, which becomes the current folder:
// corpus and artifact paths given to this target must be absolute.

#include "fuzzsupport.h"

#include "core/jsonfile.h"
#include "core/jsonflat.h"
#include "core/queuefile.h"
#include "core/uploadmodel.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzApplication();
    const QString folder = FuzzScratchFolder();
    for (const char *name : {"a.mkv", "b.avi", "c d.mp4", "e"}) {
        QFile file(folder + u'/' + QString::fromLatin1(name));
        FuzzCheck(file.open(QIODevice::WriteOnly) && file.write(QByteArray(1000, 'v')) == 1000, "write a file");
    }
    FuzzCheck(QDir::setCurrent(folder), "enter the scratch folder");
    return 0;
}

namespace {

const QString Links = QStringLiteral("links");

bool SameItem(const TUpSoubor &a, const TUpSoubor &b)
{
    return a.Path == b.Path && a.State == b.State && a.Host == b.Host && a.Link == b.Link &&
           a.DeleteLink == b.DeleteLink && a.ShortLink == b.ShortLink && a.SubtitlesCZ == b.SubtitlesCZ &&
           a.SubtitlesSK == b.SubtitlesSK && a.SubtitlesEN == b.SubtitlesEN && a.PartNumber == b.PartNumber &&
           a.PartStart == b.PartStart && a.PartLength == b.PartLength && a.ChunkData == b.ChunkData &&
           a.Options.Private == b.Options.Private && a.Options.Adult == b.Options.Adult &&
           a.Options.Desc == b.Options.Desc && a.Options.Pass == b.Options.Pass && a.Options.Lang == b.Options.Lang &&
           a.Options.TDir == b.Options.TDir;
}

bool SameQueue(const TUploadList &a, const TUploadList &b)
{
    if (a.Count() != b.Count())
        return false;
    for (int i = 0; i < a.Count(); ++i) {
        if (!SameItem(*a.Items(i), *b.Items(i)))
            return false;
    }
    return true;
}

// Names given twice are read differently by the member reader (the last value) and the tree, so the
// comparison of the two skips such documents.
bool HasRepeatedNames(const QByteArray &text)
{
    const auto repeated = [](QByteArrayView object) {
        QSet<QByteArray> names;
        qsizetype count = 0;
        ReadFlatObject(object, [&](QByteArrayView key, const QJsonValue &) {
            names.insert(key.toByteArray());
            ++count;
        });
        return count != names.size();
    };
    QByteArray rest;
    QList<QPair<QString, QByteArray>> flat;
    if (repeated(text) || !SplitRootObject(text, {Links}, &rest, &flat))
        return repeated(text);
    for (const auto &[name, section] : flat) {
        if (repeated(section))
            return true;
    }
    return false;
}

void WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    FuzzCheck(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size(),
              "write the document");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzScratchFolder() + QStringLiteral("/queue.json");
    WriteFile(path, FuzzBytes(data, size));

    TJSONfile flatDocument(path, {}, TJSONfile::Envelope::Plain, {Links});
    UploadQueue queue;
    const int created = ReadQueueSection(flatDocument, queue);
    const TUploadList &list = queue.List();
    FuzzCheck(created == list.Count(), "every created item is in the queue");
    for (int i = 0; i < list.Count(); ++i) {
        FuzzCheck(QFileInfo(list.Items(i)->Path).isFile(), "items only for existing files");
        FuzzCheck(list.Items(i)->State != UpState::Process, "no item comes back uploading");
    }

    TJSONfile treeDocument(path, {}, TJSONfile::Envelope::Plain);
    UploadQueue fromTree;
    ReadQueueSection(treeDocument, fromTree);
    if (!HasRepeatedNames(FuzzBytes(data, size)))
        FuzzCheck(SameQueue(list, fromTree.List()), "the member reader and the tree give the same queue");

    QByteArray written = "{\"x\":0";
    QueueSectionWriter(list, true)(written);
    written += '}';
    WriteFile(path, written);
    TJSONfile reread(path, {}, TJSONfile::Envelope::Plain, {Links});
    UploadQueue again;
    FuzzCheck(ReadQueueSection(reread, again) == created, "a written queue reads back whole");
    FuzzCheck(SameQueue(list, again.List()), "a written item reads back the same");
    return 0;
}
