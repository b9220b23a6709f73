#include "tests/native/agwnode/agw_fixture.h"
