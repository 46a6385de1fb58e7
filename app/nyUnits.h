// The unit table: every unit's start-up code, a unit after the units it uses,
// and their exit code in the reverse order.
#pragma once

namespace ny {

void InitUnits();
// Every thread that hands work to the main loop stops for good: the served
// data-server listeners and the data-server connections (objects a script
// never freed stay, inert). Called while the loop still exists, before it
// goes; DoneUnits does the same for the units' own ending.
void StopLoopThreads();
void DoneUnits();

}  // namespace ny
