#include "messages.h"

#include <QFile>
#include <QReadWriteLock>
#include <QStringDecoder>

#include <array>
#include <optional>

namespace {

struct Constant
{
    const char16_t *name;
    const char16_t *text;
};

// The built-in texts; four of them were built in Czech and stay so. The prefixed ones came later.
constexpr std::array<Constant, 57> kConstants{{
    {u"akt_aktu", u"Program is out-of-date, please update."},
    {u"akt_aktu1", u"This is up-to-date version, do you still want update program?"},
    {u"akt_aktu2", u"Do you really want update your program automatically?"},
    {u"akt_aktu3", u"(program will download update - about 2MB)"},
    {u"akt_aktu4", u"Update failed!"},
    {u"akt_aktu5", u"New version available."},
    {u"ChooseFolderName", u"Zvolte název složky"},
    {u"desk_all_files", u"All files"},
    {u"desk_metered", u"State: paused, the connection is metered ..."},
    {u"desk_video_files", u"Video files"},
    {u"FolderName", u"Název"},
    {u"lib_delete_failed", u"The file could not be deleted; it stays in the list."},
    {u"lib_subtitles_failed", u"The subtitles could not be sent."},
    {u"MaxSpeed", u"Nastavit maximální rychlost (kB/s)"},
    {u"message_finish", u"Upload finished ..."},
    {u"mess_not_sent", u"Message not sent"},
    {u"mess_sent", u"Message sent"},
    {u"misc_link_not_copied", u"The link could not be copied to the clipboard:"},
    {u"no_connection", u"Connection not established, check connection"},
    {u"no_hibernate", u"Your PC probably doesn't support suspend mode"},
    {u"no_link", u"Error: Download link not found!"},
    {u"no_sleep", u"Your PC probably doesn't support hibernation"},
    {u"Processing", u"(Zpracovává se)"},
    {u"q_service_wait", u"State: the service cannot be reached, next try at %1 ..."},
    {u"quit_message", u"Upload in progress, do you really want to quit?"},
    {u"reupload_message", u"Do you really want to re-upload finished file?"},
    {u"sec_file_changed", u"It is no longer the file that was added."},
    {u"sec_folder_refused", u"This folder cannot be used: its path leads through a link of another user."},
    {u"sec_link_refused", u"Its path leads through a link of another user."},
    {u"sec_not_regular", u"It is not a regular file."},
    {u"sec_path_missing", u"The file does not exist."},
    {u"SelDir", u"Select a directory"},
    {u"state1", u"State: no files to upload ..."},
    {u"state2", u"State: update program!"},
    {u"state3", u"State: upload in progress ..."},
    {u"state4", u"State: ready ..."},
    {u"state5", u"State: upload stopped ..."},
    {u"state6", u"State: finishing upload ..."},
    {u"state7", u"State: update check ..."},
    {u"state8", u"State: check connection ..."},
    {u"state9", u"State: new version available"},
    {u"state_Aborted", u"Stopped"},
    {u"state_Done", u"Done"},
    {u"state_Error", u"Failed"},
    {u"state_Load", u"Loading"},
    {u"state_Paused", u"Paused"},
    {u"state_Process", u"Process"},
    {u"state_Ready", u"Ready"},
    {u"upd_download_failed", u"The update could not be downloaded"},
    {u"upd_install_failed", u"The update could not be installed; the previous version was started again."},
    {u"upd_manual", u"Download the new version from the service's web site and install it by hand; a copy from the "
                    u"package manager is updated with it."},
    {u"upd_not_program", u"The downloaded file is not a valid program"},
    {u"upd_package_manager",
     u"This copy was installed by the system's package manager: update the package vidobrana-uploader with it."},
    {u"upd_prepare_failed", u"The update could not be prepared for installing"},
    {u"ver_avail", u"Available version:"},
    {u"ver_current", u"Current version:"},
    {u"ver_min", u"Minimal required version:"},
}};

// Indexed by item state: Ready, Paused, Process, Error, Aborted, Done.
constexpr std::array<const char16_t *, 6> kStateConstants{u"state_Ready", u"state_Paused",  u"state_Process",
                                                          u"state_Error", u"state_Aborted", u"state_Done"};

const QString kConstantsSection = QStringLiteral("$CONSTANTS");

// The empty optional tells an unknown name from a known one, so each caller picks its own
// fallback. The comparison is case-sensitive.
std::optional<QString> builtInText(QStringView name)
{
    for (const Constant &c : kConstants) {
        if (name == QStringView(c.name))
            return QString::fromUtf16(c.text);
    }
    return std::nullopt;
}

// Looked up by workers' error texts as well as by windows, so the state is guarded.
struct Catalogue
{
    // Guards every member below: readers share it, and whatever changes the translation or the
    // state names holds it for writing.
    QReadWriteLock lock;
    TranslationFile active;
    bool loaded = false;
    std::array<QString, 6> stateNames;
    bool stateNamesFilled = false;
};

// Built on the first call, which C++ runs only once even when several threads arrive together.
Catalogue &catalogue()
{
    static Catalogue c;
    return c;
}

// The caller must hold the lock. An entry of the loaded file wins even when its text is empty,
// then comes the built-in text, and last the name itself, so a misspelt name shows up as it was
// written.
QString lookup(const Catalogue &c, const QString &name)
{
    if (c.loaded) {
        const auto it = c.active.constants.constFind(name);
        if (it != c.active.constants.cend())
            return *it;
    }
    return builtInText(name).value_or(name);
}

// Needs the lock held for writing, and must run after active and loaded are set, as lookup reads
// both.
void fillStateNames(Catalogue &c)
{
    for (std::size_t i = 0; i < kStateConstants.size(); ++i)
        c.stateNames[i] = lookup(c, QString::fromUtf16(kStateConstants[i]));
    c.stateNamesFilled = true;
}

// The encoding is taken from a byte order mark when the data starts with one; without it the bytes
// are read as UTF-8.
QString decodeText(const QByteArray &bytes)
{
    const auto encoding = QStringConverter::encodingForData(bytes);
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
    return decoder.decode(bytes);
}

// Only 0 to 9 count; QChar::isDigit would also accept the digits of other scripts.
bool isDigits(QStringView s)
{
    if (s.isEmpty())
        return false;
    for (QChar ch : s) {
        if (ch < u'0' || ch > u'9')
            return false;
    }
    return true;
}

} // namespace

