// The unit table: every unit's start-up code, a unit after the units it uses,
// and their exit code in the reverse order.
#pragma once

namespace ny {

void InitUnits();
void DoneUnits();

}  // namespace ny
