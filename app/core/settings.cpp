#include "core/settings.h"

#include "core/atomicfile.h"
#include "core/companionfile.h"
#include "core/documentwriter.h"
#include "core/errorlog.h"
#include "core/jsonfile.h"
#include "core/settingskeys.h"
#include "core/userprompt.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTextStream>

#include <algorithm>
#include <cstring>

namespace {

QString Latin1(const char *text)
{
    return QString::fromLatin1(text);
}

QVariant ReadRow(TJSONfile &doc, const char *section, const QString &key, SettingType type, const QVariant &def)
{
    // Bool and Int return from their cases; String leaves the switch, so the text read below also
    // serves as the fallback.
    switch (type) {
    case SettingType::Bool:
        return doc.ReadBool(Latin1(section), key, def.toBool());
    case SettingType::Int:
        return doc.ReadInt64(Latin1(section), key, def.toLongLong());
    case SettingType::String:
        break;
    }
    return doc.ReadString(Latin1(section), key, def.toString());
}

void WriteRow(TJSONfile &doc, const char *section, const QString &key, SettingType type, const QVariant &value)
{
    switch (type) {
    case SettingType::Bool:
        doc.WriteBool(Latin1(section), key, value.toBool());
        return;
    case SettingType::Int:
        doc.WriteInt64(Latin1(section), key, value.toLongLong());
        return;
    case SettingType::String:
        break;
    }
    doc.WriteString(Latin1(section), key, value.toString());
}

// A stored element count is never trusted beyond the number of keys that could
// describe the elements, so a damaged count cannot make the load create
// millions of empty entries.
qint64 BoundedCount(TJSONfile &doc, const char *section, qint64 count)
{
    // The section's member total also includes the count key itself, so the bound is loose but
    // finite: a count of 5000000 in a section with 11 members becomes 11, and -3 becomes 0.
    const qint64 members = doc.Document().value(Latin1(section)).toObject().size();
    return std::clamp<qint64>(count, 0, members);
}

// Window coordinates from the file are clamped so that the arithmetic below
// cannot overflow.
int Coordinate(qint64 value)
{
    // The limit is 16777216 either way, so the difference of two coordinates is at most 33554432
    // and fits an int.
    return int(std::clamp<qint64>(value, -(1 << 24), 1 << 24));
}

} // namespace

AppSettings::AppSettings()
{
    ResetToDefaults();
}

void AppSettings::ResetToDefaults()
{
    TProfileSettings unused;
    // A target needs both objects, but only the settings are being reset: values for profile rows
    // land in the throwaway and the real upload defaults stay as they are.
    SettingTarget target{*this, unused};
    for (const SettingKey &row : SettingKeys()) {
        if (row.field)
            row.SetValue(target, row.DefaultValue());
    }
    FolderMon.clear();
    Accounts.Clear();
    VersionChanged = false;
    RunBytes = 0;
    m_seenThisRun.clear();
}

int AppSettings::ProxyPort() const
{
    bool ok = false;
    const int port = proxy_port.trimmed().toInt(&ok);
    return ok ? port : 0;
}

bool AppSettings::IsMessageSeen(const QString &id)
{
    // Both lists work alike; the prefix only picks which one. NewMessageVisitedAll is a settings
    // field, m_seenThisRun is emptied by ResetToDefaults.
    QString &seen = id.startsWith(QLatin1Char('x')) ? m_seenThisRun : NewMessageVisitedAll;
    if (seen.isEmpty())
        seen = QStringLiteral("-");
    // Each identifier has a dash on both sides, hence the leading dash put into an empty list.
    // With "-123-" stored, looking for "12" searches "-12-" and rightly finds nothing.
    if (seen.contains(QLatin1Char('-') + id + QLatin1Char('-')))
        return true;
    seen += id + QLatin1Char('-');
    // Bounds the list: past 1000 characters it starts over empty, and identifiers from before
    // count as new again.
    if (seen.size() > 1000)
        seen.clear();
    return false;
}

AppSettings &Settings()
{
    // Built on the first call, and the constructor already applies the key table's defaults, so
    // callers never see unset fields.
    static AppSettings settings;
    return settings;
}

QString SettingsFileName()
{
    return CompanionBaseName() + QStringLiteral(".nast");
}

