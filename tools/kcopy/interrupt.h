// Ctrl-C during a copy: the first interrupt asks the copy to stop after the
// batch in hand is committed (the copy looks at the flag between rows);
// a second one ends the program at once, as usual.
#ifndef KES_TOOLS_KCOPY_INTERRUPT_H
#define KES_TOOLS_KCOPY_INTERRUPT_H

namespace kcopy {

void watchInterrupts();
bool interrupted();

} // namespace kcopy

#endif
