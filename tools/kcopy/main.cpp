// kcopy: loads a table from a file and unloads a table or a query's rows
// into one, through bulk copy and the client library. See docs/kcopy.md.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/kcopy/kcopyoptions.h"
#include "tools/kcopy/loader.h"
#include "tools/kcopy/unloader.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    kcopy::KcopyOptions options;
    std::string error;
    if (!kcopy::parseOptions(args, options, error)) {
        std::fprintf(stderr, "kcopy: %s\n%s", error.c_str(), kcopy::usageText());
        return 2;
    }
    if (options.help) {
        std::fputs(kcopy::usageText(), stdout);
        return 0;
    }
    if (options.passwordGiven) {
        // Out of sight of ps as soon as it is read.
        for (int k = 1; k < argc; ++k) {
            std::string a = argv[k];
            if ((a == "-P" || a == "--password") && k + 1 < argc)
                for (char* p = argv[k + 1]; *p; ++p)
                    *p = 'x';
        }
    }
    return options.direction == kcopy::Direction::load ? kcopy::runLoad(options)
                                                       : kcopy::runUnload(options);
}
