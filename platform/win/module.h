// Loading libraries by the names the product uses for them ("npsock32",
// "NPSOCK32.DLL", "VSERVER", a translation library's path), looking up their
// functions, and finding which file a piece of code was loaded from.
//
// A name without a '/' is a module name: matched without regard to case and
// without a ".DLL" ending, as lib<name>.so, <name>.so or lib<name>.so.<version>
// (lower-cased), looked for in the base directory's lib/, then in the folder of
// the loading library, then on the loader's own path (LD_LIBRARY_PATH, the
// caller's RUNPATH, the system folders). A name that already is a file
// name ("x.so", "libodbcinst.so.2") is looked for as it stands. A name with a
// '/' is a path and is used as given, except that a path ending in ".DLL"
// ("<folder>/ABC10.DLL") names a module in that folder, matched as above.
#ifndef KES_PLATFORM_WIN_MODULE_H
#define KES_PLATFORM_WIN_MODULE_H

#include <string>

#include "platform/vrnexport.h"

namespace vrnplat {

// A loaded library. Owned by whoever loaded it; release with unloadModule.
class Module;

// Loads the library, with the loading library named by an address inside it.
// Null on failure, with lastModuleErrorText/Number set.
VRN_EXPORT Module* loadModuleBeside(const char* name, const void* addressInLoader);

// Loads the library; "the loading library" is the one whose code calls this.
// Each library gets its own hidden copy of this function, so its address
// names the caller's file (a return address would not survive a tail call).
__attribute__((visibility("hidden"))) inline Module* loadModule(const char* name) {
    return loadModuleBeside(name, reinterpret_cast<const void*>(&loadModule));
}

// The address of an exported function or variable, or null (with the error
// text and number set) when the library has none of that name.
VRN_EXPORT void* findFunction(Module* module, const char* name);

// Unloads a library from loadModule; null is ignored.
VRN_EXPORT void unloadModule(Module* module);

// The calling thread's last loading or look-up failure: the loader's text and
// a number for messages of the form "Operating System returned %ld" (an errno
// value: ENOENT when no file was found, EACCES when one could not be read,
// ENOEXEC when a file was found but is not a loadable library, ESRCH for a
// missing function). Valid until the thread's next call of this module.
VRN_EXPORT const char* lastModuleErrorText();
VRN_EXPORT int lastModuleErrorNumber();

// The full path of the file the library was loaded from.
VRN_EXPORT std::string modulePath(Module* module);

// The full path of the library or program that contains the address (for a
// library's own name, folder, date and size: pass one of its functions).
// Empty when the address lies in no loaded file.
VRN_EXPORT std::string modulePathContaining(const void* address);

} // namespace vrnplat

#endif
