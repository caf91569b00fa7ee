// The Driver Manager may unload and reload the driver, and with it this
// library, while the application's threads live on: nothing of the library
// may run when such a thread ends after the unload.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// The functions are looked up at run time instead of linked, because a linked library would stay
// loaded for the life of the process. The struct has no destructor: copies are plain pointers, and
// they dangle after dlclose().
struct Library {
    void* handle = nullptr;
    void* (*alloc)(size_t) = nullptr;
    void (*release)(void*) = nullptr;
    void (*setPerThread)(int, void*) = nullptr;
    void* (*getPerThread)(int) = nullptr;
    int (*enter)(void**) = nullptr;
    int (*exit)(void**) = nullptr;

    // dlsym() takes the mangled C++ names, which encode the parameter types: "_Z8ramAllocm" is
    // ramAlloc(unsigned long). A changed parameter type makes its lookup return null, and open()
    // then returns false.
    bool open() {
        std::string path = std::string(std::getenv("KES_BUILD_DIR")) + "/lib/libodsupp32.so.1";
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return false;
        alloc = reinterpret_cast<void* (*)(size_t)>(dlsym(handle, "_Z8ramAllocm"));
        release = reinterpret_cast<void (*)(void*)>(dlsym(handle, "_Z7ramFreePv"));
        setPerThread = reinterpret_cast<void (*)(int, void*)>(dlsym(handle, "_Z19mdsSetPerThreadDataiPv"));
        getPerThread = reinterpret_cast<void* (*)(int)>(dlsym(handle, "_Z19mdsGetPerThreadDatai"));
        enter = reinterpret_cast<int (*)(void**)>(dlsym(handle, "_Z16nxSemaphoreEnterPPv"));
        exit = reinterpret_cast<int (*)(void**)>(dlsym(handle, "_Z15nxSemaphoreExitPPv"));
        return alloc && release && setPerThread && getPerThread && enter && exit;
    }
};

// The worker starts in round 0 and lives through all three unloads. stage goes from 0 to 1 (or -1
// when the slot reads back wrong) and at last to 2, which lets the worker end.
TEST(Reload, ThreadsOutliveAnUnloadedLibrary) {
    ASSERT_NE(std::getenv("KES_BUILD_DIR"), nullptr);
    std::atomic<int> stage{0};
    std::thread worker;
    for (int round = 0; round < 3; ++round) {
        Library library;
        ASSERT_TRUE(library.open()) << dlerror();
        void* block = library.alloc(100);
        ASSERT_NE(block, nullptr);
        void* word = reinterpret_cast<void*>(2);
        ASSERT_EQ(library.enter(&word), 1);
        ASSERT_EQ(library.exit(&word), 1);
        if (round == 0) {
            // A thread that uses its per-thread slots and ends after the unload.
            worker = std::thread([&stage, library] {
                // library was captured by value since the loop's own copy dies with the round.
                // After setting stage the worker calls nothing in the library.
                int value = 0;
                library.setPerThread(2, &value);
                bool same = library.getPerThread(2) == &value;
                stage = same ? 1 : -1;
                while (stage.load() != 2)
                    std::this_thread::yield();
            });
            // Unloading before the worker has finished its two calls would pull the code from
            // under it.
            while (stage.load() == 0)
                std::this_thread::yield();
            ASSERT_EQ(stage.load(), 1);
        }
        library.release(block);
        ASSERT_EQ(dlclose(library.handle), 0);
        // Really gone, not kept loaded behind our back.
        std::string path = std::string(std::getenv("KES_BUILD_DIR")) + "/lib/libodsupp32.so.1";
        // RTLD_NOLOAD returns a handle only for a library that is still resident, so null proves
        // the unload.
        EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    }
    stage = 2;
    worker.join();
}

TEST(Reload, UnloadingLetsTheInstallerLibraryGo) {
    std::string path = std::string(std::getenv("KES_BUILD_DIR")) + "/lib/libodsupp32.so.1";
    // The last check means something only if the installer library was not resident to begin with.
    ASSERT_EQ(dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NOLOAD), nullptr);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto load = reinterpret_cast<int (*)()>(dlsym(handle, "_Z12loadOdbcInstv"));
    ASSERT_NE(load, nullptr);
    ASSERT_EQ(load(), 1);
    void* installer = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(installer, nullptr);
    dlclose(installer); // the reference NOLOAD took
    ASSERT_EQ(dlclose(handle), 0);
    EXPECT_EQ(dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NOLOAD), nullptr);
}

} // namespace
