// The module: class object and its locks, aggregation, registration and
// unregistration against the registry file, the plug-in broadcast.
#include <gtest/gtest.h>
#include <windows.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "host/ITovalune_Download.h"
#include "resources/Resources.h"
#include "tests/host/BroadcastWatch.h"
#include "tests/host/LinkedModule.h"
#include "tests/host/RegistryView.h"

using namespace hosttest;

namespace {

// The environment is added while the globals are initialised, so it is in place before the tests
// run. Google Test takes ownership and deletes it; the pointer here only gives the call a place to
// stand.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new LinkedModuleEnvironment("module"));

const GUID otherClass = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

// The caller owns the returned reference and must release it. On failure the result may be null,
// after a failed expectation has been recorded, so most callers check it.
IClassFactory* GetFactory()
{
    IClassFactory* factory = nullptr;
    EXPECT_EQ(DllGetClassObject(CLSID_Tovalune_Download, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    return factory;
}

TEST(ClassObject, OneCachedClassObjectForThePluginClassOnly)
{
    // The odd pointer value is a marker: it shows that a refused request sets the out value to
    // null and does not merely leave it alone.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(DllGetClassObject(otherClass, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(DllGetClassObject(CLSID_Tovalune_Download, IID_IClassFactory, nullptr), E_POINTER);

    IClassFactory* first = GetFactory();
    IUnknown* second = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_Tovalune_Download, IID_IUnknown, reinterpret_cast<void**>(&second)), S_OK);
    // IUnknown and IClassFactory give the same address, so the second call returned the cached
    // object and not a new one.
    EXPECT_EQ(static_cast<void*>(first), static_cast<void*>(second));
    out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(DllGetClassObject(CLSID_Tovalune_Download, IID_IDispatch, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // The class object refuses interfaces of the effects object, since the two are separate
    // objects.
    EXPECT_EQ(first->QueryInterface(IID_IWMPEffects, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(first->QueryInterface(IID_IClassFactory, nullptr), E_POINTER);

    // Two client references are out now. The answer must stay S_FALSE until both are gone,
    // whatever order they are released in.
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    second->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // first is still a client reference
    first->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);  // only the cache holds it now
}

TEST(ClassObject, LivingObjectsAndServerLocksKeepTheModule)
{
    IClassFactory* factory = GetFactory();
    ASSERT_NE(factory, nullptr);
    IWMPEffects* effects = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IWMPEffects, reinterpret_cast<void**>(&effects)), S_OK);
    // With the factory released, only the effects object stands between the module and unloading.
    factory->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    EXPECT_EQ(effects->Release(), 0u);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);

    factory = GetFactory();
    // Two locks are taken and the reference is dropped, so the lock count alone holds the module.
    // It goes from 2 to 1 to 0, and S_OK comes back only at 0. Each unlock goes through a newly
    // fetched reference, which shows that locks outlast the reference they were taken through.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    factory = GetFactory();
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    factory = GetFactory();
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ClassObject, CreateInstanceChecksItsArguments)
{
    IClassFactory* factory = GetFactory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IWMPEffects2, nullptr), E_POINTER);

    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);

    // An outer object with anything but IUnknown: refused, nothing created.
    for (const IID* iid : {&IID_IWMPEffects2, &IID_IDispatch, &IID_IWMPEvents}) {
        out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(factory->CreateInstance(factory, *iid, &out), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(out, nullptr);
    }
    factory->Release();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);  // the failures left no object behind
}

