#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class QTimeEdit;
class QVUtils;

// Binds the preferences window's controls to preference keys through the
// facade's editing layer: a change the user makes is a pending edit at once;
// `load` shows the current values (committed or pending) again without
// editing anything.
class PreferenceBinding : public QObject {
    Q_OBJECT

public:
    explicit PreferenceBinding(QVUtils* utils, QObject* parent = nullptr);

    // A boolean key.
    void bindCheckBox(QCheckBox* box, const QString& key);
    // A key holding a text: `onText` when checked, `offText` when not; any
    // text equal to `onText` without regard to case reads as checked.
    void bindTextCheckBox(QCheckBox* box, const QString& key, const QString& onText, const QString& offText,
        const QStringList& alsoOn = {});
    void bindLineEdit(QLineEdit* edit, const QString& key);
    // A key holding one of the texts the items carry as item data; other
    // values show `fallback`'s item.
    void bindTextComboBox(QComboBox* box, const QString& key, const QString& fallback);
    // An integer key; values that are not numbers, or not positive, show
    // `fallback`.
    void bindSpinBox(QSpinBox* box, const QString& key, int fallback);
    // A day code: the combo box items carry their codes as item data.
    void bindDayCode(QComboBox* box, const QString& key);
    // A date of which only the local hour and minute count.
    void bindTime(QTimeEdit* edit, const QString& key);

    void load();

signals:
    // The user changed the control bound to `key`.
    void edited(const QString& key);
    // `load` has shown the current values.
    void loaded();

private:
    void add(std::function<void()> loader) { m_loaders.push_back(std::move(loader)); }
    void write(const QVariant& value, const QString& key);

    QVUtils* m_utils;
    std::vector<std::function<void()>> m_loaders;
};
