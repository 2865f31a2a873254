#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <span>
#include <variant>

class AppSettings;
struct TProfileSettings;
struct TFolderMonEntry;
struct TAcc;

enum class SettingType : quint8
{
    Bool,
    Int,
    String,
};

enum class SettingUse : quint8
{
    ReadWrite, // read at start, written by every save
    WriteOnly, // written by every save, never read
    Position,  // "P1_" keys: read until the first -1, written as the position of
               // each column
};

// Where a key's value lives at run time.
struct SettingTarget
{
    AppSettings &settings;
    TProfileSettings &defaults;
};
using SettingField = std::variant<bool *, qint64 *, qint32 *, QString *, QByteArray *>;

// One key of the settings document. Rows are in the order the save writes them;
// saveStep is the step of the settings save that writes the row.
struct SettingKey
{
    const char *section;
    const char *key;
    SettingType type;
    qint64 intDefault = 0; // booleans: 0 or 1
    const char *textDefault = "";
    SettingUse use = SettingUse::ReadWrite;
    int saveStep = 3;
    SettingField (*field)(SettingTarget &) = nullptr; // none: written with its default
    const char *users = "";

    QVariant DefaultValue() const;
    // Reads the value from the field (or the default when the row has none).
    QVariant Value(SettingTarget &target) const;
    // Sets the field from a value of the row's type.
    void SetValue(SettingTarget &target, const QVariant &value) const;
};

// Every plain key of the settings document.
std::span<const SettingKey> SettingKeys();
// The row of a key, or nullptr.
const SettingKey *FindSettingKey(const char *section, const char *key);

// Keys repeated for each element of a list: the element's index in decimal,
// then the suffix
// ("0sFolder", "0_username"); a further key holds the element count.
template <class Element> struct IndexedSettingKey
{
    const char *suffix;
    SettingType type;
    qint64 intDefault;
    QVariant (*get)(const Element &);
    void (*set)(Element &, const QVariant &);
    const char *users;

    QByteArray Key(int index) const { return QByteArray::number(index) + suffix; }
    QVariant DefaultValue() const
    {
        switch (type) {
        case SettingType::Bool:
            return intDefault != 0;
        case SettingType::Int:
            return intDefault;
        case SettingType::String:
            break;
        }
        return QString();
    }
};

inline constexpr const char *SectionGeneral = "nastaveni";
inline constexpr const char *SectionWindows = "settings";
inline constexpr const char *SectionProfile = "profily";
inline constexpr const char *SectionFolderMon = "FolderMon";
inline constexpr const char *SectionAccounts = "hostingA";
inline constexpr const char *SectionAccountsOld = "hosting";
inline constexpr const char *SectionAccountsE = "hostingE";
inline constexpr const char *SectionQueue = "links";

inline constexpr const char *FolderMonCountKey = "count";
inline constexpr const char *AccountsCountKey = "counter";
inline constexpr const char *AccountUserNameKey = "_username";
inline constexpr const char *AccountPasswordKey = "_userpass";

std::span<const IndexedSettingKey<TFolderMonEntry>> FolderMonKeys();
std::span<const IndexedSettingKey<TAcc>> AccountKeys();

// "timeout" values below this are taken as the default.
inline constexpr qint64 MinimumTimeout = 10000;
// The range of "timeout" the settings dialog offers, in ms: the workers take 30 s or less as none.
inline constexpr qint64 LowestTimeout = 31000;
inline constexpr qint64 HighestTimeout = 3600000;
// The upload list's column that is never made visible by the stored layout
// (Host).
inline constexpr int HiddenHostColumn = 2;