QString SettingsFileNameFor(const QString &programPath)
{
    // Only the last extension is cut: "/opt/my.app.exe" gives "my.app.nast". A path without a file
    // name gives the fixed name.
    const QString base = QFileInfo(programPath).completeBaseName();
    return (base.isEmpty() ? QStringLiteral("VidobranaUploader") : base) + QStringLiteral(".nast");
}

QString CompanionBaseName()
{
    // The program path is known to Qt only while an application object exists; without one the
    // fixed name is returned.
    const QString program = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    const QString base = QFileInfo(program).completeBaseName();
    return base.isEmpty() ? QStringLiteral("VidobranaUploader") : base;
}

QRect PlaceMainWindow(const AppSettings &s, const QRect &desktop, const QSize &minimum)
{
    const int l = Coordinate(s.wp_l);
    const int t = Coordinate(s.wp_t);
    // The absolute difference accepts swapped edges: left 900 and right 100 still give 800. The
    // minimum is applied before centring, because the centring below uses the final size.
    const int width = std::max(std::abs(Coordinate(s.wp_r) - l), minimum.width());
    const int height = std::max(std::abs(Coordinate(s.wp_b) - t), minimum.height());
    // On a desktop starting at 0 and 1920 wide, a window 800 wide with a stored left of 0 goes to
    // 960 - 400 = 560.
    int left = l != 0 ? l : desktop.left() + desktop.width() / 2 - width / 2;
    int top = t != 0 ? t : desktop.top() + desktop.height() / 2 - height / 2;
    left = std::max(left, desktop.left());
    top = std::max(top, desktop.top());
    // At least 60 pixels of width and 80 of height stay on the desktop: at 1920 by 1080 the corner
    // goes no further than 1860, 1000. These limits come last, so they win over the two above on a
    // very small desktop.
    left = std::min(left, desktop.left() + desktop.width() - 60);
    top = std::min(top, desktop.top() + desktop.height() - 80);
    return QRect(left, top, width, height);
}

QList<int> ColumnOrder(const AppSettings &settings)
{
    QList<int> order;
    // Starts from the full default order and only moves entries afterwards, so the result holds
    // every column exactly once whatever the stored values are.
    for (int i = 0; i < UploadListColumns; ++i)
        order << i;
    for (int position = 0; position < UploadListColumns; ++position) {
        const qint64 column = settings.P1[position];
        if (column == -1)
            break;
        if (column < 0 || column >= UploadListColumns)
            continue;
        // Later moves shift earlier results, so the order of positions matters. With 3, 1, -1
        // stored, the list becomes 3 0 1 2 4 5 6 7 and then 3 1 0 2 4 5 6 7. A column named twice
        // is simply moved again.
        order.move(order.indexOf(int(column)), position);
    }
    return order;
}

void StoreColumnOrder(AppSettings &settings, const QList<int> &columnAtPosition)
{
    // Filling with -1 first ends the list right after the last stored position when fewer than
    // eight columns are given.
    settings.P1.fill(-1);
    for (int position = 0; position < UploadListColumns && position < columnAtPosition.size(); ++position)
        settings.P1[position] = columnAtPosition[position];
}

SettingsStore::SettingsStore(AppSettings &settings, TProfileSettings &defaults)
    : m_settings(settings)
    , m_defaults(defaults)
    , m_document(std::make_unique<TJSONfile>())
    , m_writer(std::make_unique<DocumentWriter>())
{
    QObject::connect(m_writer.get(), &DocumentWriter::failed, m_writer.get(),
                     [](const QString &, const QString &error) { AddLogLine(error); });
    m_passwords.SetFileId([this] { return EnsureFileId(); });
    QObject::connect(&m_passwords, &KeyringPasswords::passwordRead, &m_passwords,
                     [this](const QString &key, const QString &password) { PasswordRead(key, password); });
    // The timed queue writes carry the document: a member the keyring now holds leaves the file with the
    // next of them, and one it lost comes back.
    QObject::connect(
        &m_passwords, &KeyringPasswords::stored, &m_passwords, [this](const QString &key, const QString &password) {
            m_document->WriteString(Latin1(SectionGeneral), QStringLiteral("keyring_id"), m_settings.keyring_id);
            SetFileMember(key, password, QString());
            if (m_fileIdStored)
                m_passwords.RemoveMovedEntries();
        });
    QObject::connect(&m_passwords, &KeyringPasswords::unconfirmed, &m_passwords,
                     [this](const QString &key, const QString &password) { SetFileMember(key, QString(), password); });
}

