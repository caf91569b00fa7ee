// Splitting a catalog-procedure script into batches. A line that begins with
// the batch terminator (compared over the terminator's length without regard
// to case, so "go", "GO", "Go" and "goto x" all count with the default "go")
// ends a batch, which is sent when it is not empty. Text after the last
// terminator line is never sent; a script without a terminator line is not a
// script. A batch may hold at most 64000 bytes.
#ifndef KES_TOOLS_CPINSTALL_SCRIPTBATCHES_H
#define KES_TOOLS_CPINSTALL_SCRIPTBATCHES_H

#include <cstdio>
#include <functional>
#include <string>

namespace cpinstall {

inline constexpr size_t kMaxBatchBytes = 64000;

enum class ScriptOutcome {
    Sent,         // every batch up to the last terminator line was sent
    BatchFailed,  // a batch failed; the ones before it stay sent
    TooBig,       // a batch would reach 64001 bytes
    ReadError,    // the file could not be read (errno tells)
    NoTerminator, // no terminator line at all
};

// Reads `script` to its end (or to the first failure) and hands each batch to
// `sendBatch`, which answers whether it succeeded. Lines keep their newline;
// a carriage return before it is dropped, as a text-mode read does.
ScriptOutcome sendScriptBatches(std::FILE* script, const std::string& terminator,
                                const std::function<bool(const std::string&)>& sendBatch);

} // namespace cpinstall

#endif
