#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// What a program offers to scripts: read-only text properties of one object
// on the session bus, under the program's own bus name (its identifier) and
// the object path derived from it, in an interface of the same name. Reading
// a property runs its getter on the main thread. Without a session bus
// nothing is offered.
class ScriptingService : public QObject {
    Q_OBJECT

public:
    using Getter = std::function<QString()>;

    explicit ScriptingService(const QString& identifier, QObject* parent = nullptr);
    ~ScriptingService() override;

    void addProperty(const QString& name, Getter getter);
    // Whether the bus name and object could be registered.
    bool isRegistered() const { return m_registered; }

    // Whether some program owns the bus name now.
    static bool isNameOwned(const QString& name);

private:
    class Object;
    QString m_identifier;
    std::unique_ptr<Object> m_object;
    bool m_registered = false;
};