// The writer finishes what is waiting before the store goes.
SettingsStore::~SettingsStore() = default;

void SettingsStore::SetQueueMembers(std::function<void(QByteArray &)> append)
{
    // After the swap "append" holds the previous function, which goes to the writer to dispose of
    // instead of being destroyed here.
    std::swap(m_queueMembers, append);
    m_writer->Discard(std::move(append));
}

DocumentWrite SettingsStore::PrepareWrite() const
{
    DocumentWrite write = m_document->PrepareWrite();
    // MoveFiles changes m_filePath without reopening the document, so the document can still name
    // the old path. m_filePath decides where a write goes.
    if (write.path != m_filePath) {
        // A move: the damaged original, if any, stays where it is.
        write.path = m_filePath;
        write.keepDamaged = false;
    }
    if (m_queueMembers) {
        // The queue supplies this section itself through the appended members; leaving the
        // document's copy in would put it into the text twice.
        write.document.remove(Latin1(SectionQueue));
        write.appendMembers = m_queueMembers;
    }
    return write;
}

void SettingsStore::SubmitWrites(const QList<DocumentWrite> &writes)
{
    m_writer->Submit(writes);
}

bool SettingsStore::Open(const QString &filePath)
{
    // Set even when the load then fails, so later saves still have a file to write to.
    m_filePath = filePath;
    // The queue's section can hold a hundred thousand items: kept as text for the queue to read.
    m_document = std::make_unique<TJSONfile>(filePath, SettingsPassphrase(), TJSONfile::Envelope::Blowfish,
                                             QList<QString>{Latin1(SectionQueue)});
    return !m_document->LoadFailed();
}

void SettingsStore::ReadPlainKeys()
{
    SettingTarget target{m_settings, m_defaults};
    bool positionsEnded = false;
    for (const SettingKey &row : SettingKeys()) {
        if (std::strcmp(row.section, SectionProfile) == 0 || row.use == SettingUse::WriteOnly)
            continue;
        if (row.use == SettingUse::Position) {
            const QVariant value =
                positionsEnded ? row.DefaultValue()
                               : ReadRow(*m_document, row.section, Latin1(row.key), row.type, row.DefaultValue());
            positionsEnded = positionsEnded || value.toLongLong() == -1;
            row.SetValue(target, value);
            continue;
        }
        row.SetValue(target, ReadRow(*m_document, row.section, Latin1(row.key), row.type, row.DefaultValue()));
    }
    if (m_settings.timeout < MinimumTimeout)
        m_settings.timeout = FindSettingKey(SectionGeneral, "timeout")->intDefault;
    m_settings.timeout = std::clamp(m_settings.timeout, LowestTimeout, HighestTimeout);
    m_settings.VersionChanged = m_settings.verze != VU_VERSION_NUMBER;
    m_fileIdStored = !m_settings.keyring_id.isEmpty();
    // Curl sends a proxy password only with a user name.
    if (!m_settings.proxy_name.isEmpty() && m_settings.proxy_pass.isEmpty())
        m_passwords.Fetch(m_passwords.ProxyKey(), KeyringPasswords::OldProxyKey());
    else if (!m_settings.proxy_name.isEmpty())
        m_passwords.Offer(m_passwords.ProxyKey(), m_settings.proxy_pass);
}

const QString &SettingsStore::EnsureFileId()
{
    if (m_settings.keyring_id.isEmpty())
        m_settings.keyring_id = QString::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, u'0');
    return m_settings.keyring_id;
}

// A late answer is taken: an account whose password is still empty gets it. The account is replaced, not
// changed, because workers read a password without a lock.
void SettingsStore::PasswordRead(const QString &key, const QString &password)
{
    if (key == m_passwords.ProxyKey()) {
        if (m_settings.proxy_pass.isEmpty())
            m_settings.proxy_pass = password;
        return;
    }
    TAccountList &accounts = m_settings.Accounts;
    for (int i = 0; i < accounts.Count(); ++i) {
        const TAcc &old = *accounts.Items(i);
        if (!old.Password.isEmpty() || m_passwords.AccountKey(old.UserName) != key)
            continue;
        auto account = std::make_shared<TAcc>();
        account->UserName = old.UserName;
        account->Password = password.toUtf8();
        account->Used = old.Used;
        account->Status = old.Status;
        account->SetToken(old.GetToken());
        account->SetToken2(old.GetToken2());
        accounts.Put(i, account);
    }
}