int TranslationFile::langId() const
{
    bool ok = false;
    const int id = header.value(QStringLiteral("LANGID")).toInt(&ok);
    return ok ? id : 0;
}

// Lines before the first section go to the header. After [Main], the line "12= Save" becomes entry
// 12 of form Main with the text " Save": form and constant texts keep their outer blanks, while
// header values are trimmed. What out held before is lost, also on failure.
bool ParseTranslation(const QByteArray &bytes, TranslationFile &out)
{
    out = TranslationFile();
    enum class Place
    {
        Header,
        Form,
        Constants,
        Skipped
    };
    Place place = Place::Header;
    QString form;

    const QString text = decodeText(bytes);
    // The lines and everything cut from them are views into text, so what is kept has to be copied
    // with toString.
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QStringView trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u';'))
            continue;
        if (trimmed.startsWith(u'[')) {
            const QStringView name =
                trimmed.endsWith(u']') ? trimmed.mid(1, trimmed.size() - 2).trimmed() : QStringView();
            if (name.isEmpty()) {
                // Entries under a broken header belong to no known section.
                place = Place::Skipped;
            } else if (name.compare(kConstantsSection, Qt::CaseInsensitive) == 0) {
                place = Place::Constants;
            } else {
                place = Place::Form;
                form = name.toString();
                out.forms[form]; // a form section may be empty
            }
            continue;
        }
        // The first equals sign divides the line, so a text may contain more of them: a=b=c gives
        // key a and text b=c.
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0)
            continue;
        const QStringView key = line.left(eq).trimmed();
        const QStringView value = line.mid(eq + 1);
        if (key.isEmpty())
            continue;
        switch (place) {
        case Place::Header:
            out.header.insert(key.toString(), value.trimmed().toString());
            break;
        case Place::Constants:
            out.constants.insert(key.toString(), value.toString());
            break;
        case Place::Form:
            // Nine digits reach at most 999999999, which fits an int; an entry with another kind
            // of key is dropped.
            if (isDigits(key) && key.size() <= 9)
                out.forms[form].insert(key.toInt(), value.toString());
            break;
        case Place::Skipped:
            break;
        }
    }
    if (out.isEmpty())
        return false;
    return true;
}

// Every id but 1051 gets LNG_CZ, including the 0 that langId() returns for a missing or unreadable
// LANGID.
QString TranslationResourcePath(int langId)
{
    return langId == 1051 ? QStringLiteral(":/lang/LNG_SK") : QStringLiteral(":/lang/LNG_CZ");
}

QByteArray TranslationResource(int langId)
{
    QFile file(TranslationResourcePath(langId));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Parsing happens before the lock is taken, so readers wait only for the exchange. A failed parse
// also replaces the earlier translation: loaded becomes false and lookup falls back to the
// built-in texts.
bool LoadTranslationText(const QByteArray &bytes)
{
    TranslationFile file;
    const bool ok = ParseTranslation(bytes, file);
    Catalogue &c = catalogue();
    QWriteLocker locker(&c.lock);
    c.active = file;
    c.loaded = ok;
    fillStateNames(c);
    return ok;
}

void ClearTranslation()
{
    Catalogue &c = catalogue();
    QWriteLocker locker(&c.lock);
    c.active = TranslationFile();
    c.loaded = false;
    fillStateNames(c);
}

bool TranslationLoaded()
{
    Catalogue &c = catalogue();
    QReadLocker locker(&c.lock);
    return c.loaded;
}

// Returns a copy made under the lock, so the caller can go through it while another thread loads a
// language.
TranslationFile ActiveTranslation()
{
    Catalogue &c = catalogue();
    QReadLocker locker(&c.lock);
    return c.active;
}

QString ConstantText(const QString &name)
{
    Catalogue &c = catalogue();
    QReadLocker locker(&c.lock);
    return lookup(c, name);
}

// Ignores the loaded translation and, unlike ConstantText, gives an empty string for an unknown
// name. The table is constant, so no lock is needed.
QString DefaultConstantText(const QString &name)
{
    return builtInText(name).value_or(QString());
}

QStringList ConstantNames()
{
    QStringList names;
    names.reserve(qsizetype(kConstants.size()));
    for (const Constant &c : kConstants)
        names << QString::fromUtf16(c.name);
    return names;
}

QString StateNames(int state)
{
    if (state < 0 || state >= int(kStateConstants.size()))
        return {};
    Catalogue &c = catalogue();
    {
        // The inner scope releases the read lock before the write lock is requested;
        // QReadWriteLock cannot upgrade, and asking while still reading would block for good.
        QReadLocker locker(&c.lock);
        if (c.stateNamesFilled)
            return c.stateNames[std::size_t(state)];
    }
    // Before the first language load the table holds the built-in texts.
    QWriteLocker locker(&c.lock);
    // Asked again because another thread may have filled the names between the two locks.
    if (!c.stateNamesFilled)
        fillStateNames(c);
    return c.stateNames[std::size_t(state)];
}

void RefillStateNames()
{
    Catalogue &c = catalogue();
    QWriteLocker locker(&c.lock);
    fillStateNames(c);
}