TEST(ClassObject, ManyThreadsShareOneClassObjectAndBalanceTheLocks)
{
    // Start from an empty cache so the threads race to fill it.
    ModuleProcessDetach();
    ModuleProcessAttach(GetModuleHandleA(nullptr));
    constexpr int threadCount = 8;
    // A slot ends up null when its thread got no factory at first or saw two different ones, and
    // the main thread checks that after the joins.
    std::vector<void*> seen(threadCount, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([t, &seen] {
            // Eight threads with 300 rounds each make 2400 rounds of locking and unlocking.
            for (int i = 0; i < 300; ++i) {
                IClassFactory* factory = nullptr;
                if (FAILED(DllGetClassObject(CLSID_Tovalune_Download, IID_IClassFactory,
                                             reinterpret_cast<void**>(&factory))))
                    return;
                // The first round records the pointer and later rounds compare with it. Once a
                // slot has been cleared it stays null, because no later factory can equal it.
                if (i == 0)
                    seen[t] = factory;
                else if (seen[t] != factory)
                    seen[t] = nullptr;
                // Every lock has its unlock and every reference its release within the round, so
                // the net change is zero. A lost update in either count would show in the
                // DllCanUnloadNow check after the joins.
                factory->LockServer(TRUE);
                factory->AddRef();
                factory->Release();
                factory->LockServer(FALSE);
                factory->Release();
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < threadCount; ++t) {
        ASSERT_NE(seen[t], nullptr) << t;
        EXPECT_EQ(seen[t], seen[0]) << t;
    }
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    // Re-attach so the program's stage finds the scratch artwork folder again.
    char folder[MAX_PATH];
    std::snprintf(folder, sizeof folder, "%s", moduleDirectory);
    ModuleProcessDetach();
    ModuleProcessAttach(GetModuleHandleA(nullptr));
    std::snprintf(moduleDirectory, MAX_PATH, "%s", folder);
}

// An outer object that aggregates the effects object, with its own count.
class Outer : public IUnknown {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IUnknown) {
            *out = this;
            AddRef();
            return S_OK;
        }
        // Requests passed on to the inner object are counted, so the test can tell them from
        // IUnknown requests, which are answered here.
        ++delegatedQueries;
        // The inner unknown is asked directly and does not hand the request back, so the two
        // objects do not call each other without end.
        return inner->QueryInterface(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    IUnknown* inner = nullptr;
    ULONG refs = 1;
    int delegatedQueries = 0;
};

TEST(ClassObject, AggregationForwardsToTheOuterObject)
{
    IClassFactory* factory = GetFactory();
    ASSERT_NE(factory, nullptr);
    Outer outer;
    // With an outer object given, the IUnknown returned is the inner object's private one. It
    // keeps its own reference count and does not forward to the outer object.
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
    factory->Release();
    ASSERT_NE(outer.inner, nullptr);
    EXPECT_NE(static_cast<void*>(outer.inner), static_cast<void*>(&outer));
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);

    // The owning unknown answers IUnknown with itself.
    IUnknown* again = nullptr;
    ASSERT_EQ(outer.inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, outer.inner);
    // The remaining 1 is the inner object's own count. The outer count has not moved.
    EXPECT_EQ(again->Release(), 1u);

    // Other interfaces come from the table; their references go to the outer object.
    IWMPEffects2* effects = nullptr;
    ASSERT_EQ(outer.inner->QueryInterface(IID_IWMPEffects2, reinterpret_cast<void**>(&effects)), S_OK);
    // The interface was obtained from the inner object, but its reference was added to the outer
    // one: 1 becomes 2.
    EXPECT_EQ(outer.refs, 2u);
    LONG count = 0;
    EXPECT_EQ(effects->GetPresetCount(&count), S_OK);
    EXPECT_EQ(count, 5);
    // QueryInterface on an inner table asks the outer object.
    IUnknown* identity = nullptr;
    ASSERT_EQ(effects->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    // A client holding any interface must reach the same identity, so the answer is the outer
    // object and not the inner one. The outer object answers this itself, so delegatedQueries
    // stays 0.
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    identity->Release();
    IWMPEvents* events = nullptr;
    ASSERT_EQ(effects->QueryInterface(IID_IWMPEvents, reinterpret_cast<void**>(&events)), S_OK);
    // The events request went from the effects table to the outer object and from there back to
    // the inner unknown, which makes one delegated query. The outer count is 3: the test, effects
    // and events.
    EXPECT_EQ(outer.delegatedQueries, 1);
    EXPECT_EQ(outer.refs, 3u);
    events->Release();
    effects->Release();
    EXPECT_EQ(outer.refs, 1u);

    // The private unknown goes last, after the interfaces have been released, because its count
    // reaching 0 destroys the object behind them.
    EXPECT_EQ(outer.inner->Release(), 0u);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// ---- registration ----

class Registration : public ::testing::Test {
  protected:
    // Each test begins with neither root holding anything of the module. Deleting the whole CLSID
    // and SOFTWARE trees is acceptable because the environment has switched the program to a
    // scratch registry.
    void SetUp() override
    {
        clsidKey = "CLSID\\" + GuidText(CLSID_Tovalune_Download);
        char path[MAX_PATH];
        // The module is linked into this program and attached with the program's handle, so the
        // registered server file is the test program itself.
        DWORD length = GetModuleFileNameA(GetModuleHandleA(nullptr), path, MAX_PATH);
        ASSERT_GT(length, 0u);
        modulePath.assign(path, length);
        RegDeleteTreeA(HKEY_CLASSES_ROOT, "CLSID");
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE");
        // The watch starts after the clean-up, so a test's count covers only what the test does.
        broadcasts.Start();
    }
    void TearDown() override { broadcasts.Stop(); }

    // The subkey and value counts are checked along with the texts, so that leftovers are noticed
    // and not only missing entries.
    void ExpectRegistered()
    {
        EXPECT_EQ(TextValue(HKEY_CLASSES_ROOT, clsidKey, ""), "Tovalune_Download Class");
        EXPECT_EQ(TextValue(HKEY_CLASSES_ROOT, clsidKey + "\\InprocServer32", ""), modulePath);
        EXPECT_EQ(TextValue(HKEY_CLASSES_ROOT, clsidKey + "\\InprocServer32", "ThreadingModel"), "Apartment");
        EXPECT_EQ(TextValue(HKEY_CLASSES_ROOT, clsidKey + "\\TypeLib", ""), GuidText(LIBID_TOVALUNE_DOWNLOADLib));
        // The two subkeys are InprocServer32 and TypeLib, and the one value is the class name.
        EXPECT_EQ(CountsOf(HKEY_CLASSES_ROOT, clsidKey).subkeys, 2u);
        EXPECT_EQ(CountsOf(HKEY_CLASSES_ROOT, clsidKey).values, 1u);
        // The file path and ThreadingModel.
        EXPECT_EQ(CountsOf(HKEY_CLASSES_ROOT, clsidKey + "\\InprocServer32").values, 2u);
        const std::string properties = std::string(pluginKey) + "\\Properties";
        EXPECT_EQ(TextValue(HKEY_LOCAL_MACHINE, properties, "classid"), GuidText(CLSID_Tovalune_Download));
        EXPECT_EQ(TextValue(HKEY_LOCAL_MACHINE, properties, "name"), "res://Tovalune_Download.dll/RT_STRING/#101");
        EXPECT_EQ(TextValue(HKEY_LOCAL_MACHINE, properties, "description"),
                  "res://Tovalune_Download.dll/RT_STRING/#105");
        EXPECT_EQ(CountsOf(HKEY_LOCAL_MACHINE, properties).values, 3u);
        // The plug-in key holds nothing but Properties, with no value of its own.
        EXPECT_EQ(CountsOf(HKEY_LOCAL_MACHINE, pluginKey).subkeys, 1u);
        EXPECT_EQ(CountsOf(HKEY_LOCAL_MACHINE, pluginKey).values, 0u);
    }

    // Expects the module's two own keys to be gone while the keys it shares with others remain. It
    // therefore suits only a state in which registration has run at least once, since that is what
    // creates the shared keys.
    void ExpectUnregistered()
    {
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, clsidKey));
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, pluginKey));
        // The NoRemove keys stay, even empty.
        EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID"));
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, effectsKey));
    }

    std::string clsidKey;
    std::string modulePath;
    BroadcastWatch broadcasts;
};

