// Inside the framework: making and destroying the driver lock table. Both
// run under the framework lock, which guards per-task slots 9 and 10.
#ifndef KES_FRAMEWORK_BASELOCKTABLE_H
#define KES_FRAMEWORK_BASELOCKTABLE_H

#include <mutex>

// True when the table exists afterwards (a failure is recorded).
bool baseCreateLockTable();
void baseDestroyLockTable();
std::mutex& baseFrameworkLock();

#endif
