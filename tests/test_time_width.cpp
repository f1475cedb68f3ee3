// The SDK's interface holds no time_t, off_t or C library struct built on them: an app built with
// 64-bit time_t and off_t (musl always, 32-bit glibc and uClibc by choice) sees every public type
// laid out as the library, built with the C library's defaults, does. Timestamps and sizes are
// fixed-width integers instead. On 64-bit CPUs the two settings agree anyway; the check bites on
// 32-bit ones with glibc (make cross ARCH=mipsel).
#include <gtest/gtest.h>

#include "tests/layout/PublicLayout.h"

using testing_support::publicLayoutByDefault;
using testing_support::publicLayoutWithTime64;

TEST(TimeWidthTest, PublicTypesAreLaidOutTheSameWith64BitTimeAndOffsets) {
    const auto byDefault = publicLayoutByDefault();
    const auto time64 = publicLayoutWithTime64();
    // The settings took hold, or the comparison below would compare a layout with itself.
    EXPECT_EQ(time64.timeBytes, 8u);
    EXPECT_EQ(time64.offsetBytes, 8u);
    ASSERT_EQ(byDefault.types.size(), time64.types.size());
    for (size_t i = 0; i < byDefault.types.size(); ++i) {
        const auto& type = byDefault.types[i];
        EXPECT_EQ(type, time64.types[i])
            << type.name << ": " << type.size << " bytes aligned to " << type.alignment
            << " with time_t of " << byDefault.timeBytes << " bytes, " << time64.types[i].size
            << " aligned to " << time64.types[i].alignment << " with 8";
    }
}
