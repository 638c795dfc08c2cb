/*
 * Ties each control to its key in two directions. A bind method stores a loader that reads the key
 * into the control, and connects the control's change signal to `write`, which hands the value to
 * the facade and then emits `edited`. `load` runs the loaders in the order of binding and emits
 * `loaded` at the end. The loaders hold plain pointers, so a bound control must exist for as long
 * as `load` can be called.
 */
#include "PreferenceBinding.h"

#include "QVPreferenceKeys.h"
#include "QVUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimeEdit>

PreferenceBinding::PreferenceBinding(QVUtils* utils, QObject* parent)
    : QObject(parent)
    , m_utils(utils)
{
}

void PreferenceBinding::write(const QVariant& value, const QString& key)
{
    m_utils->setPreference(value, key);
    emit edited(key);
}

void PreferenceBinding::load()
{
    for (const auto& loader : m_loaders)
        loader();
    emit loaded();
}

void PreferenceBinding::bindCheckBox(QCheckBox* box, const QString& key)
{
    add([this, box, key] {
        // `setChecked` sends `toggled` as a click does; unblocked, showing a stored value would
        // write it back as an edit. Other listeners miss the change too and can use `loaded`
        // instead.
        const QSignalBlocker blocker(box);
        box->setChecked(QVPrefs::boolValue(m_utils->readPreferenceForKey(key)));
    });
    connect(box, &QCheckBox::toggled, this, [this, key](bool checked) { write(checked, key); });
}

void PreferenceBinding::bindTextCheckBox(QCheckBox* box, const QString& key, const QString& onText,
    const QString& offText, const QStringList& alsoOn)
{
    add([this, box, key, onText, alsoOn] {
        const QSignalBlocker blocker(box);
        const QString value = QVPrefs::stringValue(m_utils->readPreferenceForKey(key));
        bool on = value.compare(onText, Qt::CaseInsensitive) == 0;
        // These texts are read but not written back: once the user toggles the box, the key holds
        // `onText` or `offText`.
        for (const QString& other : alsoOn)
            on = on || value.compare(other, Qt::CaseInsensitive) == 0;
        box->setChecked(on);
    });
    connect(box, &QCheckBox::toggled, this,
        [this, key, onText, offText](bool checked) { write(checked ? onText : offText, key); });
}

void PreferenceBinding::bindLineEdit(QLineEdit* edit, const QString& key)
{
    add([this, edit, key] {
        const QSignalBlocker blocker(edit);
        edit->setText(QVPrefs::stringValue(m_utils->readPreferenceForKey(key)));
    });
    // `textEdited` reports typing but not `setText`.
    connect(edit, &QLineEdit::textEdited, this, [this, key](const QString& text) { write(text, key); });
}

void PreferenceBinding::bindTextComboBox(QComboBox* box, const QString& key, const QString& fallback)
{
    add([this, box, key, fallback] {
        const QSignalBlocker blocker(box);
        int index = box->findData(QVPrefs::stringValue(m_utils->readPreferenceForKey(key)));
        // If the fallback has no item either, the index stays -1 and the box shows no selection.
        if (index < 0)
            index = box->findData(fallback);
        box->setCurrentIndex(index);
    });
    connect(box, &QComboBox::activated, this,
        [this, box, key](int index) { write(box->itemData(index).toString(), key); });
}

void PreferenceBinding::bindSpinBox(QSpinBox* box, const QString& key, int fallback)
{
    add([this, box, key, fallback] {
        const QSignalBlocker blocker(box);
        const QVariant value = m_utils->readPreferenceForKey(key);
        bool ok = false;
        const qlonglong number = value.typeId() == QMetaType::QString
            ? value.toString().trimmed().toLongLong(&ok)
            : value.toLongLong(&ok);
        // Capped while still 64 bits wide, so the cast to int cannot overflow: with a maximum of
        // 65535, a stored 70000 shows 65535. The key itself is left as it is.
        box->setValue(ok && number > 0 ? int(std::min<qlonglong>(number, box->maximum())) : fallback);
    });
    connect(box, &QSpinBox::valueChanged, this, [this, key](int value) { write(qint64(value), key); });
}

void PreferenceBinding::bindDayCode(QComboBox* box, const QString& key)
{
    add([this, box, key] {
        const QSignalBlocker blocker(box);
        const QVariant value = m_utils->readPreferenceForKey(key);
        qint64 code = value.typeId() == QMetaType::QString ? value.toString().trimmed().toLongLong()
                                                           : value.toLongLong();
        // Codes that mean the same days share one item.
        if (code < 0)
            code = 0;
        // Codes 5 to 11 pass through unchanged, while 4 or 12 select the item with code 3.
        if (code == 4 || code >= 12)
            code = 3;
        const int found = box->findData(code);
        box->setCurrentIndex(found >= 0 ? found : 0);
    });
    connect(box, &QComboBox::activated, this,
        [this, box, key](int index) { write(box->itemData(index).toLongLong(), key); });
}

void PreferenceBinding::bindTime(QTimeEdit* edit, const QString& key)
{
    add([this, edit, key] {
        const QSignalBlocker blocker(edit);
        const QDateTime when = m_utils->readPreferenceForKey(key).toDateTime();
        edit->setTime(when.isValid() ? when.toLocalTime().time() : QTime(0, 0));
    });
    connect(edit, &QTimeEdit::timeChanged, this, [this, key](QTime time) {
        // The stored date is kept and just the time replaced, with seconds dropped: 3 May 09:30:45
        // set to 10:15 becomes 3 May 10:15:00. Without a valid stored date, today's is used.
        QDateTime when = m_utils->readPreferenceForKey(key).toDateTime().toLocalTime();
        if (!when.isValid())
            when = QDateTime::currentDateTime();
        write(QDateTime(when.date(), QTime(time.hour(), time.minute())), key);
    });
}
