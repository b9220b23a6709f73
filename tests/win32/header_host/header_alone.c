/* kivdrv.h on its own, compiled by the build as C99, C11 and C++ (98 and 17) with every
 * warning an error: the layout checks inside it take the form each language has. */
#include "kivdrv.h"

int32_t kivHeaderAlone(const KivPortConfig* config);

int32_t kivHeaderAlone(const KivPortConfig* config) {
    return config->channelCount + KIV_CALLSIGN_BAD + KIV_PASSWORD_ADMIT + KIV_KIND_STATUS;
}