TEST_F(Registration, RegisterTwiceRebuildsTheForceRemoveKeys)
{
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ExpectRegistered();
    EXPECT_EQ(broadcasts.Count(), 1);

    // Stale entries below both ForceRemove keys, and a neighbour that stays.
    ASSERT_TRUE(SetText(HKEY_CLASSES_ROOT, clsidKey, "stale", "x"));
    ASSERT_TRUE(SetText(HKEY_CLASSES_ROOT, clsidKey + "\\Stale\\Deeper", "", "x"));
    ASSERT_TRUE(SetText(HKEY_LOCAL_MACHINE, std::string(pluginKey) + "\\Properties", "extra", "x"));
    ASSERT_TRUE(SetText(HKEY_LOCAL_MACHINE, std::string(pluginKey) + "\\Other", "", "x"));
    ASSERT_TRUE(SetText(HKEY_LOCAL_MACHINE, std::string(effectsKey) + "\\SomeoneElse", "", "kept"));

    ASSERT_EQ(DllRegisterServer(), S_OK);
    ExpectRegistered();
    EXPECT_EQ(TextValue(HKEY_LOCAL_MACHINE, std::string(effectsKey) + "\\SomeoneElse", ""), "kept");
    EXPECT_EQ(broadcasts.Count(), 2);
}

