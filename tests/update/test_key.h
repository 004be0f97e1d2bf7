#pragma once
// The key pair that test builds of the program are signed with. It is public
// on purpose and trusted only by programs linked with test_key.cpp.
#include <string_view>

namespace vd::test {

inline constexpr std::string_view kTestSeed = "valdrake uploader test key seed!";  // 32 bytes
inline constexpr std::string_view kTestPublicKey = "3JdiGwYXRbGnBh9bhv/Z+CmKQEDZfa7s7cDEytkrRuM=";

}  // namespace vd::test