// The document's password member for key, where it holds from.
void SettingsStore::SetFileMember(const QString &key, const QString &from, const QString &to)
{
    const QString general = Latin1(SectionGeneral);
    if (key == m_passwords.ProxyKey()) {
        if (!m_document->ReadString(general, QStringLiteral("proxy_name"), {}).isEmpty() &&
            m_document->ReadString(general, QStringLiteral("proxy_pass"), {}) == from)
            m_document->WriteString(general, QStringLiteral("proxy_pass"), to);
        return;
    }
    const auto [section, count] = AccountsSection();
    for (int i = 0; i < count; ++i) {
        const QString name =
            m_document->ReadString(Latin1(section), QString::number(i) + Latin1(AccountUserNameKey), {});
        const QString member = QString::number(i) + Latin1(AccountPasswordKey);
        if (m_passwords.AccountKey(name.toUtf8()) == key && m_document->ReadString(Latin1(section), member, {}) == from)
            m_document->WriteString(Latin1(section), member, to);
    }
}

void SettingsStore::ReadFolderMon()
{
    // Emptied first, so a repeated load replaces the list instead of appending to it.
    m_settings.FolderMon.clear();
    const qint64 count = BoundedCount(*m_document, SectionFolderMon,
                                      m_document->ReadInt64(Latin1(SectionFolderMon), Latin1(FolderMonCountKey), 0));
    for (int i = 0; i < count; ++i) {
        TFolderMonEntry entry;
        for (const auto &row : FolderMonKeys())
            row.set(entry, ReadRow(*m_document, SectionFolderMon, QString::fromLatin1(row.Key(i)), row.type,
                                   row.DefaultValue()));
        m_settings.FolderMon << entry;
    }
}

void SettingsStore::ReadProfile()
{
    SettingTarget target{m_settings, m_defaults};
    for (const SettingKey &row : SettingKeys()) {
        if (std::strcmp(row.section, SectionProfile) == 0 && row.use == SettingUse::ReadWrite)
            row.SetValue(target, ReadRow(*m_document, row.section, Latin1(row.key), row.type, row.DefaultValue()));
    }
}

// Picks the section that holds the accounts: the current one, or the old one when the current
// count is missing or below 1. The load uses it to read accounts, the save to learn which names
// the document listed before. With neither present it returns the old section and 0.
std::pair<const char *, qint64> SettingsStore::AccountsSection()
{
    const char *section = SectionAccounts;
    qint64 count = m_document->ReadInt64(Latin1(section), Latin1(AccountsCountKey), 0);
    if (count < 1) {
        section = SectionAccountsOld;
        count = m_document->ReadInt64(Latin1(section), Latin1(AccountsCountKey), 0);
    }
    return {section, BoundedCount(*m_document, section, count)};
}

void SettingsStore::ReadAccounts()
{
    const auto [section, count] = AccountsSection();
    for (int i = 0; i < count; ++i) {
        auto account = std::make_shared<TAcc>();
        for (const auto &row : AccountKeys())
            row.set(*account,
                    ReadRow(*m_document, section, QString::fromLatin1(row.Key(i)), row.type, row.DefaultValue()));
        if (!account->UserName.isEmpty() && account->Password.isEmpty())
            m_passwords.Fetch(m_passwords.AccountKey(account->UserName),
                              KeyringPasswords::OldAccountKey(account->UserName));
        else if (!account->UserName.isEmpty())
            m_passwords.Offer(m_passwords.AccountKey(account->UserName), QString::fromUtf8(account->Password));
        // A stored status is believed only for an account that can still prove it.
        if (account->UserName.isEmpty() || (account->Password.isEmpty() && account->GetToken().isEmpty()))
            account->Status = 1;
        m_settings.Accounts.AddOrReplace(account);
    }
}