TEST_F(Registration, UnregisterTwiceKeepsTheNoRemoveKeys)
{
    ASSERT_EQ(DllRegisterServer(), S_OK);
    // A second plug-in under the shared effects key must survive both unregistrations.
    ASSERT_TRUE(SetText(HKEY_LOCAL_MACHINE, std::string(effectsKey) + "\\SomeoneElse", "", "kept"));
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    ExpectUnregistered();
    EXPECT_EQ(TextValue(HKEY_LOCAL_MACHINE, std::string(effectsKey) + "\\SomeoneElse", ""), "kept");
    EXPECT_EQ(DllUnregisterServer(), S_OK);  // already gone: skipped
    ExpectUnregistered();
    EXPECT_EQ(CountsOf(HKEY_CLASSES_ROOT, "CLSID").subkeys, 0u);
    // One registration and two unregistrations: the second one posts its broadcast even though it
    // finds nothing to remove.
    EXPECT_EQ(broadcasts.Count(), 3);
}

TEST_F(Registration, ForeignSubkeyStopsUnregistrationAtThatKey)
{
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ASSERT_TRUE(SetText(HKEY_CLASSES_ROOT, clsidKey + "\\Foreign", "", "x"));

    // The code of a plain delete of a key that has subkeys, found out directly.
    ASSERT_TRUE(SetText(HKEY_CLASSES_ROOT, "Probe\\Child", "", "x"));
    const LONG deleteError = RegDeleteKeyA(HKEY_CLASSES_ROOT, "Probe");
    ASSERT_NE(deleteError, ERROR_SUCCESS);
    RegDeleteTreeA(HKEY_CLASSES_ROOT, "Probe");

    const int before = broadcasts.Count();
    // The error of the plain delete comes back unchanged inside the HRESULT. It is not hidden, and
    // the foreign key is not removed by force.
    EXPECT_EQ(DllUnregisterServer(), HRESULT_FROM_WIN32(static_cast<ULONG>(deleteError)));
    EXPECT_EQ(broadcasts.Count(), before + 1);
    // The class key's named contents went first; the key and the foreign one stay.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, clsidKey + "\\Foreign"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, clsidKey + "\\InprocServer32"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, clsidKey + "\\TypeLib"));
    // HKEY_LOCAL_MACHINE was never reached.
    EXPECT_EQ(TextValue(HKEY_LOCAL_MACHINE, std::string(pluginKey) + "\\Properties", "classid"),
              GuidText(CLSID_Tovalune_Download));

    // Registering again clears the foreign key (ForceRemove), then it unregisters cleanly.
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ExpectRegistered();
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    ExpectUnregistered();
}

