// One scenario that every opening meets, natively and under Wine, for both drivers: a channel
// count whose tables cannot be made refuses the open with 0, and nothing escapes to the host.
#pragma once
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

namespace testsupport {

// open(count) opens a port with that channel count, close() closes it; each returns the
// export's result.
template <typename Open, typename Close>
void expectChannelCountsOpenUpToWhatTheTablesCanHold(Open open, Close close) {
    const struct {
        int32_t count;
        int32_t opened;
    } cases[] = {{1, 1}, {250, 1}, {10000, 1}, {178956970, 0}, {INT32_MAX, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.opened, open(c.count)) << c.count;
        EXPECT_EQ(c.opened, close()) << c.count;
    }
}

} // namespace testsupport
