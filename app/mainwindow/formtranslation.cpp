/*
 * Puts the active translation's texts into a form by matching table rows to objects by name.
 * TranslateForm takes each row's text by number, finds the object with TranslationTarget and hands
 * it to the setter for the row's property. The setters return false when the object cannot take
 * such a text, and that is how a row ends up in the returned list of unplaced names.
 * TranslateNewForm is the shortcut that picks the table by the form's object name.
 */
#include "mainwindow/formtranslation.h"

#include "core/messages.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTabWidget>

namespace {

// Tries the specific types first and the general widget last. The order matters for a QMenu, which
// is itself a window: after the isWindow() test its text would become a window title and not the
// menu's title.
bool SetCaption(QObject *object, const QString &text)
{
    if (auto *action = qobject_cast<QAction *>(object)) {
        action->setText(text);
        return true;
    }
    if (auto *menu = qobject_cast<QMenu *>(object)) {
        menu->setTitle(text);
        return true;
    }
    if (auto *button = qobject_cast<QAbstractButton *>(object)) {
        button->setText(text);
        return true;
    }
    if (auto *label = qobject_cast<QLabel *>(object)) {
        label->setText(text);
        return true;
    }
    if (auto *group = qobject_cast<QGroupBox *>(object)) {
        group->setTitle(text);
        return true;
    }
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return false;
    if (widget->isWindow()) {
        widget->setWindowTitle(text);
        return true;
    }
    // A page: its title, which the form's page menu shows; in a tab control also the tab's text.
    auto *stack = qobject_cast<QStackedWidget *>(widget->parentWidget());
    if (!stack)
        return false;
    widget->setWindowTitle(text);
    // A QTabWidget keeps its pages in an inner QStackedWidget, so the tab control is the page's
    // grandparent. For a plain stack the cast gives null and just the title is set.
    auto *tabs = qobject_cast<QTabWidget *>(stack->parentWidget());
    if (tabs && tabs->indexOf(widget) >= 0)
        tabs->setTabText(tabs->indexOf(widget), text);
    return true;
}

bool SetHint(QObject *object, const QString &text)
{
    if (auto *action = qobject_cast<QAction *>(object)) {
        action->setToolTip(text);
        return true;
    }
    if (auto *widget = qobject_cast<QWidget *>(object)) {
        widget->setToolTip(text);
        return true;
    }
    return false;
}

// The name a screen reader gives a control that shows no text of its own (a list, a window without a
// title).
bool SetName(QObject *object, const QString &text)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (widget)
        widget->setAccessibleName(text);
    return widget;
}

// A button that shows only a picture is read by its hint, in the language the hint is in.
void NameIconButtonsByHint(QWidget &form)
{
    static const char fromHint[] = "accessibleNameFromHint";
    for (QAbstractButton *button : form.findChildren<QAbstractButton *>()) {
        // The property marks names that were taken from a hint, so a later change of language
        // replaces them, while a name the form gave the button itself is kept. Without the mark,
        // the second run would find a name and leave it in the old language.
        const bool ours = button->property(fromHint).toBool();
        if (!button->text().isEmpty() || (!ours && !button->accessibleName().isEmpty()))
            continue;
        button->setAccessibleName(button->toolTip());
        button->setProperty(fromHint, true);
    }
}

// "Columns[N]" of a list: the title of its column N.
bool SetColumnTitle(QObject *object, QLatin1String property, const QString &text)
{
    static const QRegularExpression column(QStringLiteral("^Columns\\[(\\d+)\\]$"));
    const QRegularExpressionMatch match = column.match(property);
    auto *view = qobject_cast<QAbstractItemView *>(object);
    // "Columns[2]" sets the header of section 2. Any other property fails the pattern, and a
    // column the model refuses also returns false, so both are reported as unplaced.
    return match.hasMatch() && view && view->model() &&
           view->model()->setHeaderData(match.captured(1).toInt(), Qt::Horizontal, text, Qt::DisplayRole);
}

} // namespace

// The pointers stay valid because each table is a static object inside its function. A form
// missing from this list is not found by TranslateNewForm.
QList<const FormTranslationTable *> FormTranslationTables()
{
    return {&FormMainTranslation(),  &AlertWindowTranslation(),    &LoginDialogTranslation(),
            &ErrorLogTranslation(),  &SettingsDialogTranslation(), &OptionsWindowTranslation(),
            &SubtitlesTranslation(), &UpdateDialogTranslation(),   &ProblemReportTranslation(),
            &DropTargetTranslation()};
}

bool TranslateNewForm(QWidget &form)
{
    for (const FormTranslationTable *table : FormTranslationTables()) {
        if (form.objectName() == QLatin1String(table->section)) {
            // The list of unplaced rows is dropped here, so true means that a table was found, not
            // that every text found its place.
            TranslateForm(form, *table);
            return true;
        }
    }
    return false;
}

QObject *TranslationTarget(QWidget &form, const char *object, const char *property)
{
    const QString name = QString::fromLatin1(object);
    if (form.objectName() == name)
        return &form;
    // A command and its toolbar button share a name: the caption is the command's, the hint the button's.
    const QList<QObject *> named = form.findChildren<QObject *>(name);
    const bool hint =
        QLatin1String(property) == QLatin1String("Hint") || QLatin1String(property) == QLatin1String("Name");
    for (QObject *candidate : named) {
        const bool command = qobject_cast<QAction *>(candidate) || qobject_cast<QMenu *>(candidate);
        // For a caption this picks the first action or menu, for a hint or a name the first object
        // that is neither.
        if (command != hint)
            return candidate;
    }
    // Reached when no candidate is of the preferred kind, as with the caption of a label or button
    // that has no command of the same name. An empty list gives null.
    return named.value(0);
}

QStringList TranslateForm(QWidget &form, const FormTranslationTable &table, const SpecialTranslation &special)
{
    const TranslationFile active = ActiveTranslation();
    // A section the file lacks gives an empty map: every row is skipped and the form keeps its
    // texts.
    const QMap<int, QString> texts = active.forms.value(QString::fromLatin1(table.section));
    QStringList unplaced;
    for (const TranslationRow &row : table.rows) {
        const auto text = texts.constFind(row.number);
        if (text == texts.constEnd())
            continue;
        // Special is offered each row that has a text before the ordinary placing is tried;
        // returning true settles the row.
        if (special && special(row, *text))
            continue;
        QObject *target = TranslationTarget(form, row.object, row.property);
        const QLatin1String property(row.property);
        const bool placed = target && ((property == QLatin1String("Caption") && SetCaption(target, *text)) ||
                                       (property == QLatin1String("Hint") && SetHint(target, *text)) ||
                                       (property == QLatin1String("Name") && SetName(target, *text)) ||
                                       SetColumnTitle(target, property, *text));
        if (!placed)
            unplaced << QString::fromLatin1(row.object) + QLatin1Char('.') + property;
    }
    // This has to follow the loop, because the names are copied from hints that the loop may just
    // have set.
    NameIconButtonsByHint(form);
    return unplaced;
}