void SettingsStore::OfferPasswords()
{
    if (!m_settings.proxy_name.isEmpty())
        m_passwords.Offer(m_passwords.ProxyKey(), m_settings.proxy_pass);
    if (!m_settings.SaveLogin)
        return;
    for (int i = 0; i < m_settings.Accounts.Count(); ++i) {
        const TAcc &account = *m_settings.Accounts.Items(i);
        if (!account.UserName.isEmpty())
            m_passwords.Offer(m_passwords.AccountKey(account.UserName), QString::fromUtf8(account.Password));
    }
}

void SettingsStore::LoadAll()
{
    ReadPlainKeys();
    ReadFolderMon();
    ReadProfile();
    ReadAccounts();
    // The queue comes last, when settings, upload defaults and accounts are all in place. The hook
    // may be unset.
    if (LoadQueue)
        LoadQueue();
}

// Copies the table rows of one save step into the in-memory document; nothing reaches the disk
// here. Position rows are left out because WriteColumnOrder writes them.
void SettingsStore::WriteStep(int step)
{
    SettingTarget target{m_settings, m_defaults};
    for (const SettingKey &row : SettingKeys()) {
        if (row.saveStep == step && row.use != SettingUse::Position)
            WriteRow(*m_document, row.section, Latin1(row.key), row.type, row.Value(target));
    }
}

void SettingsStore::WriteFolderMon()
{
    const QList<TFolderMonEntry> &entries = m_settings.FolderMon;
    // Keys of entries beyond a shortened list are not erased here; the new count keeps the next
    // load from reading them.
    m_document->WriteInt64(Latin1(SectionFolderMon), Latin1(FolderMonCountKey), entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        for (const auto &row : FolderMonKeys())
            WriteRow(*m_document, SectionFolderMon, QString::fromLatin1(row.Key(i)), row.type, row.get(entries[i]));
    }
}

void SettingsStore::WriteColumnOrder()
{
    // Stores the resolved order rather than the raw P1 values, so all eight positions are written
    // and no -1 appears. For the order 3 1 0 2 and onward, column 3 is at position 0 and P1_0
    // becomes 3.
    const QList<int> order = ColumnOrder(m_settings);
    for (int column = 0; column < UploadListColumns; ++column)
        m_document->WriteInt64(Latin1(SectionGeneral), QStringLiteral("P1_%1").arg(order.indexOf(column)), column);
}

void SettingsStore::WriteAccounts()
{
    TAccountList &accounts = m_settings.Accounts;
    for (int i = 0; i < accounts.Count(); ++i) {
        const TAcc &account = *accounts.Items(i);
        for (const auto &row : AccountKeys()) {
            QVariant value = row.get(account);
            if (std::strcmp(row.suffix, AccountPasswordKey) == 0 && !account.UserName.isEmpty())
                value = m_passwords.ForFile(m_passwords.AccountKey(account.UserName), value.toString());
            WriteRow(*m_document, SectionAccounts, QString::fromLatin1(row.Key(i)), row.type, value);
        }
    }
}

bool SettingsStore::SaveSettings()
{
    if (!m_moveTarget.isEmpty() && m_moveTarget != m_filePath && !m_filePath.isEmpty())
        return MoveFiles();
    // A target equal to the current path, or one set while no file is open, is dropped here so
    // that it does not trigger a move at some later save.
    m_moveTarget.clear();
    return SaveDocuments(true);
}

namespace {
// Declared ahead for MoveFiles; the definition further down belongs to the same unnamed namespace.
bool ReadSettingsDocument(const QString &path, QJsonObject *document, QString *error);
} // namespace

