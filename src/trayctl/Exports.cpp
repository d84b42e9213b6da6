/*
 * Implements the library's entry points around one shared factory. Registration finds the path of
 * the loaded library and hands it to the class registry. A host then asks for the factory and
 * creates controls through it, and the unload check combines the factory's lock count with the
 * number of live controls.
 */
#include "KestrinExports.h"

#include "ClassRegistry.h"
#include "cKestrin.h"

#include <QApplication>
#include <QFileInfo>

#include <atomic>
#include <cstring>
#include <dlfcn.h>

namespace kestrin {
namespace {

class KestrinFactory final : public ClassFactory {
public:
    // The cast, unlike a plain null check, also refuses a QCoreApplication that is not a
    // QApplication, under which widgets cannot be made.
    QWidget* CreateInstance(QWidget* parent) override {
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            return nullptr;
        return new cKestrin(parent);
    }

    // Locks are counted, so each lock needs its own unlock before isLocked() turns false.
    HRESULT LockServer(bool lock) override {
        m_locks += lock ? 1 : -1;
        return S_OK;
    }

    bool isLocked() const { return m_locks.load() > 0; }

private:
    std::atomic<int> m_locks{0};
};

// Created on first use and the same object on every call, so DllCanUnloadNow sees the locks a host
// took through DllGetClassObject.
KestrinFactory& factory() {
    static KestrinFactory instance;
    return instance;
}

// The file this code was loaded from, as the registry must name it.
QString libraryPath() {
    // Looking up the address of a function in this library yields this library's file and not the
    // host program's.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&DllRegisterServer), &info) || !info.dli_fname)
        return {};
    return QFileInfo(QFile::decodeName(info.dli_fname)).absoluteFilePath();
}

} // namespace
} // namespace kestrin

using namespace kestrin;

HRESULT DllRegisterServer() {
    const QString path = libraryPath();
    if (path.isEmpty() || !ClassRegistry::update(QString::fromLatin1(cKestrin::ClassId), path))
        return SELFREG_E_CLASS;
    return S_OK;
}

HRESULT DllUnregisterServer() {
    if (!ClassRegistry::update(QString::fromLatin1(cKestrin::ClassId), QString()))
        return SELFREG_E_CLASS;
    return S_OK;
}

// The pointer is converted to ClassFactory* before it becomes void*, so a host must cast it back
// to exactly that type.
HRESULT DllGetClassObject(const char* classId, const char* interfaceId, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!classId || std::strcmp(classId, cKestrin::ClassId) != 0)
        return CLASS_E_CLASSNOTAVAILABLE;
    if (!interfaceId || std::strcmp(interfaceId, IID_IClassFactory) != 0)
        return E_NOINTERFACE;
    *object = static_cast<ClassFactory*>(&factory());
    return S_OK;
}

HRESULT DllCanUnloadNow() {
    return cKestrin::liveInstances() == 0 && !factory().isLocked() ? S_OK : S_FALSE;
}
