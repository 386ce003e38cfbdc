// The observer interfaces are pure: they declare no destructor and have no
// code of their own. This file checks that their header stands alone.
#include "World/Observers.h"
