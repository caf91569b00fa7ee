// What a copy says while it runs and when it ends: on a terminal a progress
// line on stderr (rows, rows/s, and the percent done and time left when the
// input's size is known), redrawn a few times a second; then a summary.
// Looking at the clock is cheap (a coarse clock, every 1024 rows), so the
// line never slows the copy.
#ifndef KES_TOOLS_KCOPY_PROGRESS_H
#define KES_TOOLS_KCOPY_PROGRESS_H

#include <cstdint>
#include <mutex>
#include <string>

namespace kcopy {

struct CopyCounts {
    int64_t copied = 0;    // rows in the table (load) or in the file (unload)
    int64_t rejected = 0;  // rows that went to the error file
    int64_t batches = 0;   // batches committed
};

class Progress {
public:
    // shown: whether to draw the line (stderr is a terminal and not -q).
    Progress(bool shown, int64_t inputBytes);
    void setInputBytes(int64_t bytes) { inputBytes_ = bytes; }
    // Starts the clock again, once the copy itself begins (after the login).
    void restart();

    // Called per row with the rows so far and the input's bytes consumed.
    void row(int64_t rows, int64_t bytes) {
        if (shown_ && (rows & 1023) == 0)
            maybeDraw(rows, bytes);
    }
    // Clears the line (before other text goes to stderr). The line and
    // the text may come from two threads: say() writes a line of text.
    void clear();
    void say(const std::string& line);
    double seconds() const;
    // "1000000 rows copied, 3 rejected, 100 batches, 1.52 s, 657894 rows/s".
    std::string summary(const CopyCounts& counts, bool load) const;

private:
    void maybeDraw(int64_t rows, int64_t bytes);
    bool shown_;
    int64_t inputBytes_;
    int64_t startNanos_;
    int64_t lastDrawNanos_ = 0;
    bool drawn_ = false;
    std::mutex lock_;  // around drawing, clearing and saying
};

// Whether stderr is a terminal.
bool stderrIsTerminal();

} // namespace kcopy

#endif