TEST_F(Registration, AWriterKilledMidRunLeavesARegistryThatRegistersAgain)
{
    // The watch is stopped before the fork because the child posts a broadcast on every pass of
    // its loop. It starts again once the child is gone.
    broadcasts.Stop();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child never leaves this loop, so it cannot return into the test runner and run the
    // remaining tests a second time. Only the signal ends it.
    if (child == 0) {
        for (;;) {
            DllRegisterServer();
            DllUnregisterServer();
        }
    }
    // Let it get well into its changes, then kill it wherever it is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The key comes and goes while the child loops, so the wait ends at the first sighting, or
    // after 10 seconds if there is none.
    while (!KeyExists(HKEY_CLASSES_ROOT, clsidKey) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Another 30 milliseconds let the child go on looping, so the kill may fall in a registration
    // or an unregistration.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    kill(child, SIGKILL);
    int status = 0;
    // Waiting for the child makes sure that it is gone and writes nothing more before the registry
    // is read.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Shows that the child was ended by a signal and did not exit by itself earlier.
    ASSERT_TRUE(WIFSIGNALED(status));
    broadcasts.Start();

    // The file still reads, whatever change was cut off, and the next run
    // takes over the lock and repairs the entries.
    HKEY key = nullptr;
    // CLSID can be opened wherever the child was stopped, because unregistration leaves that key
    // in place once it has been created.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ExpectRegistered();
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    ExpectUnregistered();
}

TEST_F(Registration, TheScriptComesFromTheResourceAndItsFailuresAreReported)
{
    HMODULE self = GetModuleHandleA(nullptr);
    UINT count = 0;
    const PLATFORM_RESOURCE* table = TovaluneResources(&count);
    std::string script;
    std::vector<PLATFORM_RESOURCE> withoutScript;
    for (UINT i = 0; i < count; ++i) {
        // A resource type is either a small integer or a string pointer. The integer case must be
        // ruled out first, since building a string from such a value would read from an invalid
        // address.
        if (IS_INTRESOURCE(table[i].type) || std::string(table[i].type) != "REGISTRY")
            withoutScript.push_back(table[i]);
        else
            script.assign(static_cast<const char*>(table[i].data), table[i].size);
    }
    ASSERT_FALSE(script.empty());
    // The same script as UTF-16 with a byte-order mark.
    std::vector<unsigned char> wide = {0xFF, 0xFE};
    for (char c : script) {
        wide.push_back(static_cast<unsigned char>(c));
        wide.push_back(0);
    }
    // The braces are left open, so the text ends in the middle of a key.
    const char broken[] = "HKCR { NoRemove CLSID { ForceRemove";
    // Builds an entry that points at the caller's data without copying it. The script, broken and
    // wide buffers must therefore stay alive and unchanged while the tables are in use.
    auto scriptResource = [](WORD id, const void* data, size_t size) {
        return PLATFORM_RESOURCE{"REGISTRY", MAKEINTRESOURCEA(id), 0x0411, data, static_cast<DWORD>(size)};
    };
    std::vector<PLATFORM_RESOURCE> otherId = withoutScript;
    // The type exists but the number does not match, which separates the missing-name error from
    // the missing-type error.
    otherId.push_back(scriptResource(999, script.data(), script.size()));
    std::vector<PLATFORM_RESOURCE> unreadable = withoutScript;
    // The size leaves out the closing null, so the data is the script text alone.
    unreadable.push_back(scriptResource(104, broken, sizeof broken - 1));
    std::vector<PLATFORM_RESOURCE> utf16 = withoutScript;
    utf16.push_back(scriptResource(104, wide.data(), wide.size()));

    struct Row {
        const char* name;
        const std::vector<PLATFORM_RESOURCE>* resources;  // null: none at all
        HRESULT expected;
    };
    const Row rows[] = {
        {"no resources", nullptr, HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND)},
        {"no script type", &withoutScript, HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND)},
        {"script under another id", &otherId, HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND)},
        {"unreadable script", &unreadable, DISP_E_EXCEPTION},
        {"UTF-16 script", &utf16, S_OK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both trees are cleared for each row, so entries written for one row cannot hide a
        // failure in the next.
        RegDeleteTreeA(HKEY_CLASSES_ROOT, "CLSID");
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE");
        if (row.resources)
            ASSERT_TRUE(
                PlatformRegisterResources(self, row.resources->data(), static_cast<UINT>(row.resources->size())));
        else
            ASSERT_TRUE(PlatformUnregisterResources(self));
        const int before = broadcasts.Count();
        // Both calls run and the program's own table is put back before their results are checked.
        // The next row and later tests then find the real resources again, whatever this row
        // shows.
        const HRESULT hr = DllRegisterServer();
        if (SUCCEEDED(row.expected)) ExpectRegistered();
        const HRESULT unregistered = DllUnregisterServer();
        ASSERT_TRUE(PlatformRegisterResources(self, table, count));
        EXPECT_EQ(hr, row.expected);
        EXPECT_EQ(unregistered, row.expected);
        // One post for the registration and one for the unregistration.
        EXPECT_EQ(broadcasts.Count(), before + 2);  // posted whatever the result
        if (SUCCEEDED(row.expected)) {
            ExpectUnregistered();
        } else {
            // ExpectUnregistered does not fit here, because it wants the shared keys to exist. A
            // script that cannot be found or read must leave no key at all, not even those.
            EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "CLSID"));
            EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE"));
        }
    }
}

