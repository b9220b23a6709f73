// The version text comes from the FileVersion of the library's version resource. Under Wine
// ipgate.dll carries the resource and the loader has attached it (version_resource_wine.cpp);
// natively the driver is linked in, so the platform layer is given the text the resource
// script holds and the library is attached as the loader would (version_resource_native.cpp).
#pragma once

void attachWithItsVersionResource();
