// The command line of kcopy: what to copy, in which direction, the file's
// form, and how to log on. parseOptions fills KcopyOptions or says in one
// line what is wrong; usageText is what `kcopy --help` prints.
#ifndef KES_TOOLS_KCOPY_KCOPYOPTIONS_H
#define KES_TOOLS_KCOPY_KCOPYOPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace kcopy {

enum class Direction { load, unload };
enum class FileForm { text, csv, binary };

struct KcopyOptions {
    Direction direction = Direction::load;
    std::string table;        // empty when unloading a query
    std::string query;        // unload --query
    std::string file;         // "-": standard input or output
    FileForm form = FileForm::text;
    std::string fieldTerminator;  // default: tab (text) or comma (csv)
    std::string rowTerminator = "\n";
    bool header = false;
    std::vector<std::string> columns;  // the file's fields, in file order; empty: all
    std::string nullText;              // a field that stands for NULL
    std::string fileCharset = "utf8";
    std::string serverCharset = "utf8";  // the connection's, declared at login
    int64_t batchSize = 10000;
    int64_t firstRow = 1;   // data rows of the file, from 1 (the header not counted)
    int64_t lastRow = 0;    // 0: to the end
    int64_t maxErrors = 10; // the load stops when more rows than this are rejected
    std::string errorFile;
    bool keepIdentity = false;
    bool quiet = false;
    // Logging on.
    std::string server;
    std::string user = "sa";
    std::string addressFile;
    std::string passwordFile;
    std::string password;  // -P: only when the user asks for it on the command line
    bool passwordGiven = false;
    bool help = false;
};

// Fills `out` from the arguments after the program's name. False with the
// reason in `error` when the command line cannot be used.
bool parseOptions(const std::vector<std::string>& args, KcopyOptions& out, std::string& error);

// Turns the escapes \t \n \r \\ and \xHH of a terminator into bytes.
bool decodeTerminator(const std::string& text, std::string& out);

const char* usageText();

} // namespace kcopy

#endif
