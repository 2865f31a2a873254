// The queue section of the settings document: items created from stored positions, and a queue that
// is written back and read again comes back the same. The files the positions may name ("a.mkv",
// "b.avi", "c d.mp4", "e") exist in the scratch folder, which becomes the current folder: corpus and
// artifact paths given to this target must be absolute.

#include "fuzzsupport.h"

#include "core/jsonfile.h"
#include "core/queuefile.h"
#include "core/uploadmodel.h"

#include <QFile>
#include <QFileInfo>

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TJSONfile document;
    document.SetText(FuzzBytes(data, size));
    UploadQueue queue;
    const int created = ReadQueueSection(document, queue);
    const TUploadList &list = queue.List();
    FuzzCheck(created == list.Count(), "every created item is in the queue");
    for (int i = 0; i < list.Count(); ++i) {
        FuzzCheck(QFileInfo(list.Items(i)->Path).isFile(), "items only for existing files");
        FuzzCheck(list.Items(i)->State != TUpState::Process, "no item comes back uploading");
    }

    TJSONfile written;
    WriteQueueSection(written, list, true);
    TJSONfile reread;
    reread.SetText(written.Text());
    UploadQueue again;
    FuzzCheck(ReadQueueSection(reread, again) == created, "a written queue reads back whole");
    for (int i = 0; i < created; ++i)
        FuzzCheck(SameItem(*list.Items(i), *again.List().Items(i)), "a written item reads back the same");
    return 0;
}
