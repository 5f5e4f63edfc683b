#include <gtest/gtest.h>

#include <string_view>

#include "TarvoEngine.h"

// This program is a host: it links the shared library and never defines the library's build macro, so
// the header must give it the importing side of the C interface.
namespace {

#define TARVO_TEST_SPELLING_OF(x) #x
#define TARVO_TEST_SPELLING(x) TARVO_TEST_SPELLING_OF(x)
constexpr std::string_view kHostLinkage = TARVO_TEST_SPELLING(TARVO_API);

// Spelled through the same expansion, since some compilers define __declspec as a macro.
#if defined(_WIN32)
constexpr std::string_view kExpected = TARVO_TEST_SPELLING(__declspec(dllimport));
#else
constexpr std::string_view kExpected = TARVO_TEST_SPELLING(__attribute__((visibility("default"))));
#endif

static_assert(kHostLinkage == kExpected, "hosts must see the importing declarations of the C interface");

}  // namespace

TEST(HeaderLinkage, HostsImportTheCInterface) {
#if defined(TARVO_BUILDING_LIBRARY)
    FAIL() << "a host program was built with the library's own definitions";
#endif
    EXPECT_EQ(kExpected, kHostLinkage);
}