TEST_F(Registration, AFailedWriteEndsTheRunWithItsCode)
{
    // Let n changes through and fail the rest, for every n until it succeeds.
    const LONG failure = ERROR_CANTWRITE;
    // Set when a run gets through with no change refused, which ends the search.
    bool succeeded = false;
    // At n = 0 the very first change fails, at n = 1 the second, and so on, so each write of the
    // registration is the failing one once. The limit of 60 only keeps the loop finite if
    // registration never succeeds.
    for (LONG n = 0; n < 60 && !succeeded; ++n) {
        SCOPED_TRACE(n);
        RegDeleteTreeA(HKEY_CLASSES_ROOT, "CLSID");
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE");
        const int before = broadcasts.Count();
        HostRegistryFailChanges(n, failure);
        HRESULT hr = DllRegisterServer();
        // The failures are switched off before anything else touches the registry, or the deletes
        // at the start of the next pass would be refused too.
        HostRegistryFailChanges(-1, 0);
        EXPECT_EQ(broadcasts.Count(), before + 1);  // announced whatever the result
        if (hr == S_OK) {
            succeeded = true;
            ExpectRegistered();
            break;
        }
        ASSERT_EQ(hr, HRESULT_FROM_WIN32(static_cast<ULONG>(failure)));
        // A failure inside the first root never reaches the second.
        bool firstRootDone = TextValue(HKEY_CLASSES_ROOT, clsidKey + "\\TypeLib", "").has_value();
        if (!firstRootDone) {
            EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE"));
        }
        // The description must be absent after every failed run, including the one that fails at
        // the last change, so a complete set of entries is never reported as a failure.
        EXPECT_FALSE(TextValue(HKEY_LOCAL_MACHINE, std::string(pluginKey) + "\\Properties", "description"));
    }
    // Without this check the test would also pass if all 60 passes had failed with the expected
    // code.
    EXPECT_TRUE(succeeded);
}

}  // namespace
