// Linked as an object file into test programs only: it takes the place of the
// release-key library, so those programs trust the test key as well.
#include "tests/update/test_key.h"
#include "update/release_key.h"

namespace vd {

std::vector<std::string_view> trustedKeys() { return {kReleaseKey, test::kTestPublicKey}; }

}  // namespace vd
