// A test build with FIELDTOOLS_SCHEDULE_STRESS shakes up the order of events
// between the threads of the pass: at every point where work changes hands,
// a thread may yield or sleep for a moment, so that orders of events which
// are rare on an idle machine come up in every run. In other builds a
// schedule point is nothing.
#pragma once

#ifdef FIELDTOOLS_SCHEDULE_STRESS
void schedule_point();
#else
inline void schedule_point() {}
#endif
