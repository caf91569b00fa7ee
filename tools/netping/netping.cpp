/*
 * Tests a server by looking up its address entry, loading the transport driver the entry names and
 * making one connection through it. startNetping comes first and gathers the paths, language and
 * character set that pingServer takes as its setup. pingServer checks each step before the next
 * one depends on it, and ends with the driver's own sequence of init, connect, close and exit.
 * Failures come back as message texts, and the loaded driver and its records are released on every
 * return path.
 */
#include "tools/netping/netping.h"

#include <cstdlib>
#include <memory>

#include "platform/win/module.h"
#include "tools/common/messageformat.h"
#include "tools/netping/netpingfiles.h"
#include "tools/netping/netpingtexts.h"
#include "transport/ipd.h"

namespace netping {
namespace {

using kestools::decimal;
using kestools::formatMessage;

PingOutcome failed(std::string message) { return {false, std::move(message)}; }

struct ModuleCloser {
    void operator()(vrnplat::Module* module) const { vrnplat::unloadModule(module); }
};
using ModuleHandle = std::unique_ptr<vrnplat::Module, ModuleCloser>;

// The records come from calloc, so free must release them.
struct FreeDeleter {
    void operator()(void* block) const { std::free(block); }
};
using Record = std::unique_ptr<void, FreeDeleter>;

struct DriverFunctions {
    IpdInitSizeFn initSize;
    IpdInitFn init;
    IpdCloseFn close;
    IpdConnectFn connect;
    IpdExitFn exit;
    IpdPropertyFn property;
};

// Nothing checks that Fn fits the function behind the name, so each pair in pingServer must be
// right. pingServer tests the results for null before it calls one.
template <typename Fn>
Fn lookUp(vrnplat::Module* module, const char* name) {
    return reinterpret_cast<Fn>(vrnplat::findFunction(module, name));
}

// A text property of the driver (its localisation file or its name).
std::optional<std::string> textProperty(const DriverFunctions& fns, int32_t property) {
    char buffer[256] = {};
    int32_t length = 0;
    IpdError error{};
    if (fns.property(nullptr, nullptr, property, buffer, sizeof buffer - 1, &length, &error) != 0)
        return std::nullopt;
    // The length comes from the driver, so it is checked before it sizes the string. 255 is the
    // most that passes.
    if (length < 0 || length >= static_cast<int32_t>(sizeof buffer))
        return std::nullopt;
    std::string value(buffer, static_cast<size_t>(length));
    // The driver's count may take in a terminating nul, so the text ends at the first one.
    size_t nul = value.find('\0');
    return nul == std::string::npos ? value : value.substr(0, nul);
}

} // namespace

// A missing locales file only causes a warning; without either of the other two files setup stays
// empty and failure holds the message.
StartResult startNetping(const std::function<void(const std::string&)>& warn) {
    StartResult result;
    NetpingSetup setup;
    setup.baseDirectory = findBaseDirectory();

    std::string localesPath = setup.baseDirectory + "/locales/locales.dat";
    LocaleChoice locale = readLocales(localesPath, localeSetting());
    if (!locale.fileFound)
        warn(formatMessage(text(kNoLocalesFile), {localesPath}));
    setup.language = locale.language;
    setup.characterSet = locale.characterSet;

    setup.vnetCfgPath = setup.baseDirectory + "/" + text(kVnetCfgFile);
    setup.sqlIniPath = setup.baseDirectory + "/" + text(kSqlIniFile);
    if (!fileExists(setup.vnetCfgPath)) {
        result.failure = text(kNoVnetCfg);
        return result;
    }
    if (!fileExists(setup.sqlIniPath)) {
        result.failure = text(kNoSqlIni);
        return result;
    }
    result.setup = std::move(setup);
    return result;
}

PingOutcome pingServer(const NetpingSetup& setup, const std::string& server) {
    if (server.empty())
        return failed(text(kInvalidServer));

    ServerAddress entry = readServerAddress(setup.sqlIniPath, server, text(kQueryKey));
    if (entry.status == ServerAddress::Missing)
        return failed(text(kNoAddress));
    if (entry.status == ServerAddress::SyntaxError)
        return failed(text(kAddressSyntax));

    // The description is used in the result messages, and its absence means the driver is not
    // installed, so an unlisted driver is never loaded.
    std::optional<std::string> description =
        readProfileValue(setup.vnetCfgPath, text(kDriversSection), entry.driver);
    if (!description)
        return failed(formatMessage(text(kDriverNotInstalled), {entry.driver}));

    // Declared before the records, so it is destroyed after them: the driver stays loaded until
    // they are freed. The pointers in fns are valid only as long as this handle lives.
    ModuleHandle module(vrnplat::loadModule(entry.driver.c_str()));
    if (!module)
        return failed(formatMessage(text(kDriverNotLoaded),
                                    {entry.driver, decimal(vrnplat::lastModuleErrorNumber())}));

    // A driver of the older interface is refused; a current one has all six.
    if (vrnplat::findFunction(module.get(), "ipd_err_string") != nullptr)
        return failed(formatMessage(text(kNotCurrentDriver), {entry.driver}));
    DriverFunctions fns{
        lookUp<IpdInitSizeFn>(module.get(), "ipd_initsize"),
        lookUp<IpdInitFn>(module.get(), "ipd_init"),
        lookUp<IpdCloseFn>(module.get(), "ipd_close"),
        lookUp<IpdConnectFn>(module.get(), "ipd_connect"),
        lookUp<IpdExitFn>(module.get(), "ipd_exit"),
        lookUp<IpdPropertyFn>(module.get(), "ipd_property"),
    };
    if (!fns.initSize || !fns.init || !fns.close || !fns.connect || !fns.exit || !fns.property)
        return failed(formatMessage(text(kNotValidDriver), {entry.driver}));

    std::optional<std::string> locFile = textProperty(fns, IPD_PROP_LOCALE_FILE);
    std::optional<std::string> driverName = textProperty(fns, IPD_PROP_DRIVER_NAME);
    // The localisation file must be a bare name because it is appended to a directory path below.
    if (!locFile || !driverName || locFile->empty() || locFile->find('/') != std::string::npos)
        return failed(formatMessage(text(kNotCurrentDriver), {entry.driver}));
    std::string locPath = setup.baseDirectory + "/locales/" + setup.language + "/" +
                          setup.characterSet + "/" + *locFile;
    if (!fileExists(locPath))
        return failed(formatMessage(text(kNoLocalisationFile), {locPath}));

    int32_t globalSize = 0, endpointSize = 0;
    if (fns.initSize(&globalSize, &endpointSize) != 0 || globalSize < 0 || endpointSize < 0)
        return failed(formatMessage(text(kDriverHadError), {entry.driver}));
    // The driver states the sizes of its own records, which start zeroed. A size of 0 leaves a
    // null pointer, which is not taken for a lack of memory.
    Record global(globalSize > 0 ? std::calloc(1, static_cast<size_t>(globalSize)) : nullptr);
    Record endpoint(endpointSize > 0 ? std::calloc(1, static_cast<size_t>(endpointSize)) : nullptr);
    if ((globalSize > 0 && !global) || (endpointSize > 0 && !endpoint))
        return failed(text(kNoMemory));

    std::string libraryPath = vrnplat::modulePath(module.get());
    // Prefers the driver's localised text and falls back to the two error numbers when the file
    // has none for them.
    auto errorString = [&](const IpdError& error) {
        if (std::optional<std::string> localised =
                localisedDriverError(locPath, *driverName, error.driverCode, error.osCode))
            return *localised;
        return formatMessage(text(kDriverErrorNumbers),
                             {decimal(error.driverCode), decimal(error.osCode)});
    };
    auto result = [&](Text message, const std::string& error) {
        return formatMessage(text(message),
                             {server, entry.address, *description, libraryPath, error});
    };

    IpdError error{};
    int32_t initValue = 0;
    // When init fails there is nothing to undo, so neither close nor exit is called.
    if (fns.init(global.get(), nullptr, &initValue, &error) != 0)
        return failed(result(kConnectFailed, errorString(error)));
    if (fns.connect(global.get(), endpoint.get(), entry.address.c_str(), &error) != 0) {
        // A separate record keeps exit from overwriting the connect error that is reported next.
        // close is skipped, as no connection was made.
        IpdError ignored{};
        fns.exit(global.get(), &ignored); // undo the init; the connect failure is the news
        return failed(result(kConnectFailed, errorString(error)));
    }
    IpdError closeError{}, exitError{};
    // exit runs even when close failed, so the init is undone either way. If both fail, the close
    // error is reported, being the earlier one.
    bool closed = fns.close(global.get(), endpoint.get(), nullptr, &closeError) == 0;
    bool exited = fns.exit(global.get(), &exitError) == 0;
    if (!closed || !exited)
        return failed(result(kCloseOrExitFailed, errorString(!closed ? closeError : exitError)));
    return {true, result(kConnectSucceeded, "")};
}

} // namespace netping