bool SettingsStore::MoveFiles()
{
    const QString oldPath = m_filePath;
    const QString target = m_moveTarget;
    // Cleared before the attempt, so a failed move is not repeated until a target is set again.
    m_moveTarget.clear();
    const QString oldCompanion = CompanionFile::PathBeside(oldPath);
    // Recorded before anything is written, since afterwards a file made by this attempt could not
    // be told from one that was there already.
    const bool targetExisted = QFileInfo::exists(target);
    const bool companionExisted = QFileInfo::exists(CompanionFile::PathBeside(target));

    // Must change before the save, as PrepareWrite takes its path from here.
    m_filePath = target;
    // The settings dialog only looked at the folder; it may not exist yet.
    QDir().mkpath(QFileInfo(target).absolutePath());
    bool moved = SaveDocuments(false);
    QString error = m_document->LastError();
    if (moved) {
        QJsonObject written;
        QJsonValue value;
        QString reason;
        // Reads the file back from disk and compares parsed objects, so spacing and key order do
        // not matter. The expected side is parsed from the full text because the queue's members
        // exist only as appended text, not in the document object.
        moved = ReadSettingsDocument(target, &written, &error) &&
                ParseJsonStrict(DocumentText(PrepareWrite()), &value, &reason) && written == value.toObject();
        if (!moved && error.isEmpty())
            error = QStringLiteral("the moved settings file does not read back as saved: ") + target;
    }
    if (!moved) {
        // Our own half-made copies go; nothing of the user's is deleted.
        if (!targetExisted)
            QFile::remove(target);
        if (!companionExisted)
            QFile::remove(CompanionFile::PathBeside(target));
        // Restored before the save below, which then writes to the old file again. The caller gets
        // false even if that save succeeds, since the move itself did not happen.
        m_filePath = oldPath;
        AddLogLine(error);
        ShowFailure(QStringLiteral("Failed to load/save settings!\r\n\r\n(") + target + QLatin1Char(')'));
        SaveDocuments(true);
        return false;
    }
    // From here on the move counts as done: an old file that cannot be deleted is reported, but
    // the result stays true.
    QStringList left;
    for (const QString &old : {oldPath, oldCompanion}) {
        if (QFileInfo::exists(old) && !QFile::remove(old))
            left << old;
    }
    if (!left.isEmpty()) {
        const QString text = QStringLiteral("The old settings file could not be deleted: ") + left.join(u", ");
        AddLogLine(text);
        if (!m_sessionEnding)
            Prompt().showError(text, QStringLiteral("Vidobrana Uploader"));
    }
    return true;
}

bool SettingsStore::SaveDocuments(bool tellUser)
{
    if (SaveQueue)
        SaveQueue();
    if (m_saving)
        return false;
    m_saving = true;

    m_settings.verze = VU_VERSION_NUMBER;
    EnsureFileId();
    WriteStep(3);
    // Without a user name the load does not look in the keyring: the password stays in the file.
    QString proxyPass = m_settings.proxy_pass;
    if (m_settings.proxy_name.isEmpty())
        m_passwords.Forget(m_passwords.ProxyKey());
    else
        proxyPass = m_passwords.ForFile(m_passwords.ProxyKey(), proxyPass);
    m_document->WriteString(Latin1(SectionGeneral), QStringLiteral("proxy_pass"), proxyPass);
    WriteFolderMon();
    WriteStep(5);
    WriteStep(6);
    WriteStep(7);
    WriteColumnOrder();
    WriteStep(8);

    m_settings.uploadnuto_celk += m_settings.RunBytes;
    m_settings.today_data += m_settings.RunBytes;
    m_settings.RunBytes = 0;
    WriteStep(9);

    WriteStep(10);
    WriteStep(11);

    const auto [listed, listedCount] = AccountsSection();
    for (int i = 0; i < listedCount; ++i)
        m_droppedAccounts
            << m_document->ReadString(Latin1(listed), QString::number(i) + Latin1(AccountUserNameKey), {}).toUtf8();
    for (const char *section : {SectionAccountsOld, SectionAccounts, SectionAccountsE})
        m_document->EraseSection(Latin1(section));
    if (m_settings.SaveLogin)
        WriteAccounts();
    else
        m_settings.Accounts.Clear();
    for (int i = 0; i < m_settings.Accounts.Count(); ++i)
        m_droppedAccounts.remove(m_settings.Accounts.Items(i)->UserName);
    m_document->WriteInt64(Latin1(SectionAccounts), Latin1(AccountsCountKey), m_settings.Accounts.Count());
    WriteStep(12);

    // Behind any background write still waiting, so this newest state lands last.
    QList<DocumentWrite> writes;
    if (!m_filePath.isEmpty())
        writes.append(PrepareWrite());
    const DocumentWrite companion = CompanionWrite ? CompanionWrite() : DocumentWrite();
    if (!companion.path.isEmpty())
        writes.append(companion);
    const QStringList errors = m_writer->WriteNow(writes);

    bool saved = true;
    if (!m_filePath.isEmpty()) {
        m_document->WriteFinished(errors.first());
        saved = errors.first().isEmpty();
    }
    if (saved) {
        // Only now does no file name these accounts any more.
        for (const QByteArray &userName : std::as_const(m_droppedAccounts)) {
            if (!userName.isEmpty())
                m_passwords.Forget(m_passwords.AccountKey(userName));
        }
        m_droppedAccounts.clear();
        m_fileIdStored = true;
        m_passwords.RemoveMovedEntries();
    }
    if (!saved && tellUser) {
        ShowFailure(QStringLiteral("Failed to load/save settings!\r\n\r\n(") + m_filePath + QLatin1Char(')'));
        AddLogLine(m_document->LastError());
    }
    if (!companion.path.isEmpty() && !errors.last().isEmpty())
        AddLogLine(errors.last());
    m_saving = false;
    return saved;
}

