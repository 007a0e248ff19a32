// Moved to tests/support/test_console.h with the rest of the test support;
// this forward stays until every test includes the new place.
#pragma once

#include "support/test_console.h"
