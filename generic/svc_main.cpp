// The library's one export.
#include "generic/program_runner.h"
#include "kivdrv.h"

extern "C" int32_t KIVAPI svc_main(int32_t argc, char** argv, char* outbuf, uint32_t outsize) {
    try {
        return generic::runProgram(argc, argv, outbuf, outsize);
    } catch (...) {
        return -1; // nothing may leave the export as an exception: it would end the host
    }
}
