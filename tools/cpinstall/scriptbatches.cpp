#include "tools/cpinstall/scriptbatches.h"

#include <cerrno>

#include "tools/common/textcompare.h"

namespace cpinstall {
namespace {

// One line with its newline (none for a last line without one), cut after
// `keep` bytes; `cut` tells whether more of it was dropped. Whole lines are
// read, so only the start of a real line can be taken for a terminator.
struct Line {
    std::string text;
    bool cut = false;
};

enum class ReadStatus { Line, End, Error };

ReadStatus readLine(std::FILE* file, size_t keep, Line& line) {
    line.text.clear();
    line.cut = false;
    int c;
    bool any = false;
    while ((c = std::getc(file)) != EOF) {
        any = true;
        if (line.text.size() < keep)
            line.text += static_cast<char>(c);
        else
            line.cut = true;
        if (c == '\n')
            break;
    }
    if (c == EOF && std::ferror(file))
        return ReadStatus::Error;
    if (!any)
        return ReadStatus::End;
    size_t n = line.text.size();
    if (!line.cut && n >= 2 && line.text[n - 1] == '\n' && line.text[n - 2] == '\r')
        line.text.erase(n - 2, 1);
    return ReadStatus::Line;
}

} // namespace

ScriptOutcome sendScriptBatches(std::FILE* script, const std::string& terminator,
                                const std::function<bool(const std::string&)>& sendBatch) {
    std::string batch;
    bool terminatorSeen = false;
    Line line;
    while (true) {
        // Keep one byte more than a batch may hold: enough to tell "too big".
        ReadStatus status = readLine(script, kMaxBatchBytes + 1, line);
        if (status == ReadStatus::Error)
            return ScriptOutcome::ReadError;
        if (status == ReadStatus::End)
            break;
        if (kestools::startsWithIgnoringCase(line.text, terminator)) {
            if (!batch.empty()) {
                if (!sendBatch(batch))
                    return ScriptOutcome::BatchFailed;
                batch.clear();
            }
            terminatorSeen = true;
            continue;
        }
        if (line.cut || batch.size() + line.text.size() > kMaxBatchBytes)
            return ScriptOutcome::TooBig;
        batch += line.text;
    }
    return terminatorSeen ? ScriptOutcome::Sent : ScriptOutcome::NoTerminator;
}

} // namespace cpinstall
