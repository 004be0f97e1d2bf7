#pragma once
// The public halves of the keys a downloaded build of the program must be
// signed with.
#include <string_view>
#include <vector>

namespace vd {

// The release key (Ed25519, standard base64). Its secret half is kept off
// the repository; tools/sign makes signatures with it.
inline constexpr std::string_view kReleaseKey = "CnkhCvCEtiFbyT5XUUttNA5ThzcrNxupvvO3o8cYyz0=";

// The keys a signature may come from. Every build of the program trusts
// kReleaseKey alone; a test program may link an object file of its own that
// defines this function instead (release_key.cpp sits in a library of its
// own so that such an object takes its place at link time).
std::vector<std::string_view> trustedKeys();

}  // namespace vd
