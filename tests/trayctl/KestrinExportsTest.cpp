// The library as a host that loads it at run time sees it: only through its
// four exports, found by name. This program does not link it.

#include "TestEnvironment.h"

#include "trayctl/KestrinExports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaClassInfo>
#include <QWidget>

#include <dlfcn.h>

using namespace kestrin;

namespace {

// Loads the library for each test and looks up its exports. Since it is never closed, tests run in
// one process share the loaded copy and its counts of instances and locks, so each test must
// delete its controls and undo its locks.
class KestrinExportsTest : public quillon::test::TestEnvironment {
protected:
    void SetUp() override {
        // Comes first, because it redirects the settings location: registering then writes below
        // the temporary configDir() and not into the user's registry.
        TestEnvironment::SetUp();
        m_libraryPath = quillon::test::builtFile(QStringLiteral("libkestrin.so"));
        // Never closed: Qt keeps the metatypes of a loaded library for the
        // life of the process.
        m_library = dlopen(QFile::encodeName(m_libraryPath).constData(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(m_library) << dlerror();
        registerServer = symbol<DllRegisterServerFunction>("DllRegisterServer");
        unregisterServer = symbol<DllUnregisterServerFunction>("DllUnregisterServer");
        getClassObject = symbol<DllGetClassObjectFunction>("DllGetClassObject");
        canUnloadNow = symbol<DllCanUnloadNowFunction>("DllCanUnloadNow");
        // dlsym gives null for a name that is not exported; stopping here keeps the tests from
        // calling through a null pointer.
        ASSERT_TRUE(registerServer && unregisterServer && getClassObject && canUnloadNow);
    }

    // Nothing checks that Function fits the export's real signature; the types have to come from
    // KestrinExports.h.
    template <typename Function> Function symbol(const char* name) {
        return reinterpret_cast<Function>(dlsym(m_library, name));
    }

    QString registryPath() const {
        return configDir() + QStringLiteral("/ControlClasses/registry.conf");
    }

    // A missing registry reads as empty text.
    QByteArray registryText() const {
        QFile file(registryPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void writeRegistry(const QByteArray& text) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(registryPath()).absolutePath()));
        QFile file(registryPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // A failed EXPECT does not end the test, so this can return null and callers check before they
    // use it.
    ClassFactory* factory() {
        void* object = nullptr;
        EXPECT_EQ(getClassObject("KestrinCtl.cKestrin", "IClassFactory", &object), S_OK);
        return static_cast<ClassFactory*>(object);
    }

    QString m_libraryPath;
    void* m_library = nullptr;
    DllRegisterServerFunction registerServer = nullptr;
    DllUnregisterServerFunction unregisterServer = nullptr;
    DllGetClassObjectFunction getClassObject = nullptr;
    DllCanUnloadNowFunction canUnloadNow = nullptr;
};

TEST_F(KestrinExportsTest, RegisteringEntersTheClassWithThisLibraryAndKeepsOtherClasses) {
    // The comment line on top puts a line end before the other class's entry, which the search for
    // "\nOther.Control=" relies on.
    writeRegistry("# mine\nOther.Control=/opt/other/libother.so\n");

    EXPECT_EQ(registerServer(), S_OK);
    const QByteArray registered = registryText();
    EXPECT_TRUE(registered.contains("\nOther.Control=/opt/other/libother.so\n"))
        << registered.toStdString();
    // The line ends on both sides make this match a whole entry, with the absolute path and
    // nothing after it.
    EXPECT_TRUE(registered.contains(
        "\nKestrinCtl.cKestrin=" + QFile::encodeName(QFileInfo(m_libraryPath).absoluteFilePath()) +
        "\n"))
        << registered.toStdString();
    EXPECT_EQ(registerServer(), S_OK) << "registering again is harmless";

    EXPECT_EQ(unregisterServer(), S_OK);
    EXPECT_FALSE(registryText().contains("KestrinCtl.cKestrin"));
    EXPECT_TRUE(registryText().contains("Other.Control=/opt/other/libother.so"));
    EXPECT_EQ(unregisterServer(), S_OK) << "not there is fine";
}

TEST_F(KestrinExportsTest, ARegistryItCannotReadIsLeftAsItWas) {
    // The first line has no "=" and is followed by control bytes. Both calls must refuse it and
    // leave the file the same byte for byte, even though it mentions the class they deal with.
    const QByteArray damaged = "KestrinCtl.cKestrin relative/path.so\n\x01\x02";
    writeRegistry(damaged);
    EXPECT_EQ(registerServer(), SELFREG_E_CLASS);
    EXPECT_EQ(unregisterServer(), SELFREG_E_CLASS);
    EXPECT_EQ(registryText(), damaged);
}

TEST_F(KestrinExportsTest, TheFactoryIsHandedOutForTheClassIdentifierOnly) {
    // Starts out non-null, so the check below proves that the failing call itself clears the
    // pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject("KestrinCtl.cOther", "IClassFactory", &object),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    object = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject("KestrinCtl.cKestrin", "IUnknownThing", &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // A null class identifier counts as an unknown class, while a null place for the result has an
    // error code of its own.
    EXPECT_EQ(getClassObject(nullptr, "IClassFactory", &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(getClassObject("KestrinCtl.cKestrin", "IClassFactory", nullptr), E_POINTER);
    EXPECT_NE(factory(), nullptr);
}

TEST_F(KestrinExportsTest, TheLibraryMayUnloadOnlyWhenNoInstanceLivesAndNoOneLocksIt) {
    ClassFactory* classFactory = factory();
    ASSERT_TRUE(classFactory);
    EXPECT_EQ(canUnloadNow(), S_OK);

    QWidget window;
    QWidget* control = classFactory->CreateInstance(&window);
    ASSERT_TRUE(control);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    // A late-binding host reaches the control through Qt's meta-object.
    const QMetaObject* meta = control->metaObject();
    // indexOfClassInfo returns -1 when the class does not carry the entry.
    const int classId = meta->indexOfClassInfo("ClassId");
    ASSERT_GE(classId, 0);
    EXPECT_STREQ(meta->classInfo(classId).value(), "KestrinCtl.cKestrin");
    // setProperty returns true only for a property the class declares. For an unknown name Qt
    // would add a dynamic property and return false, so reading the value back would not be proof
    // enough.
    EXPECT_TRUE(control->setProperty("TrayTip", QStringLiteral("Late bound")));
    EXPECT_EQ(control->property("TrayTip").toString(), QStringLiteral("Late bound"));
    // An unknown property would give an invalid QVariant, which differs from false.
    EXPECT_EQ(control->property("InTray"), QVariant(false));

    // Deleting the control takes it out of the window's children, so the window does not delete it
    // a second time at the end of the test.
    delete control;
    EXPECT_EQ(canUnloadNow(), S_OK);

    // No instance lives at this point, so the lock alone must keep the library loaded.
    EXPECT_EQ(classFactory->LockServer(true), S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    EXPECT_EQ(classFactory->LockServer(false), S_OK);
    EXPECT_EQ(canUnloadNow(), S_OK);
}

} // namespace
