// What the soak checks that the process ends with, as each system can count it: natively its
// descriptors and its heap (process_resources_native.cpp), under Wine its handles
// (process_resources_wine.cpp).
#pragma once

struct ProcessResources {
    long handles;   // open descriptors or handles
    long heapBytes; // in use; -1 where it is not measured
};

ProcessResources measureProcessResources();
