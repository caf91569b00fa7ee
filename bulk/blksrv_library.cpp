// Binding the server library: blk_alloc loads "VSERVER" for the whole
// process and looks its routines up by name; until then, and whenever the
// library cannot be loaded or lacks one of them, stubs stand in, so that
// every server-side call answers 0 at its first check.
#include <atomic>
#include <mutex>

#include "bulk/blksrv_internal.h"
#include "platform/win/module.h"

namespace bulk {

namespace {

int32_t stubThreadProps(ServerThread*, int32_t, int32_t, void*, int32_t, int32_t*) { return 0; }
void* stubAlloc(size_t) { return nullptr; }
void stubBzero(void*, size_t) {}
int32_t stubDescfmt(ServerThread*, int32_t, int32_t, int32_t, ClientDataFormat*) { return 0; }
int32_t stubBind(ServerThread*, int32_t, int32_t, int32_t, ClientDataFormat*, void*, int32_t*,
                 int16_t*) { return 0; }
int32_t stubXferdata(ServerThread*, int32_t, int32_t) { return 0; }
int32_t stubSenddone(ServerThread*, int32_t, int32_t, int32_t) { return 0; }
void stubFree(void*) {}
int32_t stubCharsetTrans(ServerThread*, int32_t, void*, int32_t) { return 0; }
// Stands in for srv__chksrvproc, srv__cscvtchk and srv__st_verify, which share one signature. The
// entry points go on only when the first and the last answer 1, so 0 stops them.
int32_t stubCheck(ServerThread*, const char*) { return 0; }
int32_t stubEnddataTest(ServerThread*) { return 0; }
ServerByteConverter stubGetXdrrecv(ServerThread*, int32_t) { return nullptr; }
int32_t stubGetchar(ServerThread*, void*, int32_t) { return 0; }
int32_t stubGetint(ServerThread*, void*, int32_t) { return 0; }
ServerInstance* stubGetserver(ServerThread*) { return nullptr; }
int32_t stubSeterr(ServerInstance*, ServerThread*, int32_t, int32_t, const char*, const char*,
                   const char*) { return 0; }

// Filled by position, so the order must stay that of the fields in BlkServerRoutines.
const BlkServerRoutines stubs = {
    stubThreadProps, stubAlloc,      stubBzero,        stubDescfmt,  stubBind,
    stubXferdata,    stubSenddone,   stubFree,         stubCharsetTrans,
    stubCheck,       stubCheck,      stubEnddataTest,  stubGetXdrrecv,
    stubGetchar,     stubGetint,     stubGetserver,    stubSeterr,   stubCheck,
};

// The order must match both the fields of BlkServerRoutines and the take() calls in lookUp. Each
// address is cast to its slot's type there, so two swapped names would compile and bind the wrong
// routine.
const char* const routineNames[] = {
    "srv_thread_props",   "srv_alloc",         "srv_bzero",        "srv_descfmt",
    "srv_bind",           "srv_xferdata",      "srv_senddone",     "srv_free",
    "srv__charset_trans", "srv__chksrvproc",   "srv__cscvtchk",    "srv__enddata_test",
    "srv__get_xdrrecv",   "srv__getchar",      "srv__getint",      "srv__getserver",
    "srv__seterr",        "srv__st_verify",
};
// Compares only the number of names with the number of pointer-sized fields; it cannot notice a
// wrong order.
static_assert(sizeof routineNames / sizeof routineNames[0] ==
              sizeof(BlkServerRoutines) / sizeof(void*));

// Guards module, loads and the filling of bound. Readers do not take it; they go through current.
std::mutex bindingLock;
vrnplat::Module* module = nullptr;
int loads = 0; // blk_alloc calls that hold the library
BlkServerRoutines bound;
std::atomic<const BlkServerRoutines*> current{&stubs};

// Fills the table in declaration order from the names; false when one is
// missing.
bool lookUp(vrnplat::Module* m, BlkServerRoutines& table)
{
    // All names are found before the first slot is written, so a failed lookup leaves the table as
    // it was.
    void* found[sizeof routineNames / sizeof routineNames[0]];
    for (size_t i = 0; i < sizeof routineNames / sizeof routineNames[0]; ++i) {
        found[i] = vrnplat::findFunction(m, routineNames[i]);
        if (found[i] == nullptr)
            return false;
    }
    size_t i = 0;
    auto take = [&](auto& slot) { slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(found[i++]); };
    take(table.threadProps); take(table.alloc); take(table.bzero); take(table.descfmt);
    take(table.bind); take(table.xferdata); take(table.senddone); take(table.free);
    take(table.charsetTrans); take(table.chksrvproc); take(table.cscvtchk); take(table.enddataTest);
    take(table.getXdrrecv); take(table.getchar); take(table.getint); take(table.getserver);
    take(table.seterr); take(table.stVerify);
    return true;
}

} // namespace

// The acquire pairs with the release store in blkBindServerLibrary, so a reader that gets &bound
// also sees its filled slots.
const BlkServerRoutines& blkServer() { return *current.load(std::memory_order_acquire); }

bool blkBindServerLibrary()
{
    std::lock_guard<std::mutex> hold(bindingLock);
    // Only the first holder loads the module, later ones just count. After two successful binds
    // loads is 2; the first release lowers it to 1 and keeps the library, the second reaches 0 and
    // unloads it.
    if (loads > 0) {
        ++loads;
        return true;
    }
    vrnplat::Module* m = vrnplat::loadModule("VSERVER");
    if (m == nullptr)
        return false;
    if (!lookUp(m, bound)) {
        vrnplat::unloadModule(m);
        current.store(&stubs, std::memory_order_release);
        return false;
    }
    module = m;
    loads = 1;
    // Published last, once bound is complete, because readers may pick it up at once without the
    // lock.
    current.store(&bound, std::memory_order_release);
    return true;
}

void blkReleaseServerLibrary()
{
    std::lock_guard<std::mutex> hold(bindingLock);
    // A release with nothing held is ignored, so the count cannot fall below 0.
    if (loads == 0 || --loads > 0)
        return;
    // The stubs go back before the unload, so that a later blkServer() no longer hands out
    // addresses inside the module.
    current.store(&stubs, std::memory_order_release);
    vrnplat::unloadModule(module);
    module = nullptr;
}

} // namespace bulk