void SettingsStore::ShowFailure(const QString &text) const
{
    // simplified() turns the line breaks of the message text into single spaces, so it fits one
    // log line.
    if (m_sessionEnding)
        AddLogLine(text.simplified());
    else
        Prompt().showError(text, QStringLiteral("Vidobrana Uploader"));
}

namespace {

// The document of a settings file, or an error text.
bool ReadSettingsDocument(const QString &path, QJsonObject *document, QString *error)
{
    const QFileInfo info(path);
    QFile file(path);
    if (!info.exists() || !info.isFile() || !file.open(QIODevice::ReadOnly)) {
        const QString reason = !info.exists()   ? QStringLiteral("no such file")
                               : !info.isFile() ? QStringLiteral("not a file")
                                                : file.errorString();
        *error = QStringLiteral("cannot read %1: %2").arg(path, reason);
        return false;
    }
    const QByteArray cipher = file.readAll();
    // readAll() returns whatever it got even when reading breaks off, so the error state must be
    // checked before deciphering a partial file.
    if (file.error() != QFileDevice::NoError) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QByteArray plain;
    QString reason;
    if (!DecipherDocument(cipher, SettingsPassphrase(), &plain, &reason)) {
        *error = QStringLiteral("cannot decipher %1: %2").arg(path, reason);
        return false;
    }
    QJsonValue value;
    // Valid JSON such as an array leaves "reason" empty, and the message then gets its own
    // wording. The caller's document is assigned only after every check has passed.
    if (!ParseJsonStrict(plain, &value, &reason) || !value.isObject()) {
        *error = QStringLiteral("cannot decipher %1: %2")
                     .arg(path, reason.isEmpty() ? QStringLiteral("not a JSON object") : reason);
        return false;
    }
    *document = value.toObject();
    return true;
}

} // namespace

int RunSettingsTool(const QStringList &arguments, QIODevice &input, QIODevice &output, QIODevice &errors)
{
    // Returns the code it was given, so each error path can report and leave in one statement;
    // simplified() keeps the report on one line.
    auto fail = [&errors](int code, const QString &text) {
        errors.write(QByteArrayLiteral("vidobrana-settings: ") + text.simplified().toUtf8() + '\n');
        return code;
    };
    if (arguments.size() != 2 || (arguments[0] != QLatin1String("show") && arguments[0] != QLatin1String("write")))
        return fail(1, QStringLiteral("usage: vidobrana-settings show FILE | "
                                      "vidobrana-settings write FILE < JSON"));
    const QString path = arguments[1];
    QJsonObject document;
    QString error;

    if (arguments[0] == QLatin1String("show")) {
        if (!ReadSettingsDocument(path, &document, &error))
            return fail(2, error);
        output.write(QJsonDocument(document).toJson(QJsonDocument::Indented));
        return 0;
    }

    QJsonValue value;
    // The whole input is parsed before the target is looked at, so bad input cannot affect an
    // existing file.
    if (!ParseJsonStrict(input.readAll(), &value, &error) || !value.isObject())
        return fail(2, QStringLiteral("the input is not a JSON object") +
                           (error.isEmpty() ? QString() : QStringLiteral(": ") + error));
    // A file we cannot read (a damaged one, or one under another pass phrase) is
    // not replaced.
    if (QFileInfo::exists(path) && !ReadSettingsDocument(path, &document, &error))
        return fail(2, error);
    // The input replaces the file's content as a whole; the document read just above served only
    // as a check and is not merged in.
    if (!WriteFileAtomically(path, EncipherDocument(JsonToAscii(value.toObject()), SettingsPassphrase()), &error))
        return fail(2, error);
    return 0;
}
