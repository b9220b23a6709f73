/*
 * Does nothing, because the loader has already attached the library.
 */
#include "tests/scenarios/framework/version_resource.h"

void attachWithItsVersionResource() {}
